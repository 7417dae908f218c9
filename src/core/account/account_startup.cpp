#include "core/account/account_startup.h"

#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/settings/secret_store.h"

namespace quillon {

QCoro::Task<> AccountStartup::run()
{
    // The stored session's tokens may be in the keyring: it is read first.
    co_await SecretStore::instance().load();
    AuthService &auth = AuthService::instance();
    co_await auth.initialize();
    if (auth.isAuthenticated()) {
        EventLoggingService::instance().setUserId(auth.getUserId());
    } else {
        DeviceService device(auth.client());
        co_await device.recordDeviceAccess();
    }
    EventLoggingService::instance().logEvent(QStringLiteral("start"));
}

} // namespace quillon
