#include "shell/window_manager.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillon {

WindowManager &WindowManager::instance()
{
    static WindowManager manager;
    return manager;
}

void WindowManager::setWindow(QWidget *window)
{
    m_window = window;
}

void WindowManager::addListener(WindowListener *listener)
{
    if (listener && !m_listeners.contains(listener)) {
        m_listeners.append(listener);
    }
}

void WindowManager::removeListener(WindowListener *listener)
{
    m_listeners.removeAll(listener);
}

void WindowManager::maximize()
{
    if (m_window) {
        m_window->showMaximized();
    }
}

void WindowManager::center()
{
    if (!m_window) {
        return;
    }
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
}

void WindowManager::minimize()
{
    if (m_window) {
        m_window->showMinimized();
    }
}

void WindowManager::hide()
{
    if (m_window) {
        m_window->hide();
    }
}

void WindowManager::show()
{
    if (!m_window) {
        return;
    }
    if (m_window->isMinimized()) {
        m_window->showNormal();
    } else {
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
}

bool WindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

QCoro::Task<void> WindowManager::notifyMinimize()
{
    // A copy: a handler may remove itself.
    const QList<WindowListener *> listeners = m_listeners;
    for (WindowListener *listener : listeners) {
        if (m_listeners.contains(listener)) {
            co_await listener->onWindowMinimize();
        }
    }
}

QCoro::Task<void> WindowManager::notifyClose()
{
    const QList<WindowListener *> listeners = m_listeners;
    for (WindowListener *listener : listeners) {
        if (m_listeners.contains(listener)) {
            co_await listener->onWindowClose();
        }
    }
}

void WindowManager::resetForTesting()
{
    m_window = nullptr;
    m_listeners.clear();
    m_preventClose = false;
}

} // namespace quillon
