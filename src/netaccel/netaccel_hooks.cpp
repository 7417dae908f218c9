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

} // namespace quillon
