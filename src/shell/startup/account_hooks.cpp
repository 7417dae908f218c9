#include "shell/startup/account_hooks.h"

#include "core/account/account_startup.h"
#include "core/account/event_logging_service.h"
#include "shell/shell_hooks.h"

#include <QJsonObject>

namespace quillon {

void AccountHooks::connect(ShellHooks &hooks)
{
    hooks.initializeAccount = [] { return AccountStartup::run(); };
    hooks.logEvent = [](const QString &name, const QVariantMap &parameters) {
        // An event without parameters sends null, not an empty map.
        EventLoggingService::instance().logEvent(
            name, parameters.isEmpty() ? std::nullopt : std::optional<QJsonObject>(QJsonObject::fromVariantMap(parameters)));
    };
}

} // namespace quillon
