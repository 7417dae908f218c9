#pragma once

// Journeys through the running app: the real start-up (main()'s own, AppMain) in a child process on the test's display, with a
// throwaway home and every remote address at a loopback fake, driven only through what a
// user touches: rail buttons, the real (non-native) file dialogs, keys and clicks on real
// widgets found by object name, text or accessible name. No chooser is injected and no
// state is called; a journey ends on what the user would check (a file, bytes, a row).
//
// A journey program is one QtTest class ending in QUILLON_JOURNEY_MAIN(Class):
//   - each private test slot runs in a launch of its own of the app, in declaration order;
//     a slot with a `_data()` table runs in one launch per row, in the table's order; all
//     launches of the program share one home (settings folder, notebooks, files), so a
//     slot can find what the one before it left;
//   - inside a launch the slot uses QVERIFY/QTRY_* as usual, with the helpers below;
//   - when the slot returns, the app is asked to quit the way the tray's Quit does (a slot
//     may leave earlier itself, e.g. with closeWindow()); the launch must end with exit code
//     0, so under the sanitizers a leak or a crash fails the journey;
//   - an optional `static QJsonObject settings()` of the class adds settings (as the file
//     holds them, see setting()) to the file written before the first launch; it runs in
//     the parent process, which also runs the fakes;
//   - an optional `static QStringList launchWrapper(const QString &launch)` names a command
//     that the launch ("slot" or "slot:row") runs under, as a user's wrapper would run the app
//     (such as GNU timeout); empty for none.
// Files of the journey's own go below home(), which the program removes at its end.

#include "core/appearance/translation_controller.h"
#include "core/platform/thread_warnings.h"
#include "fakes/fake_config_host.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_main.h"
#include "shell/child_app_home.h"
#include "shell/home/first_frame.h"
#include "shell/startup/app_main.h"
#include "shell/startup/app_startup.h"
#include "shell/window_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include <unistd.h>

namespace quillon::journeys {

// One setting as the settings file holds it ("string", "int", "bool", "stringList"...).
inline QJsonObject setting(const QString &type, const QJsonValue &value)
{
    return testing::ChildAppHome::typed(type, value);
}

// The home of every launch of this program (HOME, and the XDG folders below it).
inline QString home()
{
    return QDir::homePath();
}

// The translation the user sees for a key, in the app's current language.
inline QString text(const char *key)
{
    return trKey(QString::fromLatin1(key));
}

// The main window, once it is shown.
inline QWidget *window()
{
    QWidget *w = WindowManager::instance().window();
    return w && w->isVisible() ? w : nullptr;
}

// The first shown widget of type W (in the main window or any other top-level window,
// dialogs included) that `matches`, waiting up to `ms` for it; null when none came.
template <class W = QWidget>
W *waitFor(const std::function<bool(W *)> &matches, int ms = 10000)
{
    W *found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            QList<W *> all = top->findChildren<W *>();
            if (auto *self = qobject_cast<W *>(top))
                all.prepend(self);
            for (W *widget : all) {
                if (widget->isVisible() && matches(widget)) {
                    found = widget;
                    return true;
                }
            }
        }
        return false;
    }, ms);
    return found;
}

// A shown widget with this object name.
template <class W = QWidget>
W *named(const QString &objectName, int ms = 10000)
{
    return waitFor<W>([&](W *w) { return w->objectName() == objectName; }, ms);
}

// A shown button whose text (without "&"), tooltip or accessible name is `label`.
inline QAbstractButton *button(const QString &label, int ms = 10000)
{
    return waitFor<QAbstractButton>([&](QAbstractButton *b) {
        return QString(b->text()).remove(QLatin1Char('&')) == label || b->toolTip() == label
               || b->accessibleName() == label;
    }, ms);
}

// A left click in the middle of the widget; false when there is none or it is disabled.
inline bool click(QWidget *widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

// The rail button of a page ("file_shredder", "lan_sharing", "text_storage", ...).
inline bool clickRail(const QString &id)
{
    return click(named(QStringLiteral("rail_") + id));
}

// The open file dialog among the main window's children.
inline QFileDialog *fileDialog(int ms = 10000)
{
    QFileDialog *found = nullptr;
    (void)QTest::qWaitFor([&] {
        if (QWidget *w = WindowManager::instance().window()) {
            for (QFileDialog *dialog : w->findChildren<QFileDialog *>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
        }
        return found != nullptr;
    }, ms);
    return found;
}

// Types the path into the dialog's file-name field and presses its accept button ("Open",
// "Choose"); false when the field or the button is missing or disabled.
inline bool choosePath(QFileDialog *dialog, const QString &path)
{
    if (!dialog)
        return false;
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!field || !buttons)
        return false;
    // The field must hold the focus: while it does not, the dialog rewrites it with the
    // name of what its list has selected. A click into it, as a user's; a desktop without
    // a window manager may need the window activated as well.
    click(field);
    if (!QTest::qWaitForWindowActive(dialog, 2000)) {
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog, 3000))
            return false;
    }
    field->setFocus(Qt::MouseFocusReason);
    if (!QTest::qWaitFor([&] { return field->hasFocus(); }, 2000))
        return false;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, path);
    // The field's completion list pops up once the folder has been read, a moment after the
    // typing; Escape closes it, as a user's does, before the button is pressed.
    QTest::qWait(300);
    for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i) {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTest::qWait(50);
    }
    QAbstractButton *accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                             : QDialogButtonBox::Open);
    return click(accept);
}

// Presses the dialog's Cancel button.
inline bool cancel(QFileDialog *dialog)
{
    auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")) : nullptr;
    return buttons && click(buttons->button(QDialogButtonBox::Cancel));
}

// Opens the button's menu with a click and clicks its item with this text (without "&");
// false when the menu or the item did not show.
inline bool chooseFromMenu(QAbstractButton *opener, const QString &item)
{
    bool picked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (QString(action->text()).remove(QLatin1Char('&')) == item) {
                poll.stop();
                picked = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
    });
    poll.start(20);
    // A menu button runs its menu in an event loop of its own: the poll picks the item there.
    if (!click(opener))
        return false;
    return QTest::qWaitFor([&] { return picked; }, 5000);
}

// Closes the main window the way its title bar's close button does (the app then quits,
// unless it hides into a tray).
inline void closeWindow()
{
    if (QWidget *w = WindowManager::instance().window())
        w->close();
}

// The ways a session's end reaches the app while it runs, by the name of a table row:
// "SIGTERM" (a log-out), "SIGINT" (Ctrl+C in a terminal), "twoSIGTERMs" (a second one 1 ms
// after the first, as a supervisor that signals a process and then its group sends them),
// "timeout" (the app runs under GNU timeout, see timeoutWrapper(), whose time is now up: it
// signals the app and then the app's group). Sends them; the app then leaves on its own.
inline bool endTheSession(const QString &how)
{
    if (how == QLatin1String("timeout")) {
        QFile parent(QStringLiteral("/proc/%1/comm").arg(::getppid()));
        if (!parent.open(QIODevice::ReadOnly) || parent.readAll().trimmed() != "timeout") {
            qWarning("the launch does not run under GNU timeout");
            return false;
        }
        // What its alarm does when the time is up.
        return ::kill(::getppid(), SIGALRM) == 0;
    }
    if (how == QLatin1String("twoSIGTERMs")) {
        if (::kill(::getpid(), SIGTERM) != 0)
            return false;
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
        return ::kill(::getpid(), SIGTERM) == 0;
    }
    return ::kill(::getpid(), how == QLatin1String("SIGINT") ? SIGINT : SIGTERM) == 0;
}

// The journey's launchWrapper() for rows named "timeout": GNU timeout around the app, with
// time enough (the row ends that time itself) and the app's exit status as its own.
inline QStringList timeoutWrapper(const QString &launch)
{
    if (launch.endsWith(QLatin1String(":timeout")))
        return {QStringLiteral("timeout"), QStringLiteral("-s"), QStringLiteral("TERM"),
                QStringLiteral("--preserve-status"), QStringLiteral("600")};
    return {};
}

namespace detail {

inline void say(const QByteArray &line)
{
    std::fprintf(stderr, "journey: %s\n", line.constData());
    std::fflush(stderr);
}

inline QStringList slotsOf(const QMetaObject &meta)
{
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
                || method.parameterCount() != 0 || name.endsWith("_data") || name == "initTestCase"
                || name == "cleanupTestCase" || name == "init" || name == "cleanup") {
            continue;
        }
        names << QString::fromLatin1(name);
    }
    return names;
}

// The launches of a slot: "slot" alone, or "slot:row" for each row of its `_data()` table,
// as the journey program itself lists them (QtTest's -datatags, in a child without the
// app). Empty when the rows could not be listed.
inline QStringList launchesOf(const QMetaObject &meta, const QString &slot, const QProcessEnvironment &env)
{
    if (meta.indexOfMethod(QByteArray(slot.toLatin1() + "_data()").constData()) < 0)
        return {slot};
    QProcess lister;
    lister.setProcessEnvironment(env);
    lister.setProcessChannelMode(QProcess::SeparateChannels);
    lister.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rows")});
    if (!lister.waitForFinished(60000) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0)
        return {};
    // Lines "Class slot row"; rows are single words here.
    QStringList launches;
    const QString prefix = QString::fromLatin1(meta.className()) + QLatin1Char(' ') + slot + QLatin1Char(' ');
    for (const QString &line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            launches << slot + QLatin1Char(':') + line.mid(prefix.size()).trimmed();
    }
    return launches;
}

// Child: main()'s start-up (AppMain, as the app's main() runs it), then the one slot, then the
// app's own quit. The journey object is made once the application object exists: nothing of
// Qt's may be made before it.
template <class Journey>
int launch(int argc, char **argv, const QString &slot)
{
    int result = 0;
    bool ran = false;
    std::unique_ptr<Journey> journey;
    const int code = AppMain::run(argc, argv, [&](QApplication &app, AppStartup &) {
        ran = true;
        journey = std::make_unique<Journey>();
        QTimer::singleShot(0, &app, [&] {
            // Without QtTest's crash handler: it would take SIGTERM, SIGINT and SIGHUP from the
            // app's own handling, as main() has it (a crash still fails the launch).
            result = testing::runTests(journey.get(), QStringList{QString::fromLocal8Bit(argv[0]),
                                                                  QStringLiteral("-nocrashhandler"), slot});
            // The start-up's work after the first frame (the legacy-account check through the
            // native channel) has begun before the app leaves, as it has by the time a user
            // quits: a slot can end before a busy machine draws that frame, and the work would
            // then start during the quit and still wait when the event loop ends.
            if (!FirstFrame::instance().isDrawn())
                (void)QTest::qWaitFor([] { return FirstFrame::instance().isDrawn(); }, 10000);
            // Leaving as the tray's Quit does: the app finishes its exit calls, then its
            // event loop ends.
            QCoreApplication::quit();
        });
    });
    if (!ran) {
        say("the app did not start as the first copy");
        return 3;
    }
    return result != 0 ? result : code;
}

// Parent: the fakes, the home, and one child per slot.
inline int run(int argc, char **argv, const QMetaObject &meta, const std::function<QJsonObject()> &extraSettings,
               const std::function<QStringList(const QString &)> &wrapperFor)
{
    QCoreApplication app(argc, argv);
    const QJsonObject extra = extraSettings();
    fakes::FakeConfigHost config;
    fakes::FakeHttpServer elsewhere; // every other remote address: answered 404
    if (!config.listen() || !elsewhere.listen()) {
        say("the fakes could not listen");
        return 1;
    }
    config.setConfig(fakes::FakeConfigHost::config({fakes::FakeConfigHost::entry("modelsVersion", 1),
                                                    fakes::FakeConfigHost::entry("lastVersion", QStringLiteral(QUILLON_VERSION)),
                                                    fakes::FakeConfigHost::entry("miniVersion", "0.0.1")}));
    config.setModels(fakes::FakeConfigHost::models(QJsonArray{QJsonObject{{"id", "GPT-4o"}, {"provider", "relay"}}}));
    QJsonObject settings = testing::ChildAppHome::loopbackRemotes(elsewhere.url().toString(QUrl::StripTrailingSlash));
    settings.insert(QStringLiteral("defaultConfigBaseUrl"), setting("string", config.baseUrl()));
    settings.insert(QStringLiteral("backupConfigBaseUrl"), setting("string", config.baseUrl()));
    // Before the configuration arrives, the update check finds this version current.
    settings.insert(QStringLiteral("lastVersion"), setting("string", QStringLiteral(QUILLON_VERSION)));
    settings.insert(QStringLiteral("miniVersion"), setting("string", QStringLiteral("0.0.1")));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        settings.insert(it.key(), it.value());
    testing::ChildAppHome childHome;
    if (!childHome.prepare(settings)) {
        say("the home could not be made");
        return 1;
    }
    QProcessEnvironment env = childHome.environment();
    // No session bus: nothing of the desktop this runs on is reached.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // A Qt threading warning in the app ends the launch as failed, with its text.
    env.insert(QString::fromLatin1(ThreadWarnings::kStrictVariable), QStringLiteral("1"));
    QStringList launches;
    for (const QString &slot : slotsOf(meta)) {
        const QStringList rows = launchesOf(meta, slot, env);
        if (rows.isEmpty()) {
            say("the rows of " + slot.toLatin1() + " could not be listed");
            return 1;
        }
        launches << rows;
    }
    for (const QString &slot : std::as_const(launches)) {
        say("launch for " + slot.toLatin1());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer limit;
        limit.setSingleShot(true);
        // A program of long rounds (a benchmark) may allow its launch more.
        const int seconds = qEnvironmentVariableIntValue("QUILLON_JOURNEY_LIMIT_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("QUILLON_JOURNEY_LIMIT_SECONDS")
                                : 120;
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            say("the launch did not end within " + QByteArray::number(seconds) + " s");
            child.kill();
        });
        QStringList command = wrapperFor(slot);
        command << QCoreApplication::applicationFilePath() << QStringLiteral("--launch") << slot;
        child.start(command.takeFirst(), command);
        limit.start(seconds * 1000);
        if (child.state() != QProcess::NotRunning)
            loop.exec();
        child.waitForFinished(5000);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            say("launch for " + slot.toLatin1() + " failed: exit status " + QByteArray::number(int(child.exitStatus()))
                + ", code " + QByteArray::number(child.exitCode()));
            return 1;
        }
    }
    say("every launch passed");
    return 0;
}

template <class T>
QJsonObject extraSettings()
{
    if constexpr (requires { T::settings(); })
        return T::settings();
    else
        return {};
}

template <class T>
QStringList wrapperFor(const QString &launch)
{
    if constexpr (requires { T::launchWrapper(launch); })
        return T::launchWrapper(launch);
    else
        return {};
}

} // namespace detail

template <class Journey>
int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--launch") == 0)
        return detail::launch<Journey>(argc, argv, QString::fromLatin1(argv[2]));
    if (argc >= 2 && std::strcmp(argv[1], "--rows") == 0) {
        QCoreApplication app(argc, argv);
        Journey journey;
        return testing::runTests(&journey, QStringList{QString::fromLocal8Bit(argv[0]), QStringLiteral("-datatags")});
    }
    return detail::run(argc, argv, Journey::staticMetaObject, &detail::extraSettings<Journey>,
                       &detail::wrapperFor<Journey>);
}

} // namespace quillon::journeys

#define QUILLON_JOURNEY_MAIN(Class)                                                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        return quillon::journeys::main<Class>(argc, argv);                                                             \
    }
