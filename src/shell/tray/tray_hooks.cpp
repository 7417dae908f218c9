#include "shell/tray/tray_hooks.h"

#include "core/remote/background_service.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "shell/shell_hooks.h"
#include "shell/tray/system_tray_service.h"

namespace quillon {

void TrayHooks::connect(ShellHooks &hooks)
{
    hooks.initializeTray = [] { return SystemTrayService::instance().initialize(); };
    hooks.destroyTray = [] { return SystemTrayService::instance().destroy(); };
    hooks.isTrayInitialized = [] { return SystemTrayService::instance().isInitialized(); };
    hooks.minimizeToTray = [] { return SystemTrayService::instance().minimize(); };

    // The server domain probe starts from the domain the proxy engine uses now.
    auto backgroundHooks = BackgroundService::defaultHooks();
    backgroundHooks.currentServerDomain = &ServerCoreManager::getServerMainDomain;
    BackgroundService::instance().setHooks(backgroundHooks);
    hooks.startBackgroundService = [] { BackgroundService::instance().start(); };
    hooks.stopBackgroundService = [] { BackgroundService::instance().stop(); };
    hooks.isBackgroundServiceInitialized = [] { return BackgroundService::instance().isInitialized(); };
}

} // namespace quillon
