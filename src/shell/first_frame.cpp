#include "shell/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace quillon {

namespace {

constexpr int kNoFrameFallbackMs = 1000;

} // namespace

FirstFrame::FirstFrame(QObject *parent)
    : QObject(parent)
{
}

FirstFrame &FirstFrame::instance()
{
    static FirstFrame *gate = new FirstFrame(QCoreApplication::instance());
    return *gate;
}

void FirstFrame::watch(QWidget *window)
{
    if (m_drawn || !window) {
        return;
    }
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    m_window = window;
    window->installEventFilter(this);
    QTimer::singleShot(kNoFrameFallbackMs, this, [this] { markDrawn(); });
}

bool FirstFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The frame reaches the screen when the paint returns: what waits runs on the next turn.
    if (watched == m_window && event->type() == QEvent::Paint && !m_pending) {
        m_pending = true;
        m_window->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { markDrawn(); });
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrame::markDrawn()
{
    if (m_drawn) {
        return;
    }
    m_drawn = true;
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    // In the order asked for; what the work itself asks for now runs at once.
    const QList<std::function<void()>> work = std::exchange(m_work, {});
    for (const auto &item : work) {
        item();
    }
    Q_EMIT frameDrawn();
}

void FirstFrame::run(std::function<void()> work)
{
    if (m_drawn) {
        work();
    } else {
        m_work.append(std::move(work));
    }
}

} // namespace quillon
