#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>

class QWidget;

namespace quillon {

// The moment the main window's first frame has been drawn. Start-up work the first frame
// does not show (the tray, the remote configuration, the loopback server, the legacy-account
// question) waits for it, so that the window appears as soon as it can; the work then runs
// in the order it was asked for, right after that frame.
class FirstFrame : public QObject {
    Q_OBJECT

public:
    static FirstFrame &instance();

    // The application's gate is instance(); a gate of its own is for tests. Without a paint
    // within noFrameFallback of watch(), the frame counts as drawn anyway.
    explicit FirstFrame(std::chrono::milliseconds noFrameFallback, QObject *parent = nullptr);

    // Waits for the first paint of this window. Without one within the fallback (a window
    // that is not shown), the frame counts as drawn anyway.
    void watch(QWidget *window);
    bool isDrawn() const { return m_drawn; }

    // Runs the work at once when the frame has been drawn, else right after it.
    void run(std::function<void()> work);

    // `co_await FirstFrame::instance().drawn()` goes on once the frame has been drawn, in
    // turn with the work given to run().
    struct Awaiter {
        FirstFrame *gate;
        bool await_ready() const { return gate->m_drawn; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            gate->m_work.append([waiting] { waiting.resume(); });
        }
        void await_resume() const {}
    };
    Awaiter drawn() { return Awaiter{this}; }

Q_SIGNALS:
    void frameDrawn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void markDrawn();

    std::chrono::milliseconds m_noFrameFallback;

    QPointer<QWidget> m_window;
    bool m_drawn = false;
    bool m_pending = false;
    QList<std::function<void()>> m_work;
};

} // namespace quillon
