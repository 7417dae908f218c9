#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace quillon {

// Keeps one running copy of the application per settings folder. Two copies would each
// hold the settings in memory and overwrite each other's keys, so a second launch finds the
// first, asks it to show its window and leaves.
//
// The first copy holds a lock on a file beside the settings for its whole life, so every copy
// that would write those settings meets it, whatever its environment. The lock is the
// kernel's (flock), so it ends with the process however that ends: a file left by a killed
// copy is simply locked again by the next start. It listens on a local socket for the
// requests of later launches: beside the lock when that path is short enough for a socket
// address, else in a private folder of this user's under /tmp, named after the settings
// folder.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Unavailable: the lock could not be created or taken (an unwritable or missing place),
    // so this copy must not run on those settings.
    enum class Role { Primary, Secondary, Unavailable };

    // The settings folder defaults to the application's configuration folder, the one the
    // settings live in.
    explicit SingleInstance(QString settingsFolder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Now: listening starts with the lock. Later: the caller calls listen() when it has time
    // (the application does so after its first frame; a later launch retries until then).
    enum class Listening { Now, Later };

    // Takes the lock and, when it is ours, starts listening (or leaves that to listen()).
    // Touches neither the settings nor the network.
    Role acquire(Listening listening = Listening::Now);
    // Starts answering later launches; only for the primary copy, once.
    void listen();
    Role role() const { return m_role; }
    // Why the role is Unavailable, for the user.
    QString errorString() const { return m_error; }

    // For a second launch: asks the running copy to show and raise its window; answers
    // whether it confirmed within the time limit. The running copy may be between taking
    // the lock and listening, so connecting is retried until the limit.
    QCoro::Task<bool> requestRaise(std::chrono::milliseconds limit = std::chrono::seconds(3));

    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later launch asked this copy to show its window.
    void raiseRequested();

private:
    void onNewConnection();
    void releaseLock();

    QString m_folder;
    QString m_lockPath;
    QString m_serverName;
    QString m_error;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    Role m_role = Role::Secondary;
};

} // namespace quillon
