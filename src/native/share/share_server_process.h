#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QProcess;

namespace quillon {

// One sharing server (a program of the system's packages) run as a child process of the
// host. The child gets a process group of its own, so a stop reaches everything it forks
// (the media server's scanner), and the kernel ends it when this process goes, however
// that happens. Its output goes to "output.log" in its private folder.
//
// The program is normally bwrap running the server in its sandbox (ShareSandbox): bwrap
// writes the server's own process id and its exit code into a status file of the private
// folder, which tells a sandbox that could not be made from a server that ended.
//
// It counts as running while the child runs and its port (or its Unix socket) accepts
// connections. A child that ends on its own (killed, crashed) is noticed at once: ended().
class ShareServerProcess : public QObject {
    Q_OBJECT
public:
    struct Launch {
        QString program; // absolute path; empty when the program is not installed
        QStringList arguments;
        QString folder; // the server's private folder
        quint16 port = 0;
        // Set when the server listens on this Unix socket instead of a port.
        QString socketPath;
        // bwrap's status file (its status descriptor opens it); empty: no sandbox.
        QString statusPath;
        // Log files of the server's own, searched with its output for the last error it gave.
        QStringList logPaths;
    };

    // Why a start failed, or why a running server ended.
    struct Failure {
        QString code;   // one of the k... codes below
        QString detail; // for the user and the log: the cause in the tool's or server's words
    };
    static inline const QString kProgramMissing = QStringLiteral("program_missing");
    static inline const QString kPortTaken = QStringLiteral("port_taken");
    static inline const QString kSandboxFailed = QStringLiteral("sandbox_failed");
    static inline const QString kDidNotStart = QStringLiteral("did_not_start");
    static inline const QString kEndedByItself = QStringLiteral("ended_by_itself");

    explicit ShareServerProcess(QObject *parent = nullptr);
    // A child still running is killed (with its group) and reaped.
    ~ShareServerProcess() override;

    // Starts the server (a running one is stopped first). True once the child runs and its
    // port accepts a connection; false when the program is missing, the port is taken, or
    // the child exits or does not listen within `limit`.
    QCoro::Task<bool> start(Launch launch, std::chrono::milliseconds limit);
    // Ends the child's process group (SIGTERM, then SIGKILL after `grace`) and waits until
    // the child has ended. A start under way answers false.
    QCoro::Task<void> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGTERM to the group without waiting, for a host that cannot wait any more.
    void terminate();

    // Whether the child runs and its port accepts a connection now.
    QCoro::Task<bool> isServing() const;
    bool isRunning() const;
    // The child's process (bwrap, where it is sandboxed).
    qint64 processId() const;
    // The server's own process as this machine sees it (inside its sandbox), else processId().
    qint64 serverProcessId() const;
    // Why the last start failed or the server ended; empty code when neither happened.
    Failure lastFailure() const { return m_failure; }
    quint16 port() const { return m_port; }

    // The program's absolute path: on PATH or in the system folders of daemons
    // (/usr/sbin, /sbin, /usr/local/sbin), which a user's PATH often lacks; empty if absent.
    static QString findProgram(const QString &name);
    // Whether nothing listens on the port on any IPv4 address of this machine.
    static bool portIsFree(quint16 port);
    // Whether a TCP connection to 127.0.0.1:port is accepted within `limit`.
    static QCoro::Task<bool> accepts(quint16 port, std::chrono::milliseconds limit);
    // Whether a connection to the Unix socket at `path` is accepted within `limit`.
    static QCoro::Task<bool> acceptsLocal(QString path, std::chrono::milliseconds limit);
    // The last line that names an error (the words a server or bwrap uses for one, in a line
    // the server does not mark as a warning or notice), searching the texts in order and each
    // from its end; without its time stamp; empty when none does.
    static QString lastErrorLine(const QList<QByteArray> &texts);
    // "exit status N" or "signal N (name)" for an exit code as bwrap reports it.
    static QString describeExit(int exitCode, bool crashed, bool sandboxed);

Q_SIGNALS:
    // The child ended while it was meant to run (not by stop()); lastFailure() says how.
    void ended();

private:
    QCoro::Task<bool> listening(std::chrono::milliseconds limit) const;
    // What the child's end says: a sandbox that was never made, else the server's end.
    Failure endOf(const QProcess &process, const QString &endedCode) const;
    QList<QByteArray> outputTexts() const;

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_socketPath;
    QString m_outputPath;
    QString m_statusPath;
    QStringList m_logPaths;
    Failure m_failure;
    bool m_listened = false; // the running child's start has completed
};

} // namespace quillon
