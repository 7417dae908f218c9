#include "shell/startup/app_startup.h"

#include "aichat/catalogue/ai_model.h"
#include "aichat/chat/chat_process_registry.h"
#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "native/channel/method_channel.h"
#include "native/stand_in_host.h"
#include "proxy/net/http_server_service.h"
#include "proxy/net/ip_util.h"
#include "proxy/net/sanitized_http_client.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"
#include "shell/home/first_frame.h"
#include "shell/home/main_window.h"
#include "shell/home/shell_pages.h"
#include "shell/shell_hooks.h"
#include "shell/startup/account_dialogs.h"
#include "shell/startup/account_hooks.h"
#include "shell/startup/app_lifecycle_service.h"
#include "shell/startup/my_app.h"
#include "shell/startup/quit_signals.h"
#include "shell/tray/notification_service.h"
#include "shell/tray/system_tray_service.h"
#include "shell/tray/tray_hooks.h"
#include "shell/updates/update_dialogs.h"

#include <QApplication>
#include <QDebug>

namespace quillon {

namespace {

QCoro::Task<void> afterFirstFrame(std::function<QCoro::Task<void>()> work)
{
    co_await FirstFrame::instance().drawn();
    co_await work();
}

QCoro::Task<QVariantMap> answerAfterFirstFrame(std::function<QCoro::Task<QVariantMap>()> work)
{
    co_await FirstFrame::instance().drawn();
    co_return co_await work();
}

// A start that waits for the first frame; a stop that comes first cancels it instead.
void deferStart(std::function<void()> &start, std::function<void()> &stop)
{
    if (!start) {
        return;
    }
    auto waiting = std::make_shared<int>(0);
    start = [waiting, start = start] {
        if (FirstFrame::instance().isDrawn()) {
            start();
            return;
        }
        ++*waiting;
        FirstFrame::instance().run([waiting, start] {
            if (*waiting > 0) {
                --*waiting;
                start();
            }
        });
    };
    stop = [waiting, stop = stop] {
        if (*waiting > 0) {
            --*waiting;
        } else if (stop) {
            stop();
        }
    };
}

// What the first frame does not show starts right after it: the account (its session file
// and network client), the tray, the remote configuration, the loopback server and the
// legacy-account question.
void deferUntilFirstFrame(ShellHooks &hooks)
{
    if (hooks.initializeAccount) {
        hooks.initializeAccount = [work = hooks.initializeAccount] { return afterFirstFrame(work); };
    }
    if (hooks.initializeTray) {
        hooks.initializeTray = [work = hooks.initializeTray] { return afterFirstFrame(work); };
    }
    if (hooks.oldUserCheckAndUpdate) {
        hooks.oldUserCheckAndUpdate = [work = hooks.oldUserCheckAndUpdate](const QString &method) {
            return answerAfterFirstFrame([work, method] { return work(method); });
        };
    }
    deferStart(hooks.startBackgroundService, hooks.stopBackgroundService);
    deferStart(hooks.startHttpServer, hooks.stopHttpServer);
}

} // namespace

AppStartup::AppStartup(QApplication &app)
    : m_app(app)
{
}

AppStartup::~AppStartup()
{
    // Everything that owns a window or the tray icon goes now, while the GUI still exists:
    // after the application object has gone, a tray icon cannot be taken down.
    m_quitSignals.reset();
    m_view.reset();
    m_window.reset();
    NotificationService::shutdown();
    SystemTrayService::shutdown();
}

TranslationController *AppStartup::translations() const { return m_translations; }
ThemeController *AppStartup::theme() const { return m_theme; }
AppLifecycleService *AppStartup::lifecycle() const { return m_lifecycle; }
UpdateService *AppStartup::updates() const { return m_updates; }

void AppStartup::start()
{
    // A session's log-out (SIGTERM) or a terminal (SIGINT, SIGHUP) leaves as the tray's Quit
    // does: the reply being written is kept as cut, the proxy and sharing servers stop.
    m_quitSignals = std::make_unique<QuitSignals>([](int) { SystemTrayService::instance().exitApp(); });

    // The language first: every later text is looked up through it.
    m_translations = new TranslationController(&m_app);
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.data());

    // The stored theme loads on the first turn of the event loop.
    m_theme = new ThemeController(&m_app);
    ServiceLocator::put(m_theme.data());
    m_theme->onInit();

    m_lifecycle = new AppLifecycleService(&m_app);
    ServiceLocator::put(m_lifecycle.data());
    m_lifecycle->onInit();

    // Its dialogs go over the window, which exists only further down.
    auto window = std::make_shared<QPointer<QWidget>>();
    m_updates = new UpdateService(UpdateService::defaultHooks(), &m_app);
    ShellUpdateUi *updateUi = ShellUpdateUi::connect(*m_updates, [window]() -> QWidget * { return window->data(); });
    // A forced update leaves the user only install or quit, in the tray menu too.
    QObject::connect(updateUi, &ShellUpdateUi::forcedUpdateShown, &m_app,
                     [] { SystemTrayService::instance().setForcedUpdateShown(true); });
    ServiceLocator::put(m_updates.data());
    m_updates->onInit();

    // The services that other parts provide connect to the shell here.
    ShellHooks &hooks = ShellHooks::instance();
    hooks.resolveLocalDns = [] { CommonUtil::initializeLocalDns(); };
    AccountHooks::connect(hooks);
    // Backend traffic goes through the header-cleaning client (and its SOCKS5 proxy setting).
    AuthService::instance().setNetworkFactory(&SanitizedHttpClient::backendTransport);
    AccountDialogs::connect(hooks);
    DeviceService::setPublicIpLookup([](QString url, int port) { return IpUtil::getMyIp(url, port); });
    // Once the keyring has been read, the custom models' keys that their list still holds
    // move into it.
    QObject::connect(&SecretStore::instance(), &SecretStore::loadFinished, &m_app, [](bool keyring) {
        if (keyring)
            AIModel::moveCustomKeysToKeyring();
    });
    // After a sign-out the proxy stops (not awaited) and the control panel re-reads its state.
    QObject::connect(&AuthService::instance(), &AuthService::signedOut, &m_app, [] {
        ProxyService::instance().stopProxy();
        NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
    });
    hooks.startHttpServer = [] {
        if (!HttpServerService::instance().startServer()) {
            qWarning().noquote() << "The loopback HTTP server could not start";
        }
    };
    hooks.stopHttpServer = [] { HttpServerService::instance().stopServer(); };
    // Closing or detaching the window stops the core; the legacy-account check goes through
    // the same native channel.
    hooks.stopProxy = []() -> QCoro::Task<void> { co_await ProxyService::instance().stopProxy(); };
    hooks.checkResetProxyConfig = []() -> QCoro::Task<void> {
        co_await ProxyService::instance().checkResetProxyConfig();
    };
    hooks.oldUserCheckAndUpdate = [](const QString &method) {
        return ProxyService::instance().oldUserCheckAndUpdate(method);
    };
    // The tray icon and menu, and the remote configuration with its ready flag.
    TrayHooks::connect(hooks);
    // The native host ends with the application, and with it its sharing servers: they are
    // stopped, and waited for, before the event loop ends.
    hooks.finishProxyCalls = &AppStartup::finishNativeCalls;
    // At the quit's first step, before the proxy stops: a reply through the proxy would
    // otherwise end as failed when its connection closes.
    hooks.keepRepliesAsCut = [] { ChatProcessRegistry::instance().interruptStreaming(); };

    deferUntilFirstFrame(hooks);

    ShellPages::registerFeaturePages();
    m_window = std::make_unique<MainWindow>(nullptr, MainWindow::IconTiming::AfterFirstFrame);
    *window = m_window.get();
    FirstFrame::instance().watch(m_window.get());
    if (AppSetting::getUserBoolConfig(QStringLiteral("start_max_window"), false)) {
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    }

    m_view = std::make_unique<MyApp>(m_window.get(), m_theme.data());
    m_view->run();
}

QCoro::Task<void> AppStartup::finishNativeCalls(std::chrono::milliseconds limit)
{
    MethodChannel::proxyChannel().refuseNewCalls();
    co_await MethodChannel::proxyChannel().waitUntilIdle(limit);
    co_await StandInHost::instance().stopShareServers();
}

} // namespace quillon
