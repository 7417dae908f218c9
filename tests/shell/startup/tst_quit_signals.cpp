// The quit signals in a child process of this program: the first of SIGTERM, SIGINT and
// SIGHUP reaches the event loop as a call with its number (nothing else happens in the
// handler); while that quit is still under way, a second signal ends the process at once.

#include "shell/startup/quit_signals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace quillon;

namespace {

// The child: reports the signal that reached its event loop and then never quits, as an
// app whose quit is still waiting for its exit calls.
int child(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuitSignals quitSignals([](int number) {
        std::printf("quit %d\n", number);
        std::fflush(stdout);
    });
    std::printf(quitSignals.isInstalled() ? "ready\n" : "not installed\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondSignalEndsTheQuitAtOnce_data();
    void secondSignalEndsTheQuitAtOnce();
};

void TestQuitSignals::secondSignalEndsTheQuitAtOnce_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("TERM then TERM") << SIGTERM << SIGTERM;
    QTest::newRow("INT then TERM") << SIGINT << SIGTERM;
    QTest::newRow("HUP then INT") << SIGHUP << SIGINT;
}

void TestQuitSignals::secondSignalEndsTheQuitAtOnce()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    const auto said = [&](const QByteArray &line) {
        out += process.readAllStandardOutput();
        return out.contains(line + '\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(said("ready"), 20000);

    QCOMPARE(::kill(pid_t(process.processId()), first), 0);
    QTRY_VERIFY_WITH_TIMEOUT(said("quit " + QByteArray::number(first)), 20000);
    QCOMPARE(process.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(process.processId()), second), 0);
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // Nothing but the first signal reached the event loop.
    out += process.readAllStandardOutput();
    QCOMPARE(out.count("quit "), 1);
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    TestQuitSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_signals.moc"
