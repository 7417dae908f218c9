#pragma once

#include "proxy/catalogue/server_entry.h"
#include "proxy/config/core_listen_settings.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace quillon {

// ServerCoreManager's start and proxy configuration files.
namespace ServerCoreManager {

// Writes every configuration file of a start of `server` and answers the path of the
// start configuration. Every file takes the server from this one record (drawing it again
// would pick other relay alternatives) and the listening and sharing values from
// `listen`. File-system failures reach the caller.
QCoro::Task<QString> buildMorvexConfig(ServerEntry server, CoreListenSettings listen);
// Writes the proxy configuration of `server` and answers the path written.
QCoro::Task<QString> buildProxyConfig(QString httpConfigPath, ServerEntry server,
                                     CoreListenSettings listen);

} // namespace ServerCoreManager

} // namespace quillon
