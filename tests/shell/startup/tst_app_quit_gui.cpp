// Needs a real display (xvfb): every way out of the application, on a desktop with a
// classic system tray. The real application object boots in a child process with every
// remote address on a loopback server that knows nothing (so the start-up waits for the
// network for ever), shows its tray icon in the fake tray host of this process, and leaves
// one way or another; each way must end the process cleanly with exit code 0.

#include "core/account/auth_service.h"
#include "core/platform/single_instance.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/fake_xembed_tray_host.h"
#include "shell/child_app_home.h"
#include "shell/home/home_page.h"
#include "shell/home/home_page_state.h"
#include "shell/home/main_window.h"
#include "shell/startup/app_startup.h"
#include "shell/tray/system_tray_service.h"
#include "shell/tray/tray_backend.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace quillon;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QWidget *shownWidget(const QString &name)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void triggerTrayItem(QtTrayBackend &backend, const QString &key)
{
    for (QAction *action : backend.menu()->actions()) {
        if (action->objectName() == key)
            action->trigger();
    }
}

void clickFirstButton(QWidget *dialog, const QString &name = {})
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if ((name.isEmpty() || button->objectName() == name) && button->isVisible()) {
            button->click();
            return;
        }
    }
}

// Child mode: main()'s start-up, then leaves the way argv[2] names once the tray icon
// and the window are up.
int bootAndLeave(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    const QString way = QString::fromLatin1(argv[2]);
    SingleInstance instance;
    if (instance.acquire() != SingleInstance::Role::Primary) {
        say(QStringLiteral("not the first copy"));
        return 3;
    }
    int code = 0;
    {
        AppStartup startup(app);
        startup.start();
        enum class Step { Starting, Offered, Installing, Done } step = Step::Starting;
        QElapsedTimer settled;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            SystemTrayService &tray = SystemTrayService::instance();
            auto *backend = qobject_cast<QtTrayBackend *>(&tray.backend());
            QWidget *window = startup.window();
            if (!backend || !tray.isInitialized() || !backend->isShown() || !window || !window->isVisible())
                return;
            // Right after the window shows, while the start-up still waits for the account.
            if (step == Step::Starting && way == QLatin1String("quit-at-once")) {
                step = Step::Done;
                say(QStringLiteral("leaving"));
                triggerTrayItem(*backend, QStringLiteral("exit"));
                return;
            }
            // Once the start-up has settled: the account has been set up a moment ago (its
            // waiters poll for it) and only the network is awaited, which never answers.
            if (!AuthService::instance().isInitialized())
                return;
            if (!settled.isValid())
                settled.start();
            if (settled.elapsed() < 500)
                return;
            if (step == Step::Starting && way == QLatin1String("tray-quit")) {
                step = Step::Done;
                say(QStringLiteral("leaving"));
                triggerTrayItem(*backend, QStringLiteral("exit"));
            } else if (step == Step::Starting && way == QLatin1String("window-close")) {
                step = Step::Done;
                say(QStringLiteral("leaving"));
                window->close();
            } else if (step == Step::Starting) {
                QWidget *dialog = shownWidget(QStringLiteral("forcedUpdateDialog"));
                if (!dialog)
                    return;
                step = Step::Offered;
                // Only install or quit: the tray's page and proxy items change nothing.
                for (const char *key : {"parlavo", "zelkaserver", "toggle_proxy"})
                    triggerTrayItem(*backend, QString::fromLatin1(key));
                QTimer::singleShot(500, &app, [&way, &step, &startup, dialog = QPointer<QWidget>(dialog)] {
                    say(QStringLiteral("page with the forced update shown: %1")
                                .arg(startup.window()->homePage()->state()->pageIndex()));
                    say(QStringLiteral("leaving"));
                    if (!dialog)
                        return;
                    if (way == QLatin1String("forced-later")) {
                        step = Step::Done;
                        clickFirstButton(dialog, QStringLiteral("laterButton"));
                    } else {
                        step = Step::Installing;
                        clickFirstButton(dialog, QStringLiteral("updateNowButton"));
                    }
                });
            } else if (step == Step::Installing) {
                if (QWidget *error = shownWidget(QStringLiteral("updateErrorDialog"))) {
                    step = Step::Done;
                    clickFirstButton(error);
                }
            }
        });
        watch.start(50);
        code = app.exec();
        say(QStringLiteral("event loop ended"));
    }
    return code;
}

} // namespace

class TestAppQuitGui : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyWayOutEndsCleanly_data();
    void everyWayOutEndsCleanly();

private:
    fakes::FakeXEmbedTrayHost m_tray;
    fakes::FakeStatusNotifierWatcher m_watcher;
};

void TestAppQuitGui::initTestCase()
{
    QVERIFY2(m_tray.start(), qPrintable(m_tray.errorString()));
    QVERIFY2(m_watcher.start(), qPrintable(m_watcher.errorString()));
}

void TestAppQuitGui::everyWayOutEndsCleanly_data()
{
    // The classic tray of the display, or a StatusNotifierWatcher on the session bus.
    QTest::addColumn<bool>("notifierTray");
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("forced");
    for (const bool notifier : {false, true}) {
        const char *tray = notifier ? "notifier tray" : "classic tray";
        QTest::addRow("%s, tray quit", tray) << notifier << QStringLiteral("tray-quit") << false;
        QTest::addRow("%s, tray quit right after start", tray) << notifier << QStringLiteral("quit-at-once") << false;
        QTest::addRow("%s, window close", tray) << notifier << QStringLiteral("window-close") << false;
        QTest::addRow("%s, forced update, later", tray) << notifier << QStringLiteral("forced-later") << true;
        QTest::addRow("%s, forced update, failed install", tray) << notifier << QStringLiteral("forced-install") << true;
    }
}

void TestAppQuitGui::everyWayOutEndsCleanly()
{
    QFETCH(bool, notifierTray);
    QFETCH(QString, way);
    QFETCH(bool, forced);
    const auto typed = &testing::ChildAppHome::typed;
    // Every remote address: a loopback server that answers 404 to everything.
    fakes::FakeHttpServer nowhere;
    QVERIFY(nowhere.listen());
    const QString base = nowhere.url().toString(QUrl::StripTrailingSlash);
    QJsonObject settings = testing::ChildAppHome::loopbackRemotes(base);
    const QString version = forced ? QStringLiteral("999.0.0") : QStringLiteral(QUILLON_VERSION);
    settings.insert("lastVersion", typed("string", version));
    settings.insert("miniVersion", typed("string", forced ? version : QStringLiteral("0.0.1")));
    testing::ChildAppHome home;
    QVERIFY(home.prepare(settings));

    QProcess child;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without a session bus the icon goes to the classic tray of this display.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (notifierTray)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_watcher.address());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int dockedBefore = int(m_tray.dockedWindows().size());
    const int itemsBefore = int(m_watcher.registeredItems().size());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--boot-and-leave"), way});
    QVERIFY(child.waitForStarted(30000));
    QByteArray out;
    connect(&child, &QProcess::readyReadStandardOutput, this, [&] { out += child.readAllStandardOutput(); });
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
    out += child.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    out += "exit status " + QByteArray::number(int(child.exitStatus())) + ", code " + QByteArray::number(child.exitCode());

    // The icon was really in the tray, and the way out was taken.
    if (notifierTray)
        QVERIFY(int(m_watcher.registeredItems().size()) > itemsBefore);
    else
        QVERIFY(int(m_tray.dockedWindows().size()) > dockedBefore);
    QVERIFY2(lines.contains("leaving"), out.constData());
    if (forced)
        QVERIFY2(lines.contains("page with the forced update shown: 0"), out.constData());
    QVERIFY2(lines.contains("event loop ended"), out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--boot-and-leave") == 0)
        return bootAndLeave(argc, argv);
    QCoreApplication app(argc, argv);
    TestAppQuitGui test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_app_quit_gui.moc"
