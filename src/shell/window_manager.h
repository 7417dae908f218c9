#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quillon {

// Receives the main window's minimise and close events.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual QCoro::Task<void> onWindowMinimize() = 0;
    virtual QCoro::Task<void> onWindowClose() = 0;
};

// The main window as the rest of the application sees it: placing it, hiding and showing
// it, and telling listeners when the user minimises or closes it.
class WindowManager : public QObject {
    Q_OBJECT

public:
    static WindowManager &instance();

    void setWindow(QWidget *window);
    QWidget *window() const { return m_window; }

    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);
    bool hasListener(WindowListener *listener) const { return m_listeners.contains(listener); }

    // Whether closing the window is intercepted (left to the listeners instead of closing).
    // The application never switches this on itself; the platform or a test may.
    bool isPreventClose() const { return m_preventClose; }
    void setPreventClose(bool prevent) { m_preventClose = prevent; }

    void maximize();
    // Centres the window on the screen it is on.
    void center();
    void minimize();
    void hide();
    void show();
    bool isVisible() const;

    // Called by the window: runs every listener's handler in turn.
    QCoro::Task<void> notifyMinimize();
    QCoro::Task<void> notifyClose();

    // Test seam: forgets the window and the listeners.
    void resetForTesting();

private:
    WindowManager() = default;

    QPointer<QWidget> m_window;
    QList<WindowListener *> m_listeners;
    bool m_preventClose = false;
};

} // namespace quillon
