#include "shell/home/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace quillon {

namespace {

constexpr std::chrono::milliseconds kNoFrameFallback{1000};

} // namespace

FirstFrame::FirstFrame(std::chrono::milliseconds noFrameFallback, QObject *parent)
    : QObject(parent)
    , m_noFrameFallback(noFrameFallback)
{
}

FirstFrame &FirstFrame::instance()
{
    static FirstFrame *gate = new FirstFrame(kNoFrameFallback, QCoreApplication::instance());
    return *gate;
}

void FirstFrame::watch(QWidget *window)
{
    if (m_drawn || !window) {
        return;
    }
    m_window = window;
    // On the application: the paint that counts may go to any widget inside the window.
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(m_noFrameFallback, this, [this] { markDrawn(); });
}

bool FirstFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The frame reaches the screen when the paint returns: what waits runs on the next turn.
    // A window that its content covers whole gets no paint event of its own, only its
    // children do, so a paint of any widget in the window counts.
    if (event->type() == QEvent::Paint && !m_pending && m_window && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == m_window) {
        m_pending = true;
        QCoreApplication::instance()->removeEventFilter(this);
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
    QCoreApplication::instance()->removeEventFilter(this);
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
