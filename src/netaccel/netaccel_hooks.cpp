#include "netaccel/netaccel_hooks.h"

namespace quillon {

NetAccelHooks &NetAccelHooks::instance()
{
    static NetAccelHooks hooks;
    return hooks;
}

void NetAccelHooks::reset()
{
    instance() = NetAccelHooks();
}

QCoro::Task<QString> NetAccelHooks::scrollingNoticeMessageOrEmpty()
{
    const auto hook = instance().scrollingNoticeMessage;
    if (!hook)
        co_return QString();
    co_return co_await hook();
}

} // namespace quillon
