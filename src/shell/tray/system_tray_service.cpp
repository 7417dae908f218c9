#include "shell/tray/system_tray_service.h"

#include <QCoreApplication>
#include <QEvent>

#include "core/appearance/translation_controller.h"
#include "core/platform/quit_watch.h"
#include "native/channel/method_channel.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"
#include "shell/shell_hooks.h"
#include "shell/system_tray_event_bus.h"
#include "shell/window_manager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace quillon {

namespace {

void logTrayEvent(const QString &name)
{
    if (const auto &hook = ShellHooks::instance().logEvent)
        hook(name, {});
}

void closeApplication()
{
    WindowManager::instance().hide();
    QCoreApplication::quit();
}

} // namespace

namespace {

QPointer<SystemTrayService> &sharedService()
{
    static QPointer<SystemTrayService> service;
    return service;
}

} // namespace

SystemTrayService &SystemTrayService::instance()
{
    QPointer<SystemTrayService> &service = sharedService();
    if (!service) {
        // The backend is the service's child, so the icon goes with the service.
        auto *backend = new QtTrayBackend();
        service = new SystemTrayService(ProxyService::instance(), *backend, nullptr, QCoreApplication::instance());
        backend->setParent(service);
    }
    return *service;
}

void SystemTrayService::shutdown()
{
    delete sharedService().data();
}

SystemTrayService::SystemTrayService(ProxyService &proxy, TrayBackend &backend, MethodChannel *channel, QObject *parent)
    : QObject(parent)
    , m_proxy(proxy)
    , m_backend(backend)
    , m_channel(channel)
{
    m_hooks.closeApplication = closeApplication;
    connect(&m_proxy, &ProxyService::buildMenuRequested, this, [this] { buildMenu(); });
    // A language switch is posted to the application: the menu is rebuilt in the new language.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool SystemTrayService::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance())
        buildMenu();
    return QObject::eventFilter(watched, event);
}

SystemTrayService::~SystemTrayService()
{
    for (const auto &connection : std::as_const(m_listeners))
        disconnect(connection);
}

MethodChannel &SystemTrayService::channel() const
{
    return m_channel ? *m_channel : MethodChannel::proxyChannel();
}

QList<TrayMenuItem> SystemTrayService::menuFor(bool proxyRunning)
{
    const TrayMenuItem separator{QStringLiteral("separator"), true, QString()};
    return {
        {QStringLiteral("show"), false, trKey(QStringLiteral("system_tray.show"))},
        separator,
        {QStringLiteral("toggle_proxy"), false,
         trKey(proxyRunning ? QStringLiteral("system_tray.stop_proxy") : QStringLiteral("system_tray.start_proxy"))},
        separator,
        {QStringLiteral("parlavo"), false, trKey(QStringLiteral("system_tray.parlavo"))},
        {QStringLiteral("zelkaserver"), false, QStringLiteral("ZelkaShare")},
        separator,
        {QStringLiteral("exit"), false, trKey(QStringLiteral("system_tray.exit"))},
    };
}

QCoro::Task<void> SystemTrayService::initialize()
{
    if (m_initialized)
        co_return;
    m_initialized = true;
    m_listeners << connect(&m_backend, &TrayBackend::mouseEvent, this, &SystemTrayService::onMouseEvent)
                << connect(&m_backend, &TrayBackend::menuItemClicked, this, &SystemTrayService::onMenuItemClicked);
    m_iconPath = m_proxy.isRunning() ? kRunningIcon : kStoppedIcon;
    m_backend.setIcon(m_iconPath);
    m_backend.show();
    co_await buildMenu();
}

QCoro::Task<void> SystemTrayService::destroy()
{
    QPointer<SystemTrayService> self(this);
    m_initialized = false;
    for (const auto &connection : std::as_const(m_listeners))
        disconnect(connection);
    m_listeners.clear();
    co_await show();
    if (!self)
        co_return;
    co_await showDockIcon();
    if (!self)
        co_return;
    m_backend.remove();
}

QCoro::Task<void> SystemTrayService::buildMenu()
{
    if (!m_initialized)
        co_return;
    const bool running = m_proxy.isRunning();
    m_iconPath = running ? kRunningIcon : kStoppedIcon;
    m_backend.setIcon(m_iconPath);
    m_menu = menuFor(running);
    m_backend.setMenu(m_menu);
}

void SystemTrayService::onMouseEvent(TrayBackend::MouseEvent event)
{
    switch (event) {
    case TrayBackend::MouseEvent::LeftButtonDown:
        m_backend.popUpContextMenu();
        break;
    case TrayBackend::MouseEvent::RightButtonDown:
        show();
        break;
    case TrayBackend::MouseEvent::ButtonUp:
        break;
    }
}

void SystemTrayService::onMenuItemClicked(const QString &key)
{
    for (const TrayMenuItem &item : std::as_const(m_menu)) {
        if (!item.separator && item.key == key) {
            onTrayMenuItemClick(item);
            return;
        }
    }
}

void SystemTrayService::onTrayMenuItemClick(const TrayMenuItem &item)
{
    if (m_forcedUpdateShown && item.key != QLatin1String("show") && item.key != QLatin1String("exit"))
        return;
    if (item.key == QLatin1String("show"))
        show();
    else if (item.key == QLatin1String("toggle_proxy"))
        _toggleProxy();
    else if (item.key == QLatin1String("parlavo"))
        showParlavo();
    else if (item.key == QLatin1String("zelkaserver"))
        showRirodaServer();
    else if (item.key == QLatin1String("exit"))
        exitApp();
}

QCoro::Task<bool> SystemTrayService::invokeDock(QString method)
{
    try {
        const ChannelReply reply = co_await channel().invoke(method, ChannelMap{});
        if (reply.isError()) {
            qDebug().noquote() << method + QStringLiteral(" failed: ") + reply.platformError().message;
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << method + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    }
    co_return false;
}

QCoro::Task<void> SystemTrayService::show()
{
    QPointer<SystemTrayService> self(this);
    if (m_dockIconVisible) {
        WindowManager::instance().show();
        co_return;
    }
    co_await showDockIcon();
    if (!self)
        co_return;
    if (QWidget *window = WindowManager::instance().window())
        window->isMinimized() ? window->showNormal() : window->show();
}

QCoro::Task<void> SystemTrayService::showDockIcon()
{
    QPointer<SystemTrayService> self(this);
    const bool done = co_await invokeDock(QStringLiteral("showDockIcon"));
    if (self && done)
        m_dockIconVisible = true;
}

QCoro::Task<void> SystemTrayService::minimize()
{
    // Without a tray icon there is no way back to a hidden window: it stays as it is.
    if (!m_backend.isShown()) {
        qDebug().noquote() << "No tray icon to hide the window into; the window stays";
        co_return;
    }
    QPointer<SystemTrayService> self(this);
    WindowManager::instance().hide();
    const bool done = co_await invokeDock(QStringLiteral("hideDockIcon"));
    if (self && done)
        m_dockIconVisible = false;
}

QCoro::Task<void> SystemTrayService::exitApp()
{
    // One quit at a time: a second Quit (the menu again, a quit signal) joins the first.
    if (m_exiting)
        co_return;
    m_exiting = true;
    // The reply being written is kept as cut by the quit before the proxy's stop can end
    // its stream (a reply through the proxy would otherwise end as failed).
    ShellHooks::beginQuit();
    QPointer<SystemTrayService> self(this);
    ProxyService &proxy = m_proxy;
    try {
        co_await proxy.stopProxy();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to stop proxy: ") + QString::fromUtf8(e.what());
    }
    QuitWatch::progress();
    if (self && m_hooks.closeApplication)
        m_hooks.closeApplication();
}

QCoro::Task<void> SystemTrayService::_toggleProxy()
{
    // The proxy service outlives this task; the tray service may not.
    ProxyService &proxy = m_proxy;
    try {
        if (proxy.isRunning()) {
            co_await proxy.stopProxy();
            NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
        } else {
            co_await startProxyOn(proxy);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to toggle proxy: ") + QString::fromUtf8(e.what());
    }
    logTrayEvent(QStringLiteral("trayToggle"));
}

QCoro::Task<void> SystemTrayService::_startProxy()
{
    return startProxyOn(m_proxy);
}

QCoro::Task<void> SystemTrayService::startProxyOn(ProxyService &proxy)
{
    const ServerEntry server = co_await proxy.getCurrentServerConfig();
    if (server.isEmpty())
        co_return;
    co_await proxy.startProxy(server);
    NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
}

void SystemTrayService::showParlavo()
{
    showFeturePage(SystemTrayEventBus::kShowAiChat);
    logTrayEvent(QStringLiteral("showParlavo"));
}

void SystemTrayService::showRirodaServer()
{
    showFeturePage(SystemTrayEventBus::kShowSharing);
    logTrayEvent(QStringLiteral("showRirodaServer"));
}

QCoro::Task<void> SystemTrayService::showFeturePage(int code)
{
    co_await show();
    SystemTrayEventBus::instance().post(code);
}

} // namespace quillon
