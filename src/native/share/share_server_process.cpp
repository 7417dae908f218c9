#include "native/share/share_server_process.h"

#include "native/share/share_sandbox.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QLocalSocket>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillon {

namespace {

using namespace std::chrono_literals;

// The end of a file the server wrote (its last 64 KiB).
QByteArray shareServerFileTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size > 65536)
        file.seek(size - 65536);
    return file.readAll();
}

void signalShareServerGroup(qint64 pid, int signal)
{
    // The child made itself the leader of its own group, so its id names the group.
    if (pid > 0)
        ::kill(pid_t(-pid), signal);
}

// The sandboxed server's own process, when it is still the child of the sandbox `sandbox`
// (so that its id was not given to another process since); 0 otherwise.
qint64 sandboxedServerPid(const QString &statusPath, qint64 sandbox)
{
    if (statusPath.isEmpty() || sandbox <= 0)
        return 0;
    const qint64 pid = ShareSandbox::readStatus(statusPath).childPid;
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold spaces, the fields after its ")" do not.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 && fields.at(1).toLongLong() == sandbox ? pid : 0;
}

// A signal to the server: in a sandbox to the server itself, the first process of its
// namespace, whose end ends the namespace and then the sandbox (a signal to the group would
// end bwrap first, and the server only after it); else to the child's group.
void signalShareServer(const QString &statusPath, qint64 child, int signal)
{
    if (const qint64 server = sandboxedServerPid(statusPath, child))
        ::kill(pid_t(server), signal);
    else
        signalShareServerGroup(child, signal);
}

// Waits until `process` has ended, at most `limit`; false when it still runs. Awaits the
// signal directly rather than QCoro's own QProcess wait, a coroutine of its library, which
// came back on a queued event after the process was gone when awaited from code of another
// compiler (clang's sanitizer pass).
QCoro::Task<bool> processEnded(QProcess *process, std::chrono::milliseconds limit)
{
    if (process->state() == QProcess::NotRunning)
        co_return true;
    const auto ended = co_await qCoro(process, &QProcess::finished, limit);
    co_return ended.has_value() || process->state() == QProcess::NotRunning;
}

} // namespace

ShareServerProcess::ShareServerProcess(QObject *parent) : QObject(parent) {}

ShareServerProcess::~ShareServerProcess()
{
    if (m_process)
        m_process->disconnect(this); // an end now is this object's own, not news for anyone
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Nothing can be awaited any more (the host is going): the group is killed and the
        // child reaped here, as QProcess's own destructor would after a warning.
        // The server first: the sandbox then reaps it and ends, with everything of its
        // namespace gone.
        signalShareServer(m_statusPath, m_process->processId(), SIGKILL);
        if (!m_process->waitForFinished(2000)) {
            signalShareServerGroup(m_process->processId(), SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
}

QString ShareServerProcess::findProgram(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
    }
    return path;
}

bool ShareServerProcess::portIsFree(quint16 port)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, port))
        return false;
    probe.close();
    return true;
}

QCoro::Task<bool> ShareServerProcess::accepts(quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = co_await qCoro(socket).waitForConnected(limit);
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> ShareServerProcess::acceptsLocal(QString path, std::chrono::milliseconds limit)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool connected = co_await qCoro(socket).waitForConnected(limit);
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> ShareServerProcess::listening(std::chrono::milliseconds limit) const
{
    if (!m_socketPath.isEmpty())
        co_return co_await acceptsLocal(m_socketPath, limit);
    co_return co_await accepts(m_port, limit);
}

bool ShareServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 ShareServerProcess::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

qint64 ShareServerProcess::serverProcessId() const
{
    if (!isRunning())
        return 0;
    if (m_statusPath.isEmpty())
        return m_process->processId();
    return sandboxedServerPid(m_statusPath, m_process->processId());
}

QString ShareServerProcess::lastErrorLine(const QList<QByteArray> &texts)
{
    // The words servers and bwrap use for what went wrong; a line of notices after it
    // ("Starting...", "Scanning...") is not the reason.
    static const QRegularExpression errorWords(
        QStringLiteral(R"(\b(error|fatal|failed|failure|cannot|can't|could not|unable|denied|not permitted|)"
                       R"(no such|invalid|refused|in use)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    // A time stamp in front ("[2026/01/02 10:11:12] ", "2026-01-02 10:11:12: ").
    static const QRegularExpression stamp(QStringLiteral(R"(^\[?\d{4}[-/]\d\d[-/]\d\d[ T]\d\d:\d\d:\d\d\]?:?\s*)"));
    // A line the server itself marks as a notice or warning names no error of its end.
    static const QRegularExpression notice(QStringLiteral(R"(\b(warn|warning|info|notice|debug):)"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QByteArray &text : texts) {
        const QList<QByteArray> lines = text.split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            QString shown = QString::fromUtf8(*line).trimmed();
            if (shown.isEmpty() || !errorWords.match(shown).hasMatch() || notice.match(shown).hasMatch())
                continue;
            shown.remove(stamp);
            return shown.left(300);
        }
    }
    return {};
}

QString ShareServerProcess::describeExit(int exitCode, bool crashed, bool sandboxed)
{
    // bwrap ends with 128 + the signal that ended the server; a child of our own reports it.
    int signal = 0;
    if (crashed)
        signal = exitCode;
    else if (sandboxed && exitCode > 128 && exitCode < 128 + 65)
        signal = exitCode - 128;
    if (signal > 0) {
        const char *name = ::strsignal(signal);
        return QStringLiteral("signal %1 (%2)").arg(signal).arg(QString::fromLocal8Bit(name ? name : "?"));
    }
    return QStringLiteral("exit status %1").arg(exitCode);
}

QList<QByteArray> ShareServerProcess::outputTexts() const
{
    // The server's own logs first (they record its end), then its output, where bwrap and a
    // server in the foreground write.
    QList<QByteArray> texts;
    for (const QString &path : m_logPaths)
        texts.append(shareServerFileTail(path));
    texts.append(shareServerFileTail(m_outputPath));
    return texts;
}

ShareServerProcess::Failure ShareServerProcess::endOf(const QProcess &process, const QString &endedCode) const
{
    const QList<QByteArray> texts = outputTexts();
    if (!m_statusPath.isEmpty()) {
        const ShareSandbox::Status status = ShareSandbox::readStatus(m_statusPath);
        if (status.childPid == 0) {
            // bwrap ended before it started the server: its namespaces could not be made.
            // It says why on its output, in a line of its own.
            QString why;
            for (const QByteArray &line : texts.constLast().split('\n')) {
                if (line.startsWith("bwrap:"))
                    why = QString::fromUtf8(line.mid(6)).trimmed();
            }
            if (why.isEmpty())
                why = describeExit(process.exitCode(), process.exitStatus() == QProcess::CrashExit, false);
            return {kSandboxFailed, why};
        }
        if (status.exitCode) {
            QString detail = describeExit(*status.exitCode, false, true);
            const QString line = lastErrorLine(texts);
            if (!line.isEmpty())
                detail += QStringLiteral("; ") + line;
            return {endedCode, detail};
        }
    }
    const bool crashed = process.exitStatus() == QProcess::CrashExit;
    QString detail = describeExit(process.exitCode(), crashed, !m_statusPath.isEmpty());
    const QString line = lastErrorLine(texts);
    if (!line.isEmpty())
        detail += QStringLiteral("; ") + line;
    return {endedCode, detail};
}

QCoro::Task<bool> ShareServerProcess::isServing() const
{
    if (!isRunning())
        co_return false;
    QPointer<const ShareServerProcess> self(this);
    const QProcess *process = m_process.get();
    const bool accepted = co_await listening(2s);
    co_return accepted && self && self->m_process.get() == process && self->isRunning();
}

QCoro::Task<bool> ShareServerProcess::start(Launch launch, std::chrono::milliseconds limit)
{
    QPointer<ShareServerProcess> self(this);
    co_await stop();
    if (!self)
        co_return false;
    m_failure = {};
    if (launch.program.isEmpty()) {
        qDebug() << "[ShareServer] the server program is not installed";
        m_failure = {kProgramMissing, {}};
        co_return false;
    }
    if (launch.socketPath.isEmpty() && (launch.port == 0 || !portIsFree(launch.port))) {
        qDebug() << "[ShareServer] port" << launch.port << "is taken";
        m_failure = {kPortTaken, QString::number(launch.port)};
        co_return false;
    }

    auto owned = std::make_unique<QProcess>();
    QProcess *process = owned.get();
    process->setProgram(launch.program);
    process->setArguments(launch.arguments);
    process->setWorkingDirectory(launch.folder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    m_outputPath = launch.folder + QStringLiteral("/output.log");
    process->setStandardOutputFile(m_outputPath, QIODevice::Truncate);
    const pid_t host = ::getpid();
    m_statusPath = launch.statusPath;
    m_logPaths = launch.logPaths;
    if (!m_statusPath.isEmpty())
        QFile::remove(m_statusPath); // a file of an earlier start would name its server
    for (const QString &log : std::as_const(m_logPaths))
        QFile::remove(log); // only this run's lines may say why it ends
    // Made here: the child may only call what is safe between fork and exec.
    const QByteArray statusPath = QFile::encodeName(m_statusPath);
    process->setChildProcessModifier([host, statusPath] {
        // A session of its own: a group that a stop reaches whole, and no terminal that a
        // server could push input into.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The host may have gone between the fork and the line above.
        if (::getppid() != host)
            ::_exit(127);
        if (!statusPath.isEmpty()) {
            const int fd = ::open(statusPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, ShareSandbox::kStatusFd) < 0)
                ::_exit(126);
            if (fd != ShareSandbox::kStatusFd)
                ::close(fd);
        }
    });
    m_process = std::move(owned);
    m_port = launch.port;
    m_socketPath = launch.socketPath;
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath); // left by a server that was killed
    // stop() takes the process out of m_process before it ends it: only an end of the
    // child's own is reported.
    m_listened = false;
    connect(process, &QProcess::finished, this, [this, process] {
        // Before it listened, the start itself reports the end.
        if (m_process.get() == process && m_listened) {
            m_failure = endOf(*process, kEndedByItself);
            qDebug().noquote() << "[ShareServer]" << (m_logPaths.isEmpty() ? process->program() : m_logPaths.first())
                               << "ended on its own:" << m_failure.detail;
            Q_EMIT ended();
        }
    });
    process->start();

    const QDeadlineTimer deadline(limit);
    const bool started = co_await qCoro(process).waitForStarted(limit);
    if (!self || self->m_process.get() != process)
        co_return false;
    if (!started) {
        qDebug().noquote() << "[ShareServer]" << launch.program << "did not start:" << process->errorString();
        m_failure = {launch.statusPath.isEmpty() ? kDidNotStart : kSandboxFailed, process->errorString()};
        co_await stop();
        co_return false;
    }
    while (true) {
        if (process->state() != QProcess::Running) {
            m_failure = endOf(*process, kDidNotStart);
            qDebug().noquote() << "[ShareServer]" << launch.program << "ended before it listened:" << m_failure.code
                               << m_failure.detail;
            co_await stop();
            co_return false;
        }
        const bool up = co_await listening(500ms);
        if (!self || self->m_process.get() != process)
            co_return false;
        if (up && process->state() == QProcess::Running) {
            m_listened = true;
            co_return true;
        }
        if (deadline.hasExpired()) {
            m_failure = {kDidNotStart, QStringLiteral("it did not listen in time")};
            const QString line = lastErrorLine(outputTexts());
            if (!line.isEmpty())
                m_failure.detail += QStringLiteral("; ") + line;
            qDebug().noquote() << "[ShareServer]" << launch.program << "did not listen on"
                               << (launch.socketPath.isEmpty() ? QString::number(launch.port) : launch.socketPath)
                               << "in time:" << m_failure.detail;
            co_await stop();
            co_return false;
        }
        co_await QCoro::sleepFor(50ms);
        if (!self || self->m_process.get() != process)
            co_return false;
    }
}

QCoro::Task<void> ShareServerProcess::stop(std::chrono::milliseconds grace)
{
    std::unique_ptr<QProcess> process = std::move(m_process);
    if (!process)
        co_return;
    const QPointer<ShareServerProcess> self(this);
    // This may run inside the process's own finished signal (an end of its own is reported
    // from there): it is deleted once that is over, or with this object where no event loop
    // runs again.
    const auto release = [&] {
        QProcess *ended = process.release();
        if (self)
            ended->setParent(self);
        ended->deleteLater();
    };
    if (process->state() == QProcess::NotRunning) {
        release();
        co_return;
    }
    const qint64 pid = process->processId();
    const QString statusPath = m_statusPath;
    // The sandbox ends after the server and everything of its namespace have ended: once the
    // child is gone, so are its port and its files' handles.
    signalShareServer(statusPath, pid, SIGTERM);
    if (!co_await processEnded(process.get(), grace)) {
        qDebug() << "[ShareServer] the server did not end within" << grace.count() << "ms; killing it";
        signalShareServer(statusPath, pid, SIGKILL);
        if (!co_await processEnded(process.get(), 2s)) {
            signalShareServerGroup(pid, SIGKILL);
            co_await processEnded(process.get(), 5s);
        }
    }
    release();
}

void ShareServerProcess::terminate()
{
    if (isRunning())
        signalShareServer(m_statusPath, m_process->processId(), SIGTERM);
}

} // namespace quillon
