#include "netaccel/relays/custom_relays.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/relay_store_file.h"

#include <QCoro/QCoroTimer>

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quillon {

namespace {

const QString kRelayKeys = QStringLiteral("serverselectionpage.");

QString relayText(const char *key)
{
    return trKey(kRelayKeys + QString::fromLatin1(key));
}

std::optional<CustomRelayActions::Ui> &uiOverride()
{
    static std::optional<CustomRelayActions::Ui> ui;
    return ui;
}

// Reports the fall-back server to the control panel after the delay, while the picker lives.
QCoro::Task<void> reportFallback(QPointer<QWidget> guard, ServerSelectionHost *host, CustomRelayActions::Ui ui)
{
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(ui.reportDelay);
    co_await delay;
    std::optional<ServerEntry> server;
    try {
        server = co_await ui.getServerById(CustomRelayActions::kFallbackServerId);
    } catch (const std::exception &e) {
        qWarning().noquote() << "The fall-back server could not be looked up:" << QString::fromUtf8(e.what());
    }
    if (guard)
        host->reportResult(server, true);
}

} // namespace

std::optional<SocksLinkFields> SocksLinkParser::parse(const QString &clipboardText)
{
    QString t = clipboardText.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    for (const QLatin1String scheme : {QLatin1String("socks5h://"), QLatin1String("socks5://")}) {
        if (t.startsWith(scheme, Qt::CaseInsensitive)) {
            t = t.mid(scheme.size());
            break;
        }
    }
    const qsizetype at = t.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;

    SocksLinkFields out;
    const QString credentials = t.left(at);
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    out.user = colon < 0 ? credentials : credentials.left(colon);
    out.password = colon < 0 ? QString() : credentials.mid(colon + 1);

    const QString address = t.mid(at + 1);
    const qsizetype portColon = address.lastIndexOf(QLatin1Char(':'));
    // "[2001:db8::1]" alone is a host without a port: its colons belong to the address.
    const bool bracketedHostOnly = address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'));
    if (portColon < 0 || bracketedHostOnly) {
        out.host = address;
        out.port = kDefaultPort;
    } else {
        out.host = address.left(portColon);
        out.port = address.mid(portColon + 1);
    }
    return out;
}

CustomRelayForm CustomRelayForm::forAdd(const QList<KivoraManager::ParentServer> &parents)
{
    CustomRelayForm form;
    form.parentId = parents.isEmpty() ? QStringLiteral("1") : parents.constFirst().id;
    return form;
}

CustomRelayForm CustomRelayForm::forEdit(const RelayEntry &entry)
{
    CustomRelayForm form;
    form.name = entry.text(QStringLiteral("displayName"));
    if (entry.contains(QStringLiteral("parentId")))
        form.parentId = entry.text(QStringLiteral("parentId"));
    form.host = entry.text(QStringLiteral("relayHost"));
    form.port = entry.text(QStringLiteral("relayPort"));
    form.user = entry.text(QStringLiteral("relayUser"));
    form.password = entry.text(QStringLiteral("relayPass"));
    return form;
}

QString CustomRelayForm::firstProblem() const
{
    if (name.trimmed().isEmpty())
        return kRelayKeys + QStringLiteral("Name_required");
    if (!parentId)
        return kRelayKeys + QStringLiteral("Parent_server_required");
    if (host.trimmed().isEmpty())
        return kRelayKeys + QStringLiteral("Host_required");
    if (port.trimmed().isEmpty())
        return kRelayKeys + QStringLiteral("Port_required");
    return {};
}

KivoraManager::RelayFields CustomRelayForm::toFields() const
{
    KivoraManager::RelayFields f;
    f.displayName = name.trimmed();
    f.parentId = parentId.value_or(QString());
    f.relayHost = host.trimmed();
    f.relayPass = password.trimmed();
    f.relayPort = port.trimmed();
    f.relayUser = user.trimmed();
    return f;
}

void CustomRelayForm::apply(const SocksLinkFields &link)
{
    host = link.host;
    port = link.port;
    user = link.user;
    password = link.password;
}

void CustomRelayActions::setUi(std::optional<Ui> ui)
{
    uiOverride() = std::move(ui);
}

const CustomRelayActions::Ui &CustomRelayActions::ui()
{
    if (uiOverride())
        return *uiOverride();
    static const Ui real = defaultUi();
    return real;
}

std::optional<RelayEntry> CustomRelayActions::saveCustomServer(const KivoraManager::RelayFields &fields,
                                                               const std::optional<QString> &id, bool *missing)
{
    if (missing)
        *missing = false;
    try {
        if (!id)
            return KivoraManager::add(fields);
        if (KivoraManager::update(*id, fields)) {
            RelayEntry done;
            done.setText(QStringLiteral("id"), *id);
            return done;
        }
        if (missing)
            *missing = true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "The relay could not be saved:" << QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

QCoro::Task<void> CustomRelayActions::showCustomServerDialog(ServerSelectionHost &host, QString id)
{
    const Ui actions = ui();
    QPointer<QWidget> guard = host.hostWidget();
    const bool editing = id != QLatin1String("0");
    CustomRelayForm form;
    if (editing) {
        const std::optional<RelayEntry> entry = KivoraManager::getById(id);
        if (!entry) {
            actions.notify(guard, relayText("Server_not_found"), Notice::Plain);
            co_return;
        }
        form = CustomRelayForm::forEdit(*entry);
    }
    const QList<KivoraManager::ParentServer> parents = KivoraManager::getParentServers();
    if (!editing)
        form = CustomRelayForm::forAdd(parents);

    ServerSelectionHost *site = &host;
    // Named before the await: a temporary holding a QPointer inside a co_await expression is
    // destroyed twice by this compiler.
    std::function<void()> openWebsite = [guard, site] {
        if (guard)
            site->openKivoraWebsite();
    };
    auto dialog = actions.editRelay(guard.data(), form, editing, parents, openWebsite);
    const std::optional<CustomRelayForm> saved = co_await std::move(dialog);
    if (!saved)
        co_return;
    bool missing = false;
    const auto stored = saveCustomServer(saved->toFields(), editing ? std::optional<QString>(id) : std::nullopt,
                                         &missing);
    // What the user saved is kept even when the picker closed meanwhile; only its lists go.
    if ((!stored && !missing) || !guard)
        co_return;
    co_await host.loadServers();
    if (!guard)
        co_return;
    // A relay deleted while its dialog was open is not reported as updated.
    const QString text = missing ? relayText("Server_not_found") : editing ? relayText("Server_updated") : relayText("Server_added");
    actions.notify(guard, text, missing ? Notice::Plain : Notice::Success);
}

QCoro::Task<void> CustomRelayActions::copyCustomServer(ServerSelectionHost &host, QString id)
{
    const Ui actions = ui();
    QPointer<QWidget> guard = host.hostWidget();
    std::optional<ServerEntry> record;
    for (const ServerEntry &r : host.kivoraServers()) {
        if (r.text(QStringLiteral("id")) == id) {
            record = r;
            break;
        }
    }
    if (!record) {
        actions.notify(guard, relayText("Server_not_found"), Notice::Plain);
        co_return;
    }
    KivoraManager::RelayFields copy;
    copy.displayName = record->text(QStringLiteral("nameCustom")) + QStringLiteral("(Copy)");
    copy.parentId = record->text(QStringLiteral("parentid"));
    copy.relayHost = record->text(QStringLiteral("relayHost"));
    copy.relayPort = record->text(QStringLiteral("relayPort"));
    copy.relayUser = record->text(QStringLiteral("relayUser"));
    copy.relayPass = record->text(QStringLiteral("relayPass"));
    const std::optional<RelayEntry> stored = saveCustomServer(copy, std::nullopt);
    if (!stored)
        co_return;
    co_await host.loadServers();
    if (!guard)
        co_return;
    const QString copyId = stored->text(QStringLiteral("id"));
    co_await showCustomServerDialog(host, copyId);
}

QCoro::Task<void> CustomRelayActions::deleteCustomServer(ServerSelectionHost &host, QString id)
{
    const Ui actions = ui();
    QPointer<QWidget> guard = host.hostWidget();
    auto question = actions.confirmDelete(guard.data());
    const bool confirmed = co_await std::move(question);
    if (!confirmed || !guard)
        co_return;
    try {
        KivoraManager::deleteById(id);
    } catch (const std::exception &e) {
        qWarning().noquote() << "The relay could not be deleted:" << QString::fromUtf8(e.what());
        co_return;
    }
    // The stored selection decides, not the one shown: the control panel connects with it.
    if (AppSetting::getUserStringConfig(kSelectedServerKey, kFallbackServerId) == id) {
        AppSetting::setUserStringConfig(kSelectedServerKey, kFallbackServerId);
        host.setSelectedId(kFallbackServerId);
        reportFallback(guard, &host, actions);
    }
    co_await host.loadServers();
    if (!guard)
        co_return;
    actions.notify(guard, relayText("Server_deleted"), Notice::Success);
}

} // namespace quillon
