#pragma once

#include <QObject>

namespace quillon {

enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// Watches the application's lifecycle; when the application is detached (about to quit)
// it resets the proxy core's configuration and stops the proxy, unless `canBackRunning`
// allows it to keep running. The proxy calls go through ShellHooks.
class AppLifecycleService : public QObject {
    Q_OBJECT

public:
    explicit AppLifecycleService(QObject *parent = nullptr);
    ~AppLifecycleService() override;

    // Starts observing (done when the service is registered); onClose stops.
    void onInit();
    void onClose();
    bool isObserving() const { return m_observing; }

    void didChangeAppLifecycleState(AppLifecycleState state);

private:
    void _handleAppExit();

    bool m_observing = false;
    QMetaObject::Connection m_quit;
    QMetaObject::Connection m_state;
};

} // namespace quillon
