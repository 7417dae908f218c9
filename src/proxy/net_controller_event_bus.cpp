#include "proxy/net_controller_event_bus.h"

namespace quillon {

int NetControllerEventBus::s_eventType = 0;
int NetControllerEventBus::s_counter = 0;

int NetControllerEventBus::eventType()
{
    return s_eventType;
}

void NetControllerEventBus::notifyEvent(int code)
{
    // The counter stays within 0..999 so it can never overflow into a negative remainder.
    s_counter = (s_counter + 1) % 1000;
    s_eventType = code * 1000 + s_counter;
    Q_EMIT notifier()->eventTypeChanged(s_eventType);
}

NetControllerEventBus *NetControllerEventBus::notifier()
{
    static NetControllerEventBus *bus = new NetControllerEventBus();
    return bus;
}

void NetControllerEventBus::reset()
{
    s_eventType = 0;
    s_counter = 0;
}

} // namespace quillon
