// Qt's thread-affinity warnings fail a test program: each slot below that provokes one runs
// in a child of this program (a launch of the same test program, with that slot only) and
// must fail it with the warning's text; so must the app under QUILLON_STRICT_THREADS=1.

#include "core/platform/thread_warnings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <thread>

using namespace quillon;

namespace {

const char *const kProvoke = "QUILLON_TEST_PROVOKE";

// A real fault, warned on the other thread: a timer of this thread started from another one.
void startATimerFromAnotherThread()
{
    QTimer timer;
    std::thread([&timer] { timer.start(1000); }).join();
}

// A real fault, warned on this thread: an object of another thread given a parent here.
void adoptAnObjectOfAnotherThread()
{
    QObject parent;
    QObject *stranger = nullptr;
    std::thread([&stranger] { stranger = new QObject; }).join();
    stranger->setParent(&parent);
    delete stranger;
}

} // namespace

class TestThreadWarnings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aThreadWarningFailsTheProgram_data();
    void aThreadWarningFailsTheProgram();
    void otherWarningsPass();

    // Run only in the child.
    void provoked();
};

void TestThreadWarnings::aThreadWarningFailsTheProgram_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode"); // -1: any failure
    QTest::newRow("in a test function") << QStringLiteral("test") << -1;
    QTest::newRow("from a thread of its own") << QStringLiteral("thread") << -1;
    QTest::newRow("the app, strict") << QStringLiteral("strict") << ThreadWarnings::kExitCode;
}

void TestThreadWarnings::aThreadWarningFailsTheProgram()
{
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kProvoke), how);
    env.insert(QString::fromLatin1(ThreadWarnings::kStrictVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("provoked")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    if (exitCode >= 0)
        QCOMPARE(child.exitCode(), exitCode);
    else
        QVERIFY2(child.exitCode() != 0, out.constData());
    QVERIFY2(out.contains(how == QLatin1String("test") ? "new parent is in a different thread"
                                                       : "Timers cannot be started from another thread"),
             out.constData());
    QVERIFY2(out.contains(how == QLatin1String("strict") ? "Qt threading fault" : "Qt threading warning"), out.constData());
}

void TestThreadWarnings::otherWarningsPass()
{
    qWarning("an ordinary warning");
    QVERIFY(!ThreadWarnings::isThreadWarning(QStringLiteral("an ordinary warning")));
    QVERIFY(ThreadWarnings::isThreadWarning(
        QStringLiteral("QObject::killTimer: Timers cannot be stopped from another thread")));
}

void TestThreadWarnings::provoked()
{
    const QByteArray how = qgetenv(kProvoke);
    if (how.isEmpty())
        QSKIP("runs in the child only");
    if (how == "test") {
        adoptAnObjectOfAnotherThread();
    } else if (how == "thread") {
        startATimerFromAnotherThread();
    } else if (how == "strict") {
        // The app's handler under the tests' own: it ends the process with the text.
        QVERIFY(ThreadWarnings::installStrictWhenAsked());
        startATimerFromAnotherThread();
        QFAIL("the strict handler let the warning pass");
    }
}

QTEST_GUILESS_MAIN(TestThreadWarnings)
#include "tst_thread_warnings.moc"
