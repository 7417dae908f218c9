#include "native/share_server_process.h"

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

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillon {

namespace {

using namespace std::chrono_literals;

// The last lines the server wrote, for the log when it did not come up.
QString shareServerOutputTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size > 2048)
        file.seek(size - 2048);
    return QString::fromUtf8(file.readAll()).trimmed();
}

void signalShareServerGroup(qint64 pid, int signal)
{
    // The child made itself the leader of its own group, so its id names the group.
    if (pid > 0)
        ::kill(pid_t(-pid), signal);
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
        signalShareServerGroup(m_process->processId(), SIGKILL);
        m_process->waitForFinished(5000);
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
    if (launch.program.isEmpty()) {
        qDebug() << "[ShareServer] the server program is not installed";
        co_return false;
    }
    if (launch.socketPath.isEmpty() && (launch.port == 0 || !portIsFree(launch.port))) {
        qDebug() << "[ShareServer] port" << launch.port << "is taken";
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
    process->setChildProcessModifier([host] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The host may have gone between the fork and the line above.
        if (::getppid() != host)
            ::_exit(127);
    });
    m_process = std::move(owned);
    m_port = launch.port;
    m_socketPath = launch.socketPath;
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath); // left by a server that was killed
    // stop() takes the process out of m_process before it ends it: only an end of the
    // child's own is reported.
    connect(process, &QProcess::finished, this, [this, process] {
        if (m_process.get() == process) {
            qDebug().noquote() << "[ShareServer]" << process->program() << "ended on its own:"
                               << shareServerOutputTail(m_outputPath);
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
        co_await stop();
        co_return false;
    }
    while (true) {
        if (process->state() != QProcess::Running) {
            qDebug().noquote() << "[ShareServer]" << launch.program << "ended before it listened:"
                               << shareServerOutputTail(m_outputPath);
            co_await stop();
            co_return false;
        }
        const bool up = co_await listening(500ms);
        if (!self || self->m_process.get() != process)
            co_return false;
        if (up && process->state() == QProcess::Running)
            co_return true;
        if (deadline.hasExpired()) {
            qDebug().noquote() << "[ShareServer]" << launch.program << "did not listen on"
                               << (launch.socketPath.isEmpty() ? QString::number(launch.port) : launch.socketPath)
                               << "in time:" << shareServerOutputTail(m_outputPath);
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
    signalShareServerGroup(pid, SIGTERM);
    if (!co_await processEnded(process.get(), grace)) {
        qDebug() << "[ShareServer] the server did not end within" << grace.count() << "ms; killing it";
        signalShareServerGroup(pid, SIGKILL);
        co_await processEnded(process.get(), 5s);
    }
    release();
}

void ShareServerProcess::terminate()
{
    if (isRunning())
        signalShareServerGroup(m_process->processId(), SIGTERM);
}

} // namespace quillon
