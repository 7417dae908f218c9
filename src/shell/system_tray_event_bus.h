#pragma once

#include <QObject>

namespace quillon {

// Tells the home page what the tray menu or the settings asked for. Every post carries
// code * 1000 + a running counter (incremented first, modulo 1000), so equal codes in a row
// still change the value; listeners divide by 1000.
// Codes: 1 rebuild the tray, 5 show the AI chat page, 6 show the LAN sharing page.
class SystemTrayEventBus : public QObject {
    Q_OBJECT
    Q_PROPERTY(int eventType READ eventType NOTIFY eventTypeChanged)

public:
    static constexpr int kReloadTray = 1;
    static constexpr int kShowAiChat = 5;
    static constexpr int kShowSharing = 6;

    static SystemTrayEventBus &instance();

    int eventType() const { return m_eventType; }
    void post(int code);
    // Sets the value as posted; a value equal to the current one is not announced.
    void setEventType(int value);

    // Test seam: back to zero, without announcing it.
    void resetForTesting();

Q_SIGNALS:
    void eventTypeChanged(int value);

private:
    SystemTrayEventBus() = default;
    int m_eventType = 0;
    int m_counter = 0;
};

} // namespace quillon
