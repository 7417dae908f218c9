#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QApplication;

namespace quillon {

class AppLifecycleService;
class MainWindow;
class MyApp;
class QuitSignals;
class ThemeController;
class TranslationController;
class UpdateService;

// The application's start-up after the single-instance check, in its fixed order: the
// language, the theme, the lifecycle observer, the update service, the services the shell
// drives, then the window and the application view. main() runs it; the start-up test boots
// it the same way.
class AppStartup {
public:
    explicit AppStartup(QApplication &app);
    ~AppStartup();

    // Brings everything up and shows the window.
    void start();

    // The quit's last word with the native host (the shell's finishProxyCalls): no new call
    // reaches it from now on, the calls under way end within `limit`, and the sharing servers
    // it runs stop.
    static QCoro::Task<void> finishNativeCalls(std::chrono::milliseconds limit);

    MainWindow *window() const { return m_window.get(); }
    MyApp *view() const { return m_view.get(); }
    TranslationController *translations() const;
    ThemeController *theme() const;
    AppLifecycleService *lifecycle() const;
    UpdateService *updates() const;

private:
    QApplication &m_app;
    QPointer<TranslationController> m_translations;
    QPointer<ThemeController> m_theme;
    QPointer<AppLifecycleService> m_lifecycle;
    QPointer<UpdateService> m_updates;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MyApp> m_view;
};

} // namespace quillon
