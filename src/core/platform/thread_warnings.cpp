#include "core/platform/thread_warnings.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quillon::ThreadWarnings {

namespace {

std::atomic<QtMessageHandler> g_previous{nullptr};

void strictHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QtMessageHandler previous = g_previous.load();
    if (!isThreadWarning(message)) {
        if (previous)
            previous(type, context, message);
        return;
    }
    const QString line = QStringLiteral("Qt threading fault, leaving: ") + message;
    if (previous)
        previous(QtCriticalMsg, context, line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // From whatever thread it came: the process is not in a state to go on.
    std::_Exit(kExitCode);
}

} // namespace

const QStringList &texts()
{
    // The one list. Each is the part of Qt's warning that stays the same whatever the
    // objects are.
    static const QStringList list{
        QStringLiteral("was not created in the main() thread"),
        QStringLiteral("Cannot create children for a parent that is in a different thread"),
        QStringLiteral("Timers cannot be started from another thread"),
        QStringLiteral("Timers cannot be stopped from another thread"),
        QStringLiteral("Socket notifiers cannot be enabled or disabled from another thread"),
        QStringLiteral("Cannot send events to objects owned by a different thread"),
        QStringLiteral("new parent is in a different thread"),
        QStringLiteral("QBasicTimer can only be used with threads started with QThread"),
    };
    return list;
}

bool isThreadWarning(const QString &message)
{
    for (const QString &text : texts()) {
        if (message.contains(text))
            return true;
    }
    return false;
}

bool isQtsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread())
        return false;
    QAbstractEventDispatcher *own = QThread::currentThread()->eventDispatcher();
    return own && QCoreApplication::eventDispatcher() == own;
}

bool installStrictWhenAsked()
{
    if (qEnvironmentVariableIntValue(kStrictVariable) != 1)
        return false;
    g_previous.store(qInstallMessageHandler(&strictHandler));
    return true;
}

} // namespace quillon::ThreadWarnings
