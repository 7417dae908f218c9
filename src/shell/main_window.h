#pragma once

#include <QMainWindow>

namespace quillon {

class HomePage;

// The application's only window: titled "Quillon", at least 992 x 788, holding the home
// page. Minimising and closing go through the WindowManager's listeners first; a close the
// listeners did not turn into hiding (into the tray) then closes the window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 992;
    static constexpr int kMinimumHeight = 788;

    // When to decode and hand the application icon (every size up to 512) to the window
    // system: at once, or only after the first frame, so the start does not wait for it.
    enum class IconTiming { Now, AfterFirstFrame };
    explicit MainWindow(QWidget *parent = nullptr, IconTiming iconTiming = IconTiming::Now);
    ~MainWindow() override;

    // Builds the home page as the window's content.
    HomePage *setUpHomePage();
    HomePage *homePage() const { return m_homePage; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    HomePage *m_homePage = nullptr;
    bool m_closeConfirmed = false;
    bool m_closing = false;
};

} // namespace quillon
