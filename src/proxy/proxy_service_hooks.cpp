// The default wiring of ProxyService, and of the configuration builders, to the rest of the
// engine. The builders' defaults live here, above them, because the encryption they use is
// the native host's, reached through ProxyService.
#include "proxy/proxy_service.h"

#include "core/platform/file_work_queue.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/app_rule_manager.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/server_core_manager_http.h"
#include "proxy/config/server_core_manager_start.h"
#include "proxy/net/http_server_service.h"
#include "proxy/net/ip_util.h"

#include <QCoro/QCoroTimer>

namespace quillon {

namespace {

QCoro::Task<void> sleep(std::chrono::milliseconds pause)
{
    co_await QCoro::sleepFor(pause);
}

CoreConfigHooks defaultHooks()
{
    CoreConfigHooks hooks;
    hooks.buildHttpConfig = [](CoreListenSettings listen) -> QCoro::Task<QString> {
        // The filter files, the rule file and the first-connect extraction are written on the
        // file queue's thread: each replacement syncs the file it writes.
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        auto build = [listen] { return ServerCoreManager::buildAllHttpConfig(listen); };
        QCoro::Task<QString> building = FileWorkQueue::await(std::move(build));
        const QString path = co_await building;
        co_return path;
    };
    hooks.resolveDomain = &IpUtil::resolveDomain;
    hooks.sm4Encrypt = [](QString plainText, QString password) {
        return ProxyService::instance().sm4Encrypt(std::move(plainText), std::move(password));
    };
    hooks.directAppsString = &AppRuleManager::getDirectAppsString;
    hooks.proxyAppsString = &AppRuleManager::getProxyAppsString;
    hooks.rejectAppsString = &AppRuleManager::getRejectAppsString;
    return hooks;
}

} // namespace

ProxyService::Hooks ProxyService::defaultHooks()
{
    Hooks hooks;
    hooks.buildMorvexConfig = &ServerCoreManager::buildMorvexConfig;
    hooks.getCurrentServer = &ServerCoreManager::getCurrentServer;
    hooks.pacFileAddress = [](const ServerEntry &server) {
        return HttpServerService::instance().isRunning() ? ServerCoreManager::buildPacFile(server) : QString();
    };
    hooks.getMyIp = [](QString url, int port, QString proxyHost) {
        return IpUtil::getMyIp(std::move(url), port, std::move(proxyHost));
    };
    hooks.delay = sleep;
    return hooks;
}

CoreConfigHooks &CoreConfigHooks::instance()
{
    static CoreConfigHooks hooks = defaultHooks();
    return hooks;
}

void CoreConfigHooks::reset()
{
    instance() = defaultHooks();
}

} // namespace quillon
