#pragma once

#include <QCoro/QCoroTask>

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace quillon {

// Keeps one running copy of the application per settings folder. Two copies would each
// hold the settings in memory and overwrite each other's keys, so a second launch finds the
// first, asks it to show its window and leaves.
//
// The first copy holds a lock file in the runtime folder for its whole life (a copy that was
// killed leaves a lock that names a dead process, which the next start takes over) and
// listens on a local socket beside it for the requests of later launches.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { Primary, Secondary };

    // Both folders default to the application's: its configuration folder (the one the
    // settings live in) and the runtime folder.
    explicit SingleInstance(QString settingsFolder = {}, QString runtimeFolder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and, when it is ours, starts listening. Touches neither the settings
    // nor the network.
    Role acquire();
    Role role() const { return m_role; }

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

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    Role m_role = Role::Secondary;
};

} // namespace quillon
