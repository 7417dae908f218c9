#include "core/app_setting.h"
#include "core/common_util.h"
#include "core/service_locator.h"
#include "core/single_instance.h"
#include "core/theme_controller.h"
#include "core/auth_service.h"
#include "core/device_service.h"
#include "core/translation_controller.h"
#include "native/method_channel.h"
#include "proxy/http_server_service.h"
#include "proxy/ip_util.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"
#include "proxy/sanitized_http_client.h"
#include "shell/account_dialogs.h"
#include "shell/account_hooks.h"
#include "shell/app_lifecycle_service.h"
#include "shell/tray_hooks.h"
#include "shell/main_window.h"
#include "shell/my_app.h"
#include "shell/shell_hooks.h"
#include "shell/shell_pages.h"
#include "shell/window_manager.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>

using namespace quillon;

namespace {

// For documentation and checks: QUILLON_SCREENSHOT=<file.png> saves a picture of the
// window once it has settled, then quits.
void grabWindowWhenAsked(QWidget *window)
{
    const QString path = qEnvironmentVariable("QUILLON_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    QTimer::singleShot(1500, window, [window, path] {
        if (!window->grab().save(path)) {
            qWarning().noquote() << "Could not save the screenshot to" << path;
        }
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    // One copy per settings folder. A second launch asks the first to show its window and
    // leaves before it reads or writes any setting.
    SingleInstance instance;
    if (instance.acquire() == SingleInstance::Role::Secondary) {
        QTimer::singleShot(0, &app, [&instance] {
            [](SingleInstance *instance) -> QCoro::Task<void> {
                if (!co_await instance->requestRaise()) {
                    qWarning().noquote() << "Quillon is already running, but did not answer";
                }
                QCoreApplication::exit(0);
            }(&instance);
        });
        return app.exec();
    }
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [] { WindowManager::instance().show(); });

    // The language first: every later text is looked up through it.
    auto *translations = new TranslationController(&app);
    translations->initTranslations();
    ServiceLocator::put(translations);

    // The stored theme loads on the first turn of the event loop.
    auto *theme = new ThemeController(&app);
    ServiceLocator::put(theme);
    theme->onInit();

    auto *lifecycle = new AppLifecycleService(&app);
    ServiceLocator::put(lifecycle);
    lifecycle->onInit();

    // The services that other parts provide connect to the shell here.
    ShellHooks &hooks = ShellHooks::instance();
    hooks.resolveLocalDns = [] { CommonUtil::initializeLocalDns(); };
    AccountHooks::connect(hooks);
    // Backend traffic goes through the header-cleaning client (and its SOCKS5 proxy setting).
    AuthService::instance().setNetworkFactory(&SanitizedHttpClient::backendTransport);
    AccountDialogs::connect(hooks);
    DeviceService::setPublicIpLookup([](QString url, int port) { return IpUtil::getMyIp(url, port); });
    // After a sign-out the proxy stops (not awaited) and the control panel re-reads its state.
    QObject::connect(&AuthService::instance(), &AuthService::signedOut, &app, [] {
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
    hooks.finishProxyCalls = [](std::chrono::milliseconds limit) -> QCoro::Task<void> {
        co_await MethodChannel::proxyChannel().waitUntilIdle(limit);
    };

    ShellPages::registerFeaturePages();
    MainWindow window;
    if (AppSetting::getUserBoolConfig(QStringLiteral("start_max_window"), false)) {
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    }

    MyApp view(&window, theme);
    view.run();
    grabWindowWhenAsked(&window);
    return app.exec();
}
