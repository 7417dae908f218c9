#pragma once

#include <QMainWindow>
#include <QMargins>

namespace quillon {

class HomePage;

// The application's only window: titled "Quillon", at least 992 x 788 where the screen holds
// that (else as large as the screen's free area, and the pages scroll), holding the home
// page. Minimising and closing go through the WindowManager's listeners first; a close the
// listeners did not turn into hiding (into the tray) then closes the window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 992;
    static constexpr int kMinimumHeight = 788;
    // The decoration a window manager usually adds around the window's content.
    static constexpr QMargins kAssumedFrame{0, 40, 0, 0};

    // When to decode and hand the application icon (every size up to 512) to the window
    // system: at once, or only after the first frame, so the start does not wait for it.
    enum class IconTiming { Now, AfterFirstFrame };
    explicit MainWindow(QWidget *parent = nullptr, IconTiming iconTiming = IconTiming::Now);
    ~MainWindow() override;

    // The smallest size the window allows on a screen whose free area (without panels and
    // docks) is `available`, with `frame` the window's decoration around its content:
    // 992 x 788, clamped to what fits.
    static QSize minimumSizeFor(const QRect &available, const QMargins &frame);

    // Builds the home page as the window's content.
    HomePage *setUpHomePage();
    HomePage *homePage() const { return m_homePage; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Sets the minimum for the screen the window is on now, and follows that screen.
    void fitMinimumToScreen();

    HomePage *m_homePage = nullptr;
    bool m_closeConfirmed = false;
    bool m_closing = false;
    QMetaObject::Connection m_screenWatch;
    QMetaObject::Connection m_areaWatch;
};

} // namespace quillon
