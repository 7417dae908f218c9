#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>

namespace quillon {

class MainWindow;
class ThemeController;

// The application view: draws the window with the theme of the ThemeController, puts the
// home page in it and shows it; once the first frame is up it brings up the account
// (ShellHooks::initializeAccount) and then starts the local DNS choice without waiting.
class MyApp : public QObject {
    Q_OBJECT

public:
    MyApp(MainWindow *window, ThemeController *theme, QObject *parent = nullptr);

    void run();

    QCoro::Task<void> _initializeApp();

Q_SIGNALS:
    // The work after the first frame has finished.
    void appInitialized();

private:
    QPointer<MainWindow> m_window;
    QPointer<ThemeController> m_theme;
};

} // namespace quillon
