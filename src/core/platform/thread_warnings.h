#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace quillon {

// Qt's warnings of a thread-affinity fault: an object used, made or timed from a thread it
// does not belong to, or the application object built on a thread that Qt does not take for
// its main thread. Each is a fault of ours, never a matter of taste: the test programs fail
// on them, and so does the app when QUILLON_STRICT_THREADS=1 is set (the journeys set it).
namespace ThreadWarnings {

// The texts by which Qt's warnings are known (each is part of the warning's line).
const QStringList &texts();

// Whether the message is one of them.
bool isThreadWarning(const QString &message);

// For the app when QUILLON_STRICT_THREADS=1 is set in its environment: such a warning is
// logged as a critical line with its text, and the process then leaves at once with
// kExitCode. Every other message goes on to the handler that was in place. Nothing of Qt
// with a thread affinity is made, so it may be installed before the application object.
// Answers whether it was installed.
bool installStrictWhenAsked();
constexpr int kExitCode = 70;

// Whether the calling thread is the one Qt takes for its main thread, with the application
// object on it. Qt takes the thread that made the first QObject: when that was another
// thread, the application object still lives on the thread that made it, but Qt's main
// thread (whose event dispatcher QCoreApplication::eventDispatcher() answers) is the other.
bool isQtsMainThread();

// The environment variable that asks for it.
inline constexpr const char *kStrictVariable = "QUILLON_STRICT_THREADS";

} // namespace ThreadWarnings

} // namespace quillon
