#include "netaccel/controlpanel/control_panel_state.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/remote/background_service.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/core_listen_settings.h"
#include "proxy/config/server_core_manager_http.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <exception>

namespace quillon {

namespace {

const QString kSuccess = QStringLiteral("success");

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QCoro::Task<void> realDelay(std::chrono::milliseconds pause)
{
    co_await QCoro::sleepFor(pause);
}

} // namespace

ControlPanelState::Deps ControlPanelState::defaultDeps()
{
    Deps deps;
    deps.getServerById = [](QString id) { return ServerCoreManager::getServerById(id); };
    deps.checkFirstRun = [] { ServerCoreManager::checkFirstRun(); };
    deps.noticeMessage = [] { return BackgroundService::instance().getScrollingNoticeMessage(); };
    deps.logEvent = [](const QString &name) { EventLoggingService::instance().logEvent(name); };
    deps.delay = realDelay;
    deps.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    deps.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    deps.setClipboard = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    deps.checkPathIsAscii = [] { return true; };
    return deps;
}

ControlPanelState::ControlPanelState(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    const Deps defaults = defaultDeps();
    if (!m_deps.getServerById)
        m_deps.getServerById = defaults.getServerById;
    if (!m_deps.checkFirstRun)
        m_deps.checkFirstRun = defaults.checkFirstRun;
    if (!m_deps.noticeMessage)
        m_deps.noticeMessage = defaults.noticeMessage;
    if (!m_deps.logEvent)
        m_deps.logEvent = defaults.logEvent;
    if (!m_deps.delay)
        m_deps.delay = defaults.delay;
    if (!m_deps.now)
        m_deps.now = defaults.now;
    if (!m_deps.openUrl)
        m_deps.openUrl = defaults.openUrl;
    if (!m_deps.setClipboard)
        m_deps.setClipboard = defaults.setClipboard;
    if (!m_deps.checkPathIsAscii)
        m_deps.checkPathIsAscii = defaults.checkPathIsAscii;
}

ControlPanelState::~ControlPanelState()
{
    QObject::disconnect(m_busConnection);
}

ProxyService &ControlPanelState::proxy() const
{
    return m_deps.proxy ? *m_deps.proxy : ProxyService::instance();
}

void ControlPanelState::start()
{
    _initializeApp();
    _loadNoticeMessage();
    m_busConnection = connect(NetControllerEventBus::notifier(), &NetControllerEventBus::eventTypeChanged, this,
                              &ControlPanelState::onBusEvent);
}

void ControlPanelState::setState(ProxyConnectionState state)
{
    const bool differs = state != m_state;
    m_state = state;
    if (differs)
        Q_EMIT connectionStateChanged(state);
    Q_EMIT changed();
}

QCoro::Task<void> ControlPanelState::_initializeApp()
{
    QPointer<ControlPanelState> self(this);
    delayedStatusLoad(kInitialStatusDelay);
    try {
        m_deps.checkFirstRun();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("First-run rule import failed: ") + QString::fromUtf8(e.what());
    }
    const auto getServerById = m_deps.getServerById;
    std::optional<ServerEntry> server;
    try {
        server = co_await getServerById(AppSetting::getUserStringConfig(QStringLiteral("tavoroserver"), QStringLiteral("1")));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to read the current server: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (server && !server->isEmpty())
        m_currentServer = std::move(server);
    m_globalMode = AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false);
    _loadProxyMode();
    m_showKivoraTab = AppSetting::getUserBoolConfig(QStringLiteral("show_kivora5"), false);
    m_initialized = true;
    Q_EMIT changed();
}

QCoro::Task<void> ControlPanelState::_loadNoticeMessage()
{
    QPointer<ControlPanelState> self(this);
    const auto noticeMessage = m_deps.noticeMessage;
    QString text;
    try {
        text = co_await noticeMessage();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to read the notice: ") + QString::fromUtf8(e.what());
    }
    if (self && !text.isEmpty()) {
        m_noticeText = text;
        Q_EMIT changed();
    }
}

QString ControlPanelState::storedProxyMode()
{
    return AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
}

QString ControlPanelState::proxyModeName(const QString &mode)
{
    if (mode == QLatin1String("tunfix"))
        return trKey(QStringLiteral("controlpanelpage_fix.TunfixName"));
    if (mode == QLatin1String("tun"))
        return trKey(QStringLiteral("controlpanelpage_fix.TunName"));
    return trKey(QStringLiteral("controlpanelpage_fix.SystemName"));
}

void ControlPanelState::_loadProxyMode()
{
    m_proxyModeLabel = proxyModeName(storedProxyMode());
}

QCoro::Task<void> ControlPanelState::delayedStatusLoad(std::chrono::milliseconds pause)
{
    QPointer<ControlPanelState> self(this);
    const auto delay = m_deps.delay;
    co_await delay(pause);
    if (self)
        co_await self->_loadProxyStatus();
}

QCoro::Task<void> ControlPanelState::_loadProxyStatus()
{
    QPointer<ControlPanelState> self(this);
    const qint64 attempt = m_attemptStamp;
    QVariantMap stats;
    try {
        stats = co_await proxy().getProxyStats();
    } catch (const std::exception &e) {
        // A query that fails changes nothing.
        qDebug().noquote() << QStringLiteral("Failed to read the proxy state: ") + QString::fromUtf8(e.what());
        co_return;
    }
    // A connect or disconnect under way, or begun while the state was read, decides the
    // state itself: this answer would turn "connecting" back into "disconnected".
    if (!self || self->m_attemptStamp != attempt || self->m_state == ProxyConnectionState::connecting
        || self->m_state == ProxyConnectionState::disconnecting)
        co_return;
    if (stats.value(kSuccess).toBool()) {
        m_runningInfo = _getRunningInfo();
        setState(ProxyConnectionState::connected);
    } else {
        setState(ProxyConnectionState::disconnected);
    }
}

QString ControlPanelState::_getRunningInfo() const
{
    // Where the core was told to listen: the same decision the engine makes at a start, so a
    // remote listenHost or a sharing setting the engine turns off is never shown as in use.
    const CoreListenSettings listen = CoreListenSettings::current(false);
    QString info = trKey(QStringLiteral("controlpanelpage.Running_on")) + QLatin1Char(' ')
                   + CoreListenSettings::hostPort(listen.listenHost, listen.httpPort);
    if (listen.enableSharing && listen.shareHost.size() >= 2)
        info += QLatin1Char('/') + CoreListenSettings::hostPort(listen.shareHost, listen.sharePort);
    return info;
}

QString ControlPanelState::serverDisplayName(const ServerEntry &server)
{
    const QString custom = server.text(QStringLiteral("nameCustom"));
    const QString name = server.text(QStringLiteral("namecn"));
    return custom.isEmpty() ? name : custom + QStringLiteral(" ⇄ ") + name;
}

QString ControlPanelState::serverSubtitle() const
{
    if (!m_currentServer)
        return trKey(QStringLiteral("controlpanelpage.Select_a_server_first"));
    return trKey(QStringLiteral("controlpanelpage.Current_server")) + QStringLiteral(": ")
            + serverDisplayName(*m_currentServer);
}

void ControlPanelState::failToggle(const QString &text)
{
    setState(ProxyConnectionState::disconnected);
    Q_EMIT message(QStringLiteral("Connection failed: ") + text, MessageKind::Failure, 3000);
}

QCoro::Task<void> ControlPanelState::_toggleConnection()
{
    if (m_reconnectPending)
        co_return;
    co_await toggle();
}

QCoro::Task<void> ControlPanelState::toggle()
{
    m_attemptStamp = m_deps.now();
    const qint64 stamp = m_attemptStamp;
    if (!m_currentServer) {
        Q_EMIT message(trKey(QStringLiteral("controlpanelpage.Select_a_server_first")), MessageKind::Plain, 2000);
        co_return;
    }
    if (m_state != ProxyConnectionState::connected) {
        if (!m_deps.checkPathIsAscii()) {
            setState(ProxyConnectionState::disconnected);
            co_return;
        }
        setState(ProxyConnectionState::connecting);
    }
    QPointer<ControlPanelState> self(this);
    std::exception_ptr failure;
    try {
        if (m_state == ProxyConnectionState::connected) {
            co_await stopWithAnimation();
        } else {
            m_deps.logEvent(QStringLiteral("con"));
            setState(ProxyConnectionState::connecting);
            // Not awaited: the toggle ends once the record is handed over.
            connectWith(*m_currentServer, stamp);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        failToggle(failureText(failure));
}

QCoro::Task<void> ControlPanelState::stopWithAnimation()
{
    QPointer<ControlPanelState> self(this);
    m_deps.logEvent(QStringLiteral("discon"));
    m_shrinkOn = true;
    m_scale = 1.0;
    setState(ProxyConnectionState::disconnecting);
    const auto delay = m_deps.delay;
    const bool stopped = co_await proxy().stopProxy();
    if (!self)
        co_return;
    // The button shrinks to 0.7 and grows back, 30 ms a step.
    for (int step = 0; step < 10; ++step) {
        m_scale = 1.0 - 0.03 * step;
        Q_EMIT changed();
        co_await delay(kShrinkStepDelay);
        if (!self)
            co_return;
    }
    for (int step = 0; step < 10; ++step) {
        m_scale = 0.7 + 0.03 * step;
        Q_EMIT changed();
        co_await delay(kShrinkStepDelay);
        if (!self)
            co_return;
    }
    m_shrinkOn = false;
    m_scale = 1.0;
    setState(stopped ? ProxyConnectionState::disconnected : ProxyConnectionState::connected);
}

QCoro::Task<void> ControlPanelState::connectWith(ServerEntry server, qint64 stamp)
{
    QPointer<ControlPanelState> self(this);
    ProxyService &service = proxy();
    QVariantMap result;
    std::exception_ptr failure;
    try {
        result = co_await service.startProxy(std::move(server));
    } catch (...) {
        // Writing the configuration files failed: the start never reached the core.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString text = failureText(failure);
        qWarning().noquote() << QStringLiteral("Failed to start proxy: ") + text;
        failToggle(text);
        co_return;
    }
    co_await handleStartResult(result, stamp);
}

QCoro::Task<void> ControlPanelState::handleStartResult(QVariantMap result, qint64 stamp)
{
    if (result.value(QStringLiteral("wait")).toBool()) {
        setState(ProxyConnectionState::connecting);
        co_await _checkStatusAfterConect(stamp);
    } else if (result.value(kSuccess).toBool()) {
        QPointer<ControlPanelState> self(this);
        const auto delay = m_deps.delay;
        co_await delay(kAfterSuccessDelay);
        if (!self)
            co_return;
        _testProxyIP(stamp);
        co_await _delayAfterConnect();
    } else {
        setState(ProxyConnectionState::disconnected);
        if (result.contains(QStringLiteral("error"))) {
            QString text = trKey(QStringLiteral("controlpanelpage_fix.") + result.value(QStringLiteral("error")).toString());
            const QString detail = result.value(ProxyService::kErrorDetail).toString();
            if (!detail.isEmpty())
                text += QLatin1Char(' ') + trKey(QStringLiteral("controlpanelpage_fix.") + detail);
            Q_EMIT warningDialogRequested(text);
        }
    }
}

QCoro::Task<void> ControlPanelState::_delayAfterConnect()
{
    QPointer<ControlPanelState> self(this);
    const auto delay = m_deps.delay;
    co_await delay(kRunningInfoDelay);
    if (!self)
        co_return;
    m_runningInfo = _getRunningInfo();
    setState(ProxyConnectionState::connected);
}

QCoro::Task<bool> ControlPanelState::_checkConectSucStatus(qint64 stamp)
{
    QPointer<ControlPanelState> self(this);
    // Copies: the poll runs to its end even when the panel goes away meanwhile.
    ProxyService &service = proxy();
    const auto delay = m_deps.delay;
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
        bool running = false;
        try {
            running = (co_await service.getProxyStats()).value(kSuccess).toBool();
        } catch (const std::exception &e) {
            // A query that fails counts as a miss, so the panel never stays in "connecting".
            qDebug().noquote() << QStringLiteral("Failed to read the proxy state: ") + QString::fromUtf8(e.what());
        }
        if (running) {
            co_await delay(kPollHitDelay);
            if (self) {
                self->_testProxyIP(stamp);
                self->m_runningInfo = self->_getRunningInfo();
                self->setState(ProxyConnectionState::connected);
            }
            co_return true;
        }
        co_await delay(kPollInterval);
    }
    try {
        service.checkResetProxyConfig();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to reset the proxy configuration: ") + QString::fromUtf8(e.what());
    }
    co_return false;
}

QCoro::Task<void> ControlPanelState::_checkStatusAfterConect(qint64 stamp)
{
    QPointer<ControlPanelState> self(this);
    const bool running = co_await _checkConectSucStatus(stamp);
    if (!self)
        co_return;
    if (!running) {
        m_runningInfo.clear();
        setState(ProxyConnectionState::disconnected);
    }
    Q_EMIT pollFinished(running);
}

QCoro::Task<void> ControlPanelState::_testProxyIP(qint64 stamp)
{
    QPointer<ControlPanelState> self(this);
    ProxyService &service = proxy();
    const auto delay = m_deps.delay;
    QString ip;
    try {
        ip = co_await service.getProxyIP();
        if (ip.isEmpty()) {
            co_await delay(kIpRetryDelay);
            ip = co_await service.getProxyIP();
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to check the exit address: ") + QString::fromUtf8(e.what());
        ip.clear();
    }
    if (self) {
        self->m_exitAddress = ip;
        Q_EMIT self->exitAddressChecked(ip);
    }
    if (self && ip.size() < 4 && self->m_attemptStamp == stamp && self->m_state == ProxyConnectionState::connected) {
        Q_EMIT self->message(trKey(QStringLiteral("controlpanelpage.The_current_server_appears_to_be_unavailable")),
                             MessageKind::Warning, 10000);
    }
}

QCoro::Task<void> ControlPanelState::_checkToReconnect()
{
    QPointer<ControlPanelState> self(this);
    const bool wasConnected = m_state == ProxyConnectionState::connected && !m_reconnectPending;
    if (wasConnected) {
        m_reconnectPending = true;
        try {
            co_await proxy().stopProxy();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to stop the proxy: ") + QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        m_runningInfo.clear();
        setState(ProxyConnectionState::disconnected);
    }
    Q_EMIT changed();
    if (wasConnected)
        co_await delayedReconnect(kReconnectDelay);
}

QCoro::Task<void> ControlPanelState::delayedReconnect(std::chrono::milliseconds pause)
{
    QPointer<ControlPanelState> self(this);
    const auto delay = m_deps.delay;
    co_await delay(pause);
    if (!self)
        co_return;
    m_reconnectPending = false;
    Q_EMIT changed();
    // Only from the state the reconnect left: a proxy started meanwhile stays as it is.
    if (m_state == ProxyConnectionState::disconnected)
        co_await toggle();
}

void ControlPanelState::switchToServerListPage()
{
    m_serverPageOpen = true;
    Q_EMIT serverPageOpenChanged(true);
    Q_EMIT changed();
}

void ControlPanelState::closeServerListPage()
{
    if (!m_serverPageOpen)
        return;
    m_serverPageOpen = false;
    Q_EMIT serverPageOpenChanged(false);
    Q_EMIT changed();
}

QCoro::Task<void> ControlPanelState::_selectNewServer(std::optional<ServerEntry> server, bool keepOpen)
{
    const bool same = server && m_currentServer
            && server->text(QStringLiteral("id")) == m_currentServer->text(QStringLiteral("id"));
    if (!server || server->isEmpty() || same) {
        if (!keepOpen)
            closeServerListPage();
        co_return;
    }
    QPointer<ControlPanelState> self(this);
    const QString id = server->text(QStringLiteral("id"));
    const auto getServerById = m_deps.getServerById;
    std::optional<ServerEntry> picked;
    try {
        picked = co_await getServerById(id);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to read the chosen server: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_currentServer = (picked && !picked->isEmpty()) ? std::move(picked) : std::move(server);
    if (!keepOpen)
        closeServerListPage();
    AppSetting::setUserStringConfig(QStringLiteral("tavoroserver"), id);
    Q_EMIT changed();
    co_await _checkToReconnect();
}

QCoro::Task<void> ControlPanelState::_switchGlobalMode(bool value)
{
    m_deps.logEvent(QStringLiteral("switchMode"));
    m_globalMode = value;
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), value);
    Q_EMIT changed();
    co_await _checkToReconnect();
}

bool ControlPanelState::chooseProxyMode(const QString &mode)
{
    if (mode == storedProxyMode())
        return false;
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), mode);
    _loadProxyMode();
    Q_EMIT changed();
    QPointer<ControlPanelState> self(this);
    [](QPointer<ControlPanelState> self, decltype(Deps::delay) delay) -> QCoro::Task<void> {
        co_await delay(kProxyModeDelay);
        if (self)
            co_await self->_checkToReconnect();
    }(self, m_deps.delay);
    return true;
}

void ControlPanelState::onBusEvent(int value)
{
    // Acts after the next drawn frame: the event loop's next turn here.
    QPointer<ControlPanelState> self(this);
    QTimer::singleShot(0, this, [self, value] {
        if (self && value / 1000 == NetControllerEventBus::kProxyChangedElsewhere)
            self->delayedStatusLoad(kBusStatusDelay);
    });
}

void ControlPanelState::_onNoticeMessageTap()
{
    const QString url = AppSetting::getUserStringConfig(QStringLiteral("noticeUrl"), QString());
    if (url.isEmpty())
        return;
    try {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!CommonUtil::isWebAddress(parsed)) {
            qDebug().noquote() << QStringLiteral("无效的URL格式: ") + url;
            return;
        }
        if (!m_deps.openUrl(parsed))
            qDebug().noquote() << QStringLiteral("无法打开URL: ") + url;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("打开通知URL失败: ") + QString::fromUtf8(e.what());
    }
}

void ControlPanelState::copyProxyCommand()
{
    // The address a program on this machine reaches the core at (127.0.0.1 when it listens
    // on every address).
    const CoreListenSettings listen = CoreListenSettings::current(false);
    const QString address = QStringLiteral("http://") + CoreListenSettings::hostPort(listen.localHost(), listen.httpPort);
    m_deps.setClipboard(QStringLiteral("export https_proxy=") + address + QStringLiteral(" http_proxy=") + address);
    Q_EMIT message(trKey(QStringLiteral("controlpanelpage.Proxy_command_copied_to_clipboard")), MessageKind::Success,
                   2000);
}

} // namespace quillon
