// The quit signals in a child process of this program: the first of SIGTERM, SIGINT and
// SIGHUP reaches the event loop as a call with its number (nothing else happens in the
// handler); every later one, during that quit, is absorbed and logged once, and the quit
// goes on as it began. A quit that stops making progress is ended by the quit watch, with a
// line that says so.

#include "core/platform/quit_watch.h"
#include "shell/startup/quit_signals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

using namespace quillon;

namespace {

// The child. "wait": reports the signal that reached its event loop, then finishes the quit
// (exit code 0) only when its standard input says "finish", as an app whose quit is still
// waiting for its exit calls. "stall": its quit never moves on. "steps": its quit takes
// longer than the watch's limit, but moves on all the time.
int child(int argc, char **argv, const QByteArray &how)
{
    QuitWatch::Watchdog watch(how == "wait" ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(2000));
    QCoreApplication app(argc, argv);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0 || std::strncmp(line, "finish", 6) == 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
        }
    });
    int steps = 0;
    QTimer stepping;
    QObject::connect(&stepping, &QTimer::timeout, &app, [&steps, &stepping] {
        QuitWatch::progress();
        if (++steps == 300) {
            stepping.stop();
            QCoreApplication::exit(0);
        }
    });
    QuitSignals quitSignals([&how, &stepping](int number) {
        std::printf("quit %d\n", number);
        std::fflush(stdout);
        if (how == "steps")
            stepping.start(10); // 3 s in all, against a limit of 2 s without progress
    });
    std::printf(quitSignals.isInstalled() ? "ready\n" : "not installed\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void laterSignalsAreAbsorbed_data();
    void laterSignalsAreAbsorbed();
    void aStalledQuitLeavesWithALogLine();
    void aQuitThatMovesOnIsNotCut();

private:
    // Starts the child and waits for it to be ready.
    bool startChild(QProcess &process, const char *how);
};

bool TestQuitSignals::startChild(QProcess &process, const char *how)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(how)});
    if (!process.waitForStarted())
        return false;
    return QTest::qWaitFor([&] { return process.canReadLine() || process.state() != QProcess::Running; }, 20000)
           && process.readLine() == "ready\n";
}

void TestQuitSignals::laterSignalsAreAbsorbed_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // together: the second follows the first after 1 ms, before the event loop has read either.
    QTest::addColumn<bool>("together");
    QTest::newRow("TERM then TERM") << SIGTERM << SIGTERM << false;
    QTest::newRow("INT then TERM") << SIGINT << SIGTERM << false;
    QTest::newRow("HUP then INT") << SIGHUP << SIGINT << false;
    QTest::newRow("two TERMs 1 ms apart") << SIGTERM << SIGTERM << true;
}

void TestQuitSignals::laterSignalsAreAbsorbed()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, together);
    QProcess process;
    QVERIFY(startChild(process, "wait"));
    QByteArray out;
    const auto said = [&](const QByteArray &text) {
        out += process.readAll();
        return out.contains(text);
    };
    const pid_t pid = pid_t(process.processId());

    QCOMPARE(::kill(pid, first), 0);
    if (together) {
        // Sent before the child has taken the first, the kernel may merge the two into one.
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
        QCOMPARE(::kill(pid, second), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(said("quit " + QByteArray::number(first) + '\n'), 20000);
    if (!together)
        QCOMPARE(::kill(pid, second), 0);
    // More of them are absorbed too, and logged once in all.
    QCOMPARE(::kill(pid, second), 0);
    QCOMPARE(::kill(pid, SIGHUP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(said("during the quit: absorbed"), 20000);
    QCOMPARE(process.state(), QProcess::Running);

    // The quit then finishes as it would have.
    process.write("finish\n");
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
    out += process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, out.constData());
    int quits = 0;
    for (const QByteArray &line : out.split('\n'))
        quits += line.startsWith("quit ") ? 1 : 0;
    QCOMPARE(quits, 1);
    QCOMPARE(out.count("during the quit: absorbed"), 1);
}

void TestQuitSignals::aStalledQuitLeavesWithALogLine()
{
    QProcess process;
    QVERIFY(startChild(process, "stall"));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 60000);
    const QByteArray out = process.readAll();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), QuitWatch::kStalledExitCode);
    QVERIFY2(out.contains("the quit made no progress for 2 s; leaving without finishing it"), out.constData());
}

void TestQuitSignals::aQuitThatMovesOnIsNotCut()
{
    QProcess process;
    QVERIFY(startChild(process, "steps"));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 60000);
    const QByteArray out = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, out.constData());
    QVERIFY2(!out.contains("no progress"), out.constData());
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, QByteArray(argv[2]));
    QCoreApplication app(argc, argv);
    TestQuitSignals test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_quit_signals.moc"
