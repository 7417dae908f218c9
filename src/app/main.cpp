#include "core/single_instance.h"
#include "shell/app_startup.h"
#include "shell/main_window.h"
#include "shell/window_manager.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>

using namespace quillon;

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    // One copy per settings folder. A second launch asks the first to show its window and
    // leaves before it reads or writes any setting.
    SingleInstance instance;
    const SingleInstance::Role role = instance.acquire();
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
    grabWindowWhenAsked(startup.window());
    return app.exec();
}
