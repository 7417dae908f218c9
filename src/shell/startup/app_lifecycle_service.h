#pragma once

#include <QCoro/QCoroTask>

#include <QObject>

#include <chrono>
#include <functional>

namespace quillon {

enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// Watches the application's lifecycle; when the application is detached (about to quit)
// it resets the proxy core's configuration and stops the proxy, unless `canBackRunning`
// allows it to keep running. The proxy calls go through ShellHooks.
//
// A quit request (QCoreApplication::quit(), the last window closing) is held while those
// calls run, so the event loop is still there to carry them to the native host; the
// application then quits once both have ended or the exit wait limit has passed, whichever
// comes first. Within the same limit it waits for the keyring (SecretStore): its first
// answer, when the quit comes before it, and the writes of secrets changed just before.
class AppLifecycleService : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultExitWaitLimit{2000};

    explicit AppLifecycleService(QObject *parent = nullptr);
    ~AppLifecycleService() override;

    // Starts observing (done when the service is registered); onClose stops.
    void onInit();
    void onClose();
    bool isObserving() const { return m_observing; }

    void didChangeAppLifecycleState(AppLifecycleState state);

    // How long a quit waits for the proxy calls at most.
    void setExitWaitLimit(std::chrono::milliseconds limit) { m_exitWaitLimit = limit; }
    // What ends the application once the calls are done; QCoreApplication::exit by
    // default (tests record it instead).
    void setExitFunction(std::function<void(int)> exit) { m_exit = std::move(exit); }

Q_SIGNALS:
    void exitCallsFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Starts both proxy calls (neither waits for the other); the task ends when both have
    // ended or the wait limit passed.
    QCoro::Task<void> _handleAppExit();
    QCoro::Task<void> quitAfterExitCalls();
    void trackExitCall(const std::function<QCoro::Task<void>()> &call);

    bool m_observing = false;
    bool m_quitting = false;
    int m_pendingExitCalls = 0;
    std::chrono::milliseconds m_exitWaitLimit = kDefaultExitWaitLimit;
    std::function<void(int)> m_exit;
    QMetaObject::Connection m_state;
};

} // namespace quillon
