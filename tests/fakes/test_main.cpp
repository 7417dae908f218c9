#include "fakes/test_main.h"

#include "core/platform/thread_warnings.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <thread>

namespace quillon::testing {

namespace {

// Two handlers, so that neither forwards to itself: the one under QtTest's own (in force
// before and after the tests run) and the one over it (while they run).
std::atomic<QtMessageHandler> g_belowTestLog{nullptr};
std::atomic<QtMessageHandler> g_aboveTestLog{nullptr};
std::atomic<bool> g_watching{false};
std::thread::id g_mainThread;

QMutex g_faultsMutex;
QStringList g_faults; // warnings no test function could be failed for

void fault(const QMessageLogContext &context, const QString &message, bool inTestRun)
{
    const QByteArray text = QByteArrayLiteral("Qt threading warning: ") + message.toLocal8Bit();
    if (inTestRun && std::this_thread::get_id() == g_mainThread && QTest::currentTestFunction()) {
        QTest::qFail(text.constData(), context.file ? context.file : __FILE__, context.file ? context.line : __LINE__);
        return;
    }
    {
        const QMutexLocker lock(&g_faultsMutex);
        g_faults << message;
    }
    std::fprintf(stderr, "FAIL!  : %s\n", text.constData());
    std::fflush(stderr);
}

void belowTestLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const QtMessageHandler next = g_belowTestLog.load())
        next(type, context, message);
    if (ThreadWarnings::isThreadWarning(message))
        fault(context, message, false);
}

void aboveTestLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Shown as QtTest shows any warning, then made a failure.
    if (const QtMessageHandler next = g_aboveTestLog.load())
        next(type, context, message);
    if (ThreadWarnings::isThreadWarning(message))
        fault(context, message, true);
}

int faultsOutsideTests()
{
    const QMutexLocker lock(&g_faultsMutex);
    for (const QString &message : std::as_const(g_faults))
        std::fprintf(stderr, "FAIL!  : the program logged a Qt threading warning: %s\n", qPrintable(message));
    std::fflush(stderr);
    return int(g_faults.size());
}

} // namespace

void watchThreadWarnings()
{
    if (g_watching.exchange(true))
        return;
    g_mainThread = std::this_thread::get_id();
    g_belowTestLog.store(qInstallMessageHandler(&belowTestLog));
}

int runTests(QObject *testObject, int argc, char **argv)
{
    watchThreadWarnings();
    QTest::qInit(testObject, argc, argv);
    g_aboveTestLog.store(qInstallMessageHandler(&aboveTestLog));
    int failed = QTest::qRun();
    qInstallMessageHandler(g_aboveTestLog.load());
    QTest::qCleanup();
    if (faultsOutsideTests() > 0 && failed == 0)
        failed = 1;
    return failed;
}

int runTests(QObject *testObject, const QStringList &arguments)
{
    // As QTest::qExec does with a list.
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes << argument.toLocal8Bit();
    QList<char *> argv;
    for (QByteArray &argument : bytes)
        argv << argument.data();
    argv << nullptr;
    return runTests(testObject, int(bytes.size()), argv.data());
}

} // namespace quillon::testing
