#include "shell/home/main_window.h"

#include "shell/home/first_frame.h"
#include "shell/home/home_page.h"
#include "shell/home/settings_save_notice.h"
#include "shell/window_manager.h"
#include "widgets/kit_icons.h"

#include <algorithm>

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace quillon {

MainWindow::MainWindow(QWidget *parent, IconTiming iconTiming)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quillon"));
    // The icon the desktop shows for the window; its .desktop entry names the same one.
    if (iconTiming == IconTiming::Now) {
        setWindowIcon(KitIcons::applicationIcon());
    } else {
        FirstFrame::instance().run([self = QPointer<MainWindow>(this)] {
            if (self) {
                self->setWindowIcon(KitIcons::applicationIcon());
            }
        });
    }
    fitMinimumToScreen();
    WindowManager::instance().setWindow(this);
    new SettingsSaveNotice(this);
}

MainWindow::~MainWindow()
{
    // The home page leaves the window manager while the window still exists.
    delete m_homePage;
    m_homePage = nullptr;
    if (WindowManager::instance().window() == this) {
        WindowManager::instance().setWindow(nullptr);
    }
}

HomePage *MainWindow::setUpHomePage()
{
    if (!m_homePage) {
        m_homePage = new HomePage(this);
        setCentralWidget(m_homePage);
    }
    return m_homePage;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeConfirmed) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closing) {
        return;
    }
    m_closing = true;
    // The listeners may stop the proxy first; the window closes once they are done, unless
    // one of them hid it into the tray.
    [](QPointer<MainWindow> self) -> QCoro::Task<void> {
        co_await WindowManager::instance().notifyClose();
        if (!self) {
            co_return;
        }
        self->m_closing = false;
        if (self->isVisible()) {
            // Queued: the listeners may have finished inside this very close event, and a
            // close from within it would be ignored.
            QMetaObject::invokeMethod(self, [self] {
                if (self && self->isVisible()) {
                    self->m_closeConfirmed = true;
                    self->close();
                    self->m_closeConfirmed = false;
                }
            }, Qt::QueuedConnection);
        }
    }(QPointer<MainWindow>(this));
}

QSize MainWindow::minimumSizeFor(const QRect &available, const QMargins &frame)
{
    if (!available.isValid()) {
        return {kMinimumWidth, kMinimumHeight};
    }
    const int width = available.width() - frame.left() - frame.right();
    const int height = available.height() - frame.top() - frame.bottom();
    return {std::clamp(width, 1, kMinimumWidth), std::clamp(height, 1, int(kMinimumHeight))};
}

void MainWindow::fitMinimumToScreen()
{
    QScreen *current = screen();
    // The frame is not known before the window manager has decorated the window, and a
    // minimum changed on a shown window makes it jump: the usual title bar is allowed for.
    setMinimumSize(minimumSizeFor(current ? current->availableGeometry() : QRect(), kAssumedFrame));
    disconnect(m_areaWatch);
    if (current) {
        m_areaWatch = connect(current, &QScreen::availableGeometryChanged, this, [this] { fitMinimumToScreen(); });
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only a shown window has a native window, whose screen may change later.
    if (!m_screenWatch && windowHandle()) {
        m_screenWatch = connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitMinimumToScreen(); });
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        [](QPointer<MainWindow> self) -> QCoro::Task<void> {
            co_await WindowManager::instance().notifyMinimize();
            Q_UNUSED(self);
        }(QPointer<MainWindow>(this));
    }
}

} // namespace quillon
