// The user relays of the server picker: the clipboard's SOCKS5 link, the dialog's checks in
// order, add, edit, copy and delete against the real relay store (the dialogs scripted or,
// for the dialog itself, driven offscreen), the deletion's fall-back to server "1", and the
// relay list.

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "netaccel/relays/custom_relay_widgets.h"
#include "netaccel/relays/custom_relays.h"
#include "proxy/catalogue/kivora_manager.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "widgets/drop_down.h"
#include "widgets/elided_label.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<quillon::SocksLinkFields>)
Q_DECLARE_METATYPE(quillon::CustomRelayForm)

namespace {

QString key(const char *name)
{
    return QStringLiteral("serverselectionpage.") + QString::fromLatin1(name);
}

// The picker as the relay tab sees it: its lists come from the catalogue like the real one.
class FakeHost : public ServerSelectionHost {
public:
    FakeHost()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        relays = ServerCoreManager::getKivoraServers();
    }
    QWidget *hostWidget() override { return window.get(); }
    QList<ServerEntry> kivoraServers() const override { return relays; }
    std::optional<QString> selectedId() const override { return selected; }
    void setSelectedId(const std::optional<QString> &id) override { selected = id; }
    QCoro::Task<void> loadServers() override
    {
        ++loads;
        relays = ServerCoreManager::getKivoraServers();
        co_return;
    }
    void selectServer(const ServerEntry &server) override
    {
        selected = server.text(QStringLiteral("id"));
        selections.append(server);
    }
    void reportResult(std::optional<ServerEntry> server, bool keepOpen) override
    {
        reports.append({std::move(server), keepOpen});
    }
    void openKivoraWebsite() override { ++websiteOpens; }

    std::unique_ptr<QWidget> window;
    QList<ServerEntry> relays;
    std::optional<QString> selected;
    int loads = 0;
    QList<ServerEntry> selections;
    QList<std::pair<std::optional<ServerEntry>, bool>> reports;
    int websiteOpens = 0;
};

struct EditCall {
    CustomRelayForm form;
    bool editing;
    QStringList parentIds;
};

KivoraManager::RelayFields relay(const QString &name, const QString &parent = QStringLiteral("2"))
{
    return {name, parent, QStringLiteral("socks.example.net"), QStringLiteral("pa:ss"), QStringLiteral("1080"),
            QStringLiteral("alice")};
}

QStringList names(const QList<RelayEntry> &entries)
{
    QStringList out;
    for (const RelayEntry &e : entries)
        out.append(e.text(QStringLiteral("displayName")));
    return out;
}

} // namespace

class TestCustomRelays : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void clipboardLink_data();
    void clipboardLink();
    void saveChecksInOrder_data();
    void saveChecksInOrder();
    void initialValues();

    void addAndEdit();
    void editOfMissingRelay();
    void relayGoneWhileEditing();
    void storeFailureEndsQuietly();
    void pickerClosedWhileEditing();
    void copyOpensTheCopy();
    void copyOfUnlistedRelay();
    void deleteFallsBackWhenStoredSelection_data();
    void deleteFallsBackWhenStoredSelection();
    void deleteCancelled();

    void dialogChecksImportAndSaves();
    void dialogRefusesGarbageClipboard();
    void relayListRows();
    void emptyRelayList();

private:
    void scriptUi();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    QList<EditCall> m_edits;
    // What the scripted dialog answers, one per call (nothing: cancelled).
    QList<std::optional<CustomRelayForm>> m_answers;
    QList<bool> m_confirmAnswers;
    int m_confirms = 0;
    QStringList m_notices;
};

void TestCustomRelays::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestCustomRelays::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/data")).removeRecursively();
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    m_edits.clear();
    m_answers.clear();
    m_confirmAnswers.clear();
    m_confirms = 0;
    m_notices.clear();
    scriptUi();
}

void TestCustomRelays::cleanup()
{
    // A fall-back report still waiting ends before the host goes.
    QTest::qWait(30);
    CustomRelayActions::setUi(std::nullopt);
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/data")).removeRecursively();
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
}

void TestCustomRelays::scriptUi()
{
    CustomRelayActions::Ui ui;
    ui.editRelay = [this](QWidget *, CustomRelayForm form, bool editing, QList<KivoraManager::ParentServer> parents,
                          std::function<void()>) -> QCoro::Task<std::optional<CustomRelayForm>> {
        QStringList ids;
        for (const auto &p : parents)
            ids.append(p.id);
        m_edits.append({form, editing, ids});
        co_return m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst();
    };
    ui.confirmDelete = [this](QWidget *) -> QCoro::Task<bool> {
        ++m_confirms;
        co_return m_confirmAnswers.isEmpty() ? false : m_confirmAnswers.takeFirst();
    };
    ui.notify = [this](QWidget *, const QString &text, CustomRelayActions::Notice) { m_notices.append(text); };
    ui.getServerById = [](QString id) -> QCoro::Task<std::optional<ServerEntry>> {
        ServerEntry e;
        e.setText(QStringLiteral("id"), id);
        e.setText(QStringLiteral("namecn"), QStringLiteral("Fallback"));
        co_return e;
    };
    ui.reportDelay = 1ms;
    CustomRelayActions::setUi(ui);
}

void TestCustomRelays::clipboardLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<SocksLinkFields>>("expected");
    using F = SocksLinkFields;
    QTest::newRow("full link") << "socks5://bob:secret@relay.example.net:1081"
                               << std::optional<F>(F{"relay.example.net", "1081", "bob", "secret"});
    QTest::newRow("socks5h") << "socks5h://bob:secret@relay.example.net:1081"
                             << std::optional<F>(F{"relay.example.net", "1081", "bob", "secret"});
    QTest::newRow("blanks around") << "  socks5://bob:secret@relay.example.net:1081\n"
                                   << std::optional<F>(F{"relay.example.net", "1081", "bob", "secret"});
    QTest::newRow("colon in password") << "socks5://bob:pa:ss:word@h.example:1080"
                                       << std::optional<F>(F{"h.example", "1080", "bob", "pa:ss:word"});
    QTest::newRow("at-sign in password") << "socks5://bob:p@ss@h.example:1080"
                                         << std::optional<F>(F{"h.example", "1080", "bob", "p@ss"});
    QTest::newRow("IPv6 with port") << "socks5://bob:pw@[2001:db8::7]:1090"
                                    << std::optional<F>(F{"[2001:db8::7]", "1090", "bob", "pw"});
    QTest::newRow("IPv6 without port") << "socks5://bob:pw@[2001:db8::7]"
                                       << std::optional<F>(F{"[2001:db8::7]", "1080", "bob", "pw"});
    QTest::newRow("upper-case scheme") << "SOCKS5://bob:pw@h.example:1080"
                                       << std::optional<F>(F{"h.example", "1080", "bob", "pw"});
    QTest::newRow("no port") << "socks5://bob:pw@h.example" << std::optional<F>(F{"h.example", "1080", "bob", "pw"});
    QTest::newRow("at-sign after the scheme") << "socks5://@h.example:9050"
                                              << std::optional<F>(F{"h.example", "9050", "", ""});
    QTest::newRow("user without password") << "socks5://bob@h.example:1080"
                                           << std::optional<F>(F{"h.example", "1080", "bob", ""});
    QTest::newRow("nothing decoded") << "socks5://b%40b:p%3A@h.example:1080"
                                     << std::optional<F>(F{"h.example", "1080", "b%40b", "p%3A"});
    QTest::newRow("other scheme kept") << "http://bob:pw@h.example:8080"
                                       << std::optional<F>(F{"h.example", "8080", "http", "//bob:pw"});
    QTest::newRow("garbage") << "not a link at all" << std::optional<F>();
    QTest::newRow("no at-sign") << "socks5://h.example:1080" << std::optional<F>();
    QTest::newRow("empty") << "" << std::optional<F>();
    QTest::newRow("blanks") << " \n\t " << std::optional<F>();
}

void TestCustomRelays::clipboardLink()
{
    QFETCH(QString, text);
    QFETCH(std::optional<SocksLinkFields>, expected);
    const auto parsed = SocksLinkParser::parse(text);
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(parsed->host, expected->host);
        QCOMPARE(parsed->port, expected->port);
        QCOMPARE(parsed->user, expected->user);
        QCOMPARE(parsed->password, expected->password);
    }
}

void TestCustomRelays::saveChecksInOrder_data()
{
    QTest::addColumn<CustomRelayForm>("form");
    QTest::addColumn<QString>("problem");
    const CustomRelayForm good{QStringLiteral("Office"), QStringLiteral("2"), QStringLiteral("h.example"),
                               QStringLiteral("1080"), QString(), QString()};
    QTest::newRow("all there") << good << QString();
    CustomRelayForm f = good;
    f.port = QStringLiteral("not-a-number");
    QTest::newRow("any port text") << f << QString();
    f = good;
    f.name = QStringLiteral("   ");
    f.parentId.reset();
    f.host.clear();
    f.port.clear();
    QTest::newRow("name first") << f << key("Name_required");
    f.name = QStringLiteral("Office");
    QTest::newRow("then the parent") << f << key("Parent_server_required");
    f.parentId = QStringLiteral("1");
    f.host = QStringLiteral(" \t");
    QTest::newRow("then the host") << f << key("Host_required");
    f.host = QStringLiteral("h.example");
    f.port = QStringLiteral("  ");
    QTest::newRow("then the port") << f << key("Port_required");
}

void TestCustomRelays::saveChecksInOrder()
{
    QFETCH(CustomRelayForm, form);
    QFETCH(QString, problem);
    QCOMPARE(form.firstProblem(), problem);
}

void TestCustomRelays::initialValues()
{
    const CustomRelayForm none = CustomRelayForm::forAdd({});
    QCOMPARE(none.parentId, std::optional<QString>(QStringLiteral("1")));
    QVERIFY(none.name.isEmpty() && none.host.isEmpty() && none.port.isEmpty());

    const CustomRelayForm first = CustomRelayForm::forAdd(KivoraManager::getParentServers());
    QCOMPARE(first.parentId, std::optional<QString>(QStringLiteral("1")));
    AppSetting::setUserStringConfig(KivoraManager::kParentsKey, QStringLiteral("7,jp-,1,Japan,日本;2,us-,1,USA,美国"));
    QCOMPARE(CustomRelayForm::forAdd(KivoraManager::getParentServers()).parentId,
             std::optional<QString>(QStringLiteral("7")));

    RelayEntry sparse;
    sparse.setText(QStringLiteral("id"), QStringLiteral("1000001"));
    sparse.setText(QStringLiteral("displayName"), QStringLiteral("Home"));
    sparse.setText(QStringLiteral("relayPort"), QStringLiteral("1080"));
    const CustomRelayForm edit = CustomRelayForm::forEdit(sparse);
    QCOMPARE(edit.name, QStringLiteral("Home"));
    QCOMPARE(edit.parentId, std::nullopt);
    QCOMPARE(edit.port, QStringLiteral("1080"));
    QVERIFY(edit.host.isEmpty() && edit.user.isEmpty() && edit.password.isEmpty());
}

void TestCustomRelays::addAndEdit()
{
    FakeHost host;
    m_answers.append(CustomRelayForm{QStringLiteral("  Office "), QStringLiteral("2"), QStringLiteral(" h.example "),
                                     QStringLiteral(" 1080 "), QStringLiteral(" bob "), QStringLiteral(" pw ")});
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("0")));

    QCOMPARE(m_edits.size(), 1);
    QVERIFY(!m_edits[0].editing);
    QCOMPARE(m_edits[0].form.parentId, std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(m_edits[0].parentIds, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    const auto stored = KivoraManager::getById(QStringLiteral("1000001"));
    QVERIFY(stored);
    QCOMPARE(stored->text("displayName"), QStringLiteral("Office"));
    QCOMPARE(stored->text("relayHost"), QStringLiteral("h.example"));
    QCOMPARE(stored->text("relayPort"), QStringLiteral("1080"));
    QCOMPARE(stored->text("relayUser"), QStringLiteral("bob"));
    QCOMPARE(stored->text("relayPass"), QStringLiteral("pw"));
    QCOMPARE(host.loads, 1);
    QCOMPARE(m_notices, QStringList{trKey(key("Server_added"))});
    // After the reload the new relay stands last, named after itself and its parent.
    QCOMPARE(host.relays.size(), 1);
    QCOMPARE(KivoraServerList::titleOf(host.relays.last()), QStringLiteral("Office ⇄ 美国"));

    // Editing opens on the stored values and changes that relay.
    CustomRelayForm changed = CustomRelayForm::forEdit(*stored);
    changed.name = QStringLiteral("Office 2");
    changed.parentId = QStringLiteral("1");
    m_answers.append(changed);
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("1000001")));
    QCOMPARE(m_edits.size(), 2);
    QVERIFY(m_edits[1].editing);
    QCOMPARE(m_edits[1].form.name, QStringLiteral("Office"));
    QCOMPARE(m_edits[1].form.password, QStringLiteral("pw"));
    QCOMPARE(m_edits[1].form.parentId, std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(names(KivoraManager::getAll()), QStringList{QStringLiteral("Office 2")});
    QCOMPARE(KivoraManager::getById(QStringLiteral("1000001"))->text("parentId"), QStringLiteral("1"));
    QCOMPARE(m_notices.last(), trKey(key("Server_updated")));
    QCOMPARE(host.loads, 2);

    // Closed without saving: nothing stored, nothing reloaded.
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("1000001")));
    QCOMPARE(host.loads, 2);
    QCOMPARE(m_notices.size(), 2);
}

void TestCustomRelays::editOfMissingRelay()
{
    FakeHost host;
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("1000009")));
    QVERIFY(m_edits.isEmpty());
    QCOMPARE(m_notices, QStringList{trKey(key("Server_not_found"))});
    QCOMPARE(host.loads, 0);
}

void TestCustomRelays::relayGoneWhileEditing()
{
    FakeHost host;
    KivoraManager::add(relay(QStringLiteral("Home")));
    CustomRelayActions::Ui ui = CustomRelayActions::ui();
    ui.editRelay = [](QWidget *, CustomRelayForm form, bool, QList<KivoraManager::ParentServer>,
                      std::function<void()>) -> QCoro::Task<std::optional<CustomRelayForm>> {
        KivoraManager::deleteById(QStringLiteral("1000001"));
        co_return form;
    };
    CustomRelayActions::setUi(ui);
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("1000001")));
    QVERIFY(KivoraManager::getAll().isEmpty());
    QCOMPARE(m_notices, QStringList{trKey(key("Server_not_found"))});
}

void TestCustomRelays::storeFailureEndsQuietly()
{
    FakeHost host;
    // A folder where the store's file belongs: it reads as empty and cannot be replaced.
    QVERIFY(QDir().mkpath(CommonUtil::getMydataDirectory() + QStringLiteral("/data/") + KivoraManager::kFileName));
    m_answers.append(CustomRelayForm{QStringLiteral("Office"), QStringLiteral("2"), QStringLiteral("h.example"),
                                     QStringLiteral("1080"), QString(), QString()});
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("0")));
    QCOMPARE(host.loads, 0);
    QVERIFY(m_notices.isEmpty());
}

void TestCustomRelays::pickerClosedWhileEditing()
{
    FakeHost host;
    CustomRelayActions::Ui ui = CustomRelayActions::ui();
    FakeHost *site = &host;
    ui.editRelay = [site](QWidget *, CustomRelayForm form, bool, QList<KivoraManager::ParentServer>,
                          std::function<void()>) -> QCoro::Task<std::optional<CustomRelayForm>> {
        site->window.reset();
        form.name = QStringLiteral("Kept");
        form.host = QStringLiteral("h.example");
        form.port = QStringLiteral("1080");
        co_return form;
    };
    CustomRelayActions::setUi(ui);
    testing::await(CustomRelayActions::showCustomServerDialog(host, QStringLiteral("0")));
    QCOMPARE(names(KivoraManager::getAll()), QStringList{QStringLiteral("Kept")});
    QCOMPARE(host.loads, 0);
    QVERIFY(m_notices.isEmpty());
}

void TestCustomRelays::copyOpensTheCopy()
{
    FakeHost host;
    KivoraManager::add({QStringLiteral(" Home "), QStringLiteral("2"), QStringLiteral("socks.example.net "),
                        QStringLiteral("p w"), QStringLiteral("1080"), QString()});
    testing::await(host.loadServers());
    testing::await(CustomRelayActions::copyCustomServer(host, QStringLiteral("1000001")));

    const QList<RelayEntry> all = KivoraManager::getAll();
    QCOMPARE(names(all), (QStringList{QStringLiteral(" Home "), QStringLiteral(" Home (Copy)")}));
    const RelayEntry &copy = all.last();
    QCOMPARE(copy.text("id"), QStringLiteral("1000002"));
    QCOMPARE(copy.text("parentId"), QStringLiteral("2"));
    QCOMPARE(copy.text("relayHost"), QStringLiteral("socks.example.net "));
    QCOMPARE(copy.text("relayPass"), QStringLiteral("p w"));
    QCOMPARE(copy.text("relayUser"), QString());
    // The lists were reloaded before the copy's edit dialog opened; cancelling keeps it.
    QCOMPARE(host.loads, 2);
    QCOMPARE(host.relays.size(), 2);
    QCOMPARE(m_edits.size(), 1);
    QVERIFY(m_edits[0].editing);
    QCOMPARE(m_edits[0].form.name, QStringLiteral(" Home (Copy)"));
    QVERIFY(m_notices.isEmpty());
}

void TestCustomRelays::copyOfUnlistedRelay()
{
    FakeHost host;
    KivoraManager::add(relay(QStringLiteral("Home")));
    // Stored, but not among the lists the picker holds.
    testing::await(CustomRelayActions::copyCustomServer(host, QStringLiteral("1000001")));
    QCOMPARE(m_notices, QStringList{trKey(key("Server_not_found"))});
    QCOMPARE(KivoraManager::getAll().size(), 1);
    QVERIFY(m_edits.isEmpty());
}

void TestCustomRelays::deleteFallsBackWhenStoredSelection_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("stored selection") << "1000002" << "1000001" << true;
    QTest::newRow("another relay stored") << "1000001" << "1000002" << false;
    QTest::newRow("nothing stored") << "" << "1000002" << false;
}

void TestCustomRelays::deleteFallsBackWhenStoredSelection()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(bool, fallsBack);
    FakeHost host;
    KivoraManager::add(relay(QStringLiteral("Home")));
    KivoraManager::add(relay(QStringLiteral("Office")));
    testing::await(host.loadServers());
    if (!stored.isEmpty())
        AppSetting::setUserStringConfig(CustomRelayActions::kSelectedServerKey, stored);
    host.selected = shown;
    m_confirmAnswers.append(true);

    testing::await(CustomRelayActions::deleteCustomServer(host, QStringLiteral("1000002")));
    QCOMPARE(m_confirms, 1);
    QCOMPARE(names(KivoraManager::getAll()), QStringList{QStringLiteral("Home")});
    QCOMPARE(host.loads, 2);
    QCOMPARE(host.relays.size(), 1);
    QCOMPARE(m_notices, QStringList{trKey(key("Server_deleted"))});
    if (fallsBack) {
        QCOMPARE(AppSetting::getUserStringConfig(CustomRelayActions::kSelectedServerKey, QString()), QStringLiteral("1"));
        QCOMPARE(host.selected, std::optional<QString>(QStringLiteral("1")));
        // Reported to the control panel a moment later, the picker staying open.
        QTRY_COMPARE_WITH_TIMEOUT(host.reports.size(), 1, 5000);
        QVERIFY(host.reports[0].first);
        QCOMPARE(host.reports[0].first->text("id"), QStringLiteral("1"));
        QVERIFY(host.reports[0].second);
    } else {
        QTest::qWait(20);
        QCOMPARE(AppSetting::getUserStringConfig(CustomRelayActions::kSelectedServerKey, QStringLiteral("none")),
                 stored.isEmpty() ? QStringLiteral("none") : stored);
        QCOMPARE(host.selected, std::optional<QString>(shown));
        QVERIFY(host.reports.isEmpty());
    }
}

void TestCustomRelays::deleteCancelled()
{
    FakeHost host;
    KivoraManager::add(relay(QStringLiteral("Home")));
    AppSetting::setUserStringConfig(CustomRelayActions::kSelectedServerKey, QStringLiteral("1000001"));
    m_confirmAnswers.append(false);
    testing::await(CustomRelayActions::deleteCustomServer(host, QStringLiteral("1000001")));
    QCOMPARE(KivoraManager::getAll().size(), 1);
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(host.loads, 0);
    QCOMPARE(AppSetting::getUserStringConfig(CustomRelayActions::kSelectedServerKey, QString()), QStringLiteral("1000001"));
}

void TestCustomRelays::dialogChecksImportAndSaves()
{
    FakeHost host;
    host.window->show();
    CustomRelayActions::setUi(CustomRelayActions::defaultUi());
    auto flow = CustomRelayActions::showCustomServerDialog(host, QStringLiteral("0"));
    auto *dialog = host.window->findChild<CustomRelayDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->parentField()->count(), 2);
    QCOMPARE(dialog->parentField()->currentText(), QStringLiteral("中国台湾 (Taiwan of China)"));

    dialog->nameField()->setText(QStringLiteral("Work"));
    QGuiApplication::clipboard()->setText(QStringLiteral("socks5://bob:p:w@[2001:db8::1]:1090"));
    dialog->pasteButton()->click();
    QCOMPARE(dialog->hostField()->text(), QStringLiteral("[2001:db8::1]"));
    QCOMPARE(dialog->portField()->text(), QStringLiteral("1090"));
    QCOMPARE(dialog->userField()->text(), QStringLiteral("bob"));
    QCOMPARE(dialog->passwordField()->text(), QStringLiteral("p:w"));
    QCOMPARE(dialog->nameField()->text(), QStringLiteral("Work"));

    // A blank name is refused with its message and the dialog stays open with its values.
    dialog->nameField()->setText(QStringLiteral("  "));
    dialog->findChild<QPushButton *>(QStringLiteral("relaySave"))->click();
    QVERIFY(Snackbar::current(host.window.get()));
    QCOMPARE(Snackbar::current(host.window.get())->text(), trKey(key("Name_required")));
    QVERIFY(host.window->findChild<CustomRelayDialog *>());
    QVERIFY(KivoraManager::getAll().isEmpty());

    dialog->nameField()->setText(QStringLiteral("Work"));
    dialog->parentField()->setCurrentIndex(1);
    Q_EMIT dialog->parentField()->activated(1);
    dialog->findChild<QToolButton *>(QStringLiteral("downloadKivora"))->click();
    QCOMPARE(host.websiteOpens, 1);
    dialog->findChild<QPushButton *>(QStringLiteral("relaySave"))->click();
    testing::await(std::move(flow));

    const auto stored = KivoraManager::getById(QStringLiteral("1000001"));
    QVERIFY(stored);
    QCOMPARE(stored->text("parentId"), QStringLiteral("2"));
    QCOMPARE(stored->text("relayHost"), QStringLiteral("[2001:db8::1]"));
    QCOMPARE(stored->text("relayPass"), QStringLiteral("p:w"));
    QCOMPARE(host.loads, 1);
}

void TestCustomRelays::dialogRefusesGarbageClipboard()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    CustomRelayForm form = CustomRelayForm::forAdd(KivoraManager::getParentServers());
    form.host = QStringLiteral("kept.example");
    auto *dialog = new CustomRelayDialog(&window, form, false, KivoraManager::getParentServers());
    dialog->open();
    QGuiApplication::clipboard()->setText(QStringLiteral("just some words"));
    dialog->pasteButton()->click();
    QCOMPARE(dialog->hostField()->text(), QStringLiteral("kept.example"));
    QVERIFY(Snackbar::current(&window));
    QCOMPARE(Snackbar::current(&window)->text(), trKey(key("Invalid_clipboard_format")));
    dialog->done(QDialog::Rejected);
}

void TestCustomRelays::relayListRows()
{
    FakeHost host;
    KivoraManager::add({QStringLiteral("Home"), QStringLiteral("1"), QStringLiteral("home.example"), QString(),
                        QStringLiteral("1080"), QString()});
    KivoraManager::add(relay(QStringLiteral("Office")));
    KivoraManager::add(relay(QStringLiteral("Orphan"), QStringLiteral("9")));
    testing::await(host.loadServers());
    host.selected = QStringLiteral("1000002");
    host.window->show();
    std::unique_ptr<QWidget> list(buildKivoraServerList(host, host.relays, host.window.get()));
    auto *relays = qobject_cast<KivoraServerList *>(list.get());
    QVERIFY(relays);
    list->resize(600, 300);
    list->show();
    // The relay without a listed parent stays out of the catalogue.
    QCOMPARE(relays->rows().size(), 2);
    const auto title = [&](int i) { return relays->rows().at(i)->findChild<ElidedLabel *>(QStringLiteral("relayTitle"))->text(); };
    const auto address = [&](int i) {
        return relays->rows().at(i)->findChild<QLabel *>(QStringLiteral("relayAddress"))->toolTip();
    };
    const auto marked = [&](int i) {
        return relays->rows().at(i)->findChild<QLabel *>(QStringLiteral("relaySelectedMark"))->isVisibleTo(list.get());
    };
    QCOMPARE(title(0), QStringLiteral("Home ⇄ 中国台湾"));
    QCOMPARE(address(0), QStringLiteral("@home.example:1080"));
    QCOMPARE(title(1), QStringLiteral("Office ⇄ 美国"));
    QCOMPARE(address(1), QStringLiteral("alice@socks.example.net:1080"));
    QVERIFY(!marked(0));
    QVERIFY(marked(1));

    // A tap on a row selects it like any record of the picker.
    QTest::mouseClick(relays->rows().at(0), Qt::LeftButton, {}, QPoint(60, 10));
    QCOMPARE(host.selections.size(), 1);
    QCOMPARE(host.selections[0].text("id"), QStringLiteral("1000001"));
    QVERIFY(marked(0));
    QVERIFY(!marked(1));

    // The row's edit button opens the edit dialog on that relay.
    relays->rows().at(1)->findChild<QToolButton *>(QStringLiteral("relayEdit"))->click();
    QTRY_COMPARE(m_edits.size(), 1);
    QVERIFY(m_edits[0].editing);
    QCOMPARE(m_edits[0].form.name, QStringLiteral("Office"));
}

void TestCustomRelays::emptyRelayList()
{
    FakeHost host;
    host.window->show();
    std::unique_ptr<QWidget> list(buildKivoraServerList(host, {}, host.window.get()));
    list->resize(600, 300);
    list->show();
    QVERIFY(list->findChild<QLabel *>(QStringLiteral("relayEmptyText")));
    list->findChild<QPushButton *>(QStringLiteral("relayEmptyDownload"))->click();
    QCOMPARE(host.websiteOpens, 1);
    list->findChild<QPushButton *>(QStringLiteral("relayEmptyAdd"))->click();
    QTRY_COMPARE(m_edits.size(), 1);
    QVERIFY(!m_edits[0].editing);
}

QTEST_MAIN(TestCustomRelays)
#include "tst_custom_relays.moc"
