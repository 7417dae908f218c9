// The default wiring of ProxyService to the rest of the engine.
#include "proxy/proxy_service.h"

#include "proxy/catalogue/server_core_manager_catalogue.h"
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

} // namespace quillon
