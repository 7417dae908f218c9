#pragma once

#include <QObject>

namespace quillon {

// Tells the control panel that the proxy was started or stopped somewhere else (code 1).
// Every post changes the value, code × 1000 plus a running counter modulo 1000, so equal codes
// in a row still reach the listener, which divides by 1000.
class NetControllerEventBus : public QObject {
    Q_OBJECT
public:
    static constexpr int kProxyChangedElsewhere = 1;

    static int eventType();
    static void notifyEvent(int code);
    // The object that announces every new value.
    static NetControllerEventBus *notifier();
    // Back to the initial value 0 and counter 0 (tests).
    static void reset();

Q_SIGNALS:
    void eventTypeChanged(int value);

private:
    NetControllerEventBus() = default;

    static int s_eventType;
    static int s_counter;
};

} // namespace quillon
