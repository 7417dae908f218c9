#include "shell/startup/app_main.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/quit_watch.h"
#include "core/platform/single_instance.h"
#include "core/platform/thread_warnings.h"
#include "shell/home/first_frame.h"
#include "shell/home/main_window.h"
#include "shell/startup/app_startup.h"
#include "shell/window_manager.h"

#include <QApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QThread>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <csignal>
#include <cstdio>

#include <future>
#include <thread>

namespace quillon {

namespace {

// For documentation and checks: QUILLON_SCREENSHOT=<file.png> saves a picture of the
// window once it has settled, then quits.
void grabWindowWhenAsked(QWidget *window)
{
    const QString path = qEnvironmentVariable("QUILLON_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    QTimer::singleShot(1500, window, [window, path] {
        if (!window->grab().save(path)) {
            qWarning().noquote() << "Could not save the screenshot to" << path;
        }
        QCoreApplication::quit();
    });
}

// Fontconfig reads its configuration and its font caches once per process, and Qt then lists
// the installed fonts: milliseconds that would fall on the window's thread at the first text
// it lays out. Fontconfig's part runs on a thread of its own from the very start, beside the
// application object's set-up (it is plain C: nothing of Qt's is made before that object);
// Qt's list needs that object, so the thread waits for it and fills the list while the
// window's thread takes the lock and reads the settings. Fontconfig sets itself up once even
// when two threads ask at the same time, and Qt fills its list under a lock, so at worst the
// window's thread waits for the rest of the list.
class EarlyFonts {
public:
    EarlyFonts()
        : m_thread([this] {
            FcInit();
            if (m_ready.get())
                QFontDatabase::families();
        })
    {
    }
    ~EarlyFonts() { answer(false); }
    EarlyFonts(const EarlyFonts &) = delete;
    EarlyFonts &operator=(const EarlyFonts &) = delete;

    // The application object exists: Qt's part may run. The caller keeps the thread so that
    // it is joined before the application object goes.
    [[nodiscard]] std::jthread applicationExists()
    {
        answer(true);
        return std::move(m_thread);
    }

private:
    void answer(bool exists)
    {
        if (!m_answered) {
            m_answered = true;
            m_application.set_value(exists);
        }
    }

    std::promise<bool> m_application;
    std::future<bool> m_ready = m_application.get_future();
    bool m_answered = false;
    std::jthread m_thread; // last: joined (unless handed out) before the promise goes
};

} // namespace

int AppMain::run(int argc, char **argv, const Started &started)
{
    // A write into a pipe or socket whose reader has gone fails with EPIPE instead of
    // ending the app. Set before the first thread starts, so that every thread has it.
    std::signal(SIGPIPE, SIG_IGN);
    ThreadWarnings::installStrictWhenAsked();
    // Armed by the first step of a quit; leaves if the quit then stops making progress.
    QuitWatch::Watchdog quitWatch;
    const std::jthread texts = TranslationController::readAheadInBackground();
    EarlyFonts fonts;
    QApplication app(argc, argv);
    // Qt takes the thread that made the first QObject for its main thread. Unless that was
    // this one, the window would run on a thread Qt does not take for its own: its events,
    // timers and paints then go astray.
    if (app.thread() != QThread::currentThread() || !ThreadWarnings::isQtsMainThread()) {
        qCritical().noquote() << "The application object is not on Qt's main thread (something of Qt's was made"
                                 " on another thread before it); leaving";
        std::fflush(stderr);
        // Nothing has been read or written yet; the threads started above are no concern.
        std::_Exit(kWrongMainThread);
    }
    const std::jthread fontList = fonts.applicationExists();
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    // One copy per settings folder. A second launch asks the first to show its window and
    // leaves before it reads or writes any setting. This copy answers such launches only once
    // its first frame is up (they retry for a few seconds): the window comes first.
    SingleInstance instance;
    const SingleInstance::Role role = instance.acquire(SingleInstance::Listening::Later);
    if (role == SingleInstance::Role::Unavailable) {
        // Running without the lock could put a second copy on the same settings.
        qCritical().noquote() << instance.errorString();
        return 1;
    }
    if (role == SingleInstance::Role::Secondary) {
        QTimer::singleShot(0, &app, [&instance] {
            [](SingleInstance *instance) -> QCoro::Task<void> {
                if (!co_await instance->requestRaise()) {
                    qWarning().noquote() << "Quillon is already running, but did not answer";
                }
                QCoreApplication::exit(0);
            }(&instance);
        });
        return app.exec();
    }
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [] { WindowManager::instance().show(); });

    AppStartup startup(app);
    startup.start();
    FirstFrame::instance().run([&instance] { instance.listen(); });
    grabWindowWhenAsked(startup.window());
    if (started)
        started(app, startup);
    const int code = app.exec();
    QuitWatch::progress();
    return code;
}

} // namespace quillon
