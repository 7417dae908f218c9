#include "shell/system_tray_event_bus.h"

namespace quillon {

SystemTrayEventBus &SystemTrayEventBus::instance()
{
    static SystemTrayEventBus bus;
    return bus;
}

void SystemTrayEventBus::post(int code)
{
    m_counter = (m_counter + 1) % 1000;
    setEventType(code * 1000 + m_counter);
}

void SystemTrayEventBus::setEventType(int value)
{
    if (value == m_eventType) {
        return;
    }
    m_eventType = value;
    Q_EMIT eventTypeChanged(value);
}

void SystemTrayEventBus::resetForTesting()
{
    m_eventType = 0;
    m_counter = 0;
}

} // namespace quillon
