#include "notes/editor/editor_timer.h"

namespace quillon {

QtEditorTimer::QtEditorTimer()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // The callback may start the timer again: run a copy.
        auto fire = std::move(m_fire);
        m_fire = nullptr;
        if (fire)
            fire();
    });
}

void QtEditorTimer::start(int milliseconds, std::function<void()> fire)
{
    m_fire = std::move(fire);
    m_timer.start(milliseconds);
}

void QtEditorTimer::stop()
{
    m_timer.stop();
    m_fire = nullptr;
}

} // namespace quillon
