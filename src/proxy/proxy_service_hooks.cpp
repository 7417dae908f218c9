// The default wiring of ProxyService to the rest of the engine.
#include "proxy/proxy_service.h"

#include "proxy/http_server_service.h"
#include "proxy/server_core_manager.h"

#include <QCoro/QCoroTimer>

namespace quillon {

namespace {

// Seam: the IP utilities are not part of the engine yet; until they are, no exit address is
// found.
QCoro::Task<QString> noIpEcho(QString, int, QString)
{
    co_return QString();
}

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
    hooks.getMyIp = noIpEcho;
    hooks.delay = sleep;
    return hooks;
}

} // namespace quillon
