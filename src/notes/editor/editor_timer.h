#pragma once

#include <QTimer>

#include <functional>

namespace quillon {

// A one-shot timer behind a seam, so tests run the editor's automatic save on a clock of
// their own instead of waiting for real time.
class EditorTimer {
public:
    virtual ~EditorTimer() = default;
    // Starts (or restarts) the timer; `fire` runs once when it elapses.
    virtual void start(int milliseconds, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The real timer, on the event loop of the thread that owns it.
class QtEditorTimer : public EditorTimer {
public:
    QtEditorTimer();
    void start(int milliseconds, std::function<void()> fire) override;
    void stop() override;
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace quillon
