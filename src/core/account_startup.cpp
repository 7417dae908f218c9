#include "core/account_startup.h"

#include "core/auth_service.h"
#include "core/device_service.h"
#include "core/event_logging_service.h"

namespace quillon {

QCoro::Task<> AccountStartup::run()
{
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
