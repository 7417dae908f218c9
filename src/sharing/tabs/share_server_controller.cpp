#include "sharing/tabs/share_server_controller.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/proxy_service.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace quillon {

const ShareServerKind &ShareServerKind::dlna()
{
    static const ShareServerKind kind{
        QStringLiteral("DlnaServerPage"),
        QStringLiteral("riroda_server.dlna"),
        QStringLiteral("toggleDLNA"),
        QStringLiteral("dlna_device_name"),
        QStringLiteral("dlna_server_port"),
        QStringLiteral("ReDOvO"),
        QStringLiteral("8200"),
        QStringLiteral("startDLNAServer"),
        QStringLiteral("stopDLNAServer"),
        QStringLiteral("getDLNAServerStatus"),
        true,
        false,
        true,
        QStringLiteral("riroda_server.common.error"),
        QStringLiteral("riroda_server.common.cannot_start_stop_server"),
        QStringLiteral("riroda_server.common.save_success"),
        QStringLiteral("riroda_server.common.new_settings_will_take_effect_after_restarting"),
        false,
        // DLNA serves the files read-only.
        QStringLiteral("riroda_server.dlna.warning"),
    };
    return kind;
}

const ShareServerKind &ShareServerKind::webdav()
{
    // This tab's notices are fixed Chinese texts in every interface language.
    static const ShareServerKind kind{
        QStringLiteral("WebdavServerPage"),
        QStringLiteral("riroda_server.webdav"),
        QStringLiteral("toggleWEBDAV"),
        QStringLiteral("webdav_device_name"),
        QStringLiteral("webdav_server_port"),
        QStringLiteral("Webdav file server"),
        QStringLiteral("8300"),
        QStringLiteral("startWebdavServer"),
        QStringLiteral("stopWebdavServer"),
        QStringLiteral("getWebdavServerStatus"),
        false,
        true,
        false,
        QStringLiteral("错误"),
        QStringLiteral("无法启动或停止Webdav服务器"),
        QStringLiteral("设置已保存"),
        QStringLiteral("新设置将在重启服务后生效"),
        true,
        QStringLiteral("riroda_server.common.warning"),
    };
    return kind;
}

namespace {

QString titled(const QString &title, const QString &message)
{
    return title + QLatin1Char('\n') + message;
}

} // namespace

QString ShareServerKind::failureNotice() const
{
    return fixedNotices ? titled(failureTitle, failureMessage) : titled(trKey(failureTitle), trKey(failureMessage));
}

QString ShareServerKind::savedNotice() const
{
    return fixedNotices ? titled(savedTitle, savedMessage) : titled(trKey(savedTitle), trKey(savedMessage));
}

ShareServerController::ShareServerController(const ShareServerKind &kind, ProxyService *proxy, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_proxy(proxy)
    , m_name(kind.defaultName)
    , m_portText(kind.defaultPort)
{
    m_watch.setSingleShot(true);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_busy)
            m_watch.start(m_watchInterval); // a start or stop re-reads the state itself
        else
            _reloadStatus(m_lastSelection);
    });
}

ProxyService &ShareServerController::proxy() const
{
    return m_proxy ? *m_proxy : ProxyService::instance();
}

void ShareServerController::_loadAdvancedSettings()
{
    m_name = AppSetting::getUserStringConfig(m_kind.nameKey, m_kind.defaultName);
    m_portText = AppSetting::getUserStringConfig(m_kind.portKey, m_kind.defaultPort);
    Q_EMIT changed();
}

QCoro::Task<> ShareServerController::_reloadStatus(QString selectedFolder)
{
    QPointer<ShareServerController> self(this);
    m_lastSelection = selectedFolder;
    QVariantMap reply;
    try {
        reply = co_await proxy().getShareServerStatus(m_kind.statusMethod);
    } catch (const std::exception &) {
        // A channel that fails outright reads as a server that does not run.
    }
    if (!self)
        co_return;
    const QVariant success = reply.value(QStringLiteral("success"));
    m_running = success.typeId() == QMetaType::Bool && success.toBool();
    const QVariant path = reply.value(QStringLiteral("sharePath"));
    m_sharedPath = path.isValid() && !path.isNull() ? std::optional<QString>(path.toString()) : std::nullopt;
    if (m_kind.shortPathShowsSelection && (!m_sharedPath || m_sharedPath->size() < 3))
        m_sharedPath = selectedFolder.isEmpty() ? std::nullopt : std::optional<QString>(selectedFolder);
    m_shareHost = reply.value(QStringLiteral("shareHost")).toString();
    // Only the host's own codes are shown (each has its text); a running server has none.
    const QString problem = m_running ? QString() : reply.value(QStringLiteral("problem")).toString();
    m_problemCode = problem.contains(QRegularExpression(QStringLiteral("^[a-z_]+$"))) ? problem : QString();
    m_problemDetail = m_problemCode.isEmpty() ? QString() : reply.value(QStringLiteral("problemDetail")).toString();
    m_hasStatus = true;
    if (m_running)
        m_watch.start(m_watchInterval);
    else
        m_watch.stop();
    Q_EMIT changed();
    Q_EMIT statusReloaded();
}

ChannelMap ShareServerController::startArguments(const QString &selectedFolder) const
{
    ChannelMap args;
    args.insert(QStringLiteral("deviceName"), m_name + kNameSuffix);
    args.insert(QStringLiteral("sharePath"), selectedFolder);
    args.insert(QStringLiteral("serverPort"), m_portText);
    if (m_kind.sendsDeviceId)
        args.insert(QStringLiteral("deviceId"), CommonUtil::getDeviceId());
    args.insert(QStringLiteral("languageIsCN"), ServerCoreManager::isChineseUser());
    return args;
}

QCoro::Task<std::optional<bool>> ShareServerController::startOrStop(QString selectedFolder)
{
    if (m_busy || selectedFolder.isEmpty())
        co_return std::nullopt;
    QPointer<ShareServerController> self(this);
    EventLoggingService::instance().logEvent(m_kind.usageEvent);
    m_busy = true;
    m_lastSelection = selectedFolder;
    Q_EMIT changed();
    bool accepted = false;
    const bool wasRunning = m_running;
    try {
        if (m_running)
            accepted = co_await proxy().stopShareServer(m_kind.stopMethod);
        else
            accepted = co_await proxy().startShareServer(startArguments(selectedFolder), m_kind.startMethod);
    } catch (const std::exception &) {
        accepted = false; // reported like a refusal, and the tab stays usable
    }
    if (!self)
        co_return accepted;
    m_busy = false;
    Q_EMIT changed();
    if (accepted) {
        // The timer belongs to this object: a closed tab re-reads nothing.
        QTimer::singleShot(kReloadDelayMs, this, [this] { _reloadStatus(m_lastSelection); });
    } else {
        Q_EMIT failed(m_kind.failureNotice());
        // The notice says that it failed; the host's status says why, which the tab shows
        // under the stopped state.
        if (!wasRunning)
            co_await _reloadStatus(m_lastSelection);
    }
    co_return accepted;
}

bool ShareServerController::saveSettings(const QString &name, const QString &port)
{
    AppSetting::setUserStringConfig(m_kind.nameKey, name);
    AppSetting::setUserStringConfig(m_kind.portKey, port);
    m_name = name;
    m_portText = port;
    Q_EMIT changed();
    return m_running;
}

QString ShareServerController::validatePort(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("riroda_server.common.server_port_required");
    bool digits = text.size() <= 9;
    for (const QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 port = digits ? text.toLongLong() : -1;
    if (port < 1024 || port > 65535)
        return QStringLiteral("riroda_server.common.server_port_invalid");
    return {};
}

QString ShareServerController::problemText() const
{
    if (m_problemCode.isEmpty())
        return {};
    return trKey(QStringLiteral("riroda_server.problem.") + m_problemCode, {{QStringLiteral("detail"), m_problemDetail}});
}

QString ShareServerController::address() const
{
    const QString plain = m_shareHost + QLatin1Char(':') + m_portText;
    return m_kind.addressWithScheme ? QStringLiteral("http://") + plain : plain;
}

} // namespace quillon
