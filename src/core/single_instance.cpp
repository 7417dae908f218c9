#include "core/single_instance.h"

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>

#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace quillon {

namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kRaiseAnswer = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString settingsFolder, QString runtimeFolder, QObject *parent)
    : QObject(parent)
{
    if (settingsFolder.isEmpty())
        settingsFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (runtimeFolder.isEmpty())
        runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeFolder.isEmpty())
        runtimeFolder = QDir::tempPath();
    // One name per settings folder: copies started on different folders do not meet.
    const QByteArray folder = QFileInfo(settingsFolder).absoluteFilePath().toUtf8();
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
    const QString base = QDir(runtimeFolder).absoluteFilePath(QStringLiteral("quillon-") + id);
    m_lockPath = base + QStringLiteral(".lock");
    m_serverName = base + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::acquire()
{
    if (m_role == Role::Primary)
        return m_role;
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // Never stale by age: the first copy may run for weeks. A lock whose process is gone
    // is taken over by tryLock.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            // The runtime folder is unusable: run rather than refuse to start at all.
            qWarning().noquote() << "Cannot create the single-instance lock" << m_lockPath
                                 << "- starting without it";
        } else {
            m_role = Role::Secondary;
            return m_role;
        }
    } else {
        m_lock = std::move(lock);
    }
    m_role = Role::Primary;

    // A socket file left by a killed copy would make listen() fail; with the lock held
    // nobody else owns it.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_serverName)) {
        qWarning().noquote() << "Later launches cannot reach this copy:" << m_server->errorString();
    }
    return m_role;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort(); // not one of ours
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == kRaiseRequest) {
                socket->write(kRaiseAnswer);
                Q_EMIT raiseRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

QCoro::Task<bool> SingleInstance::requestRaise(std::chrono::milliseconds limit)
{
    const QString name = m_serverName;
    const QDeadlineTimer deadline(limit);
    while (true) {
        QLocalSocket socket;
        const auto left = [&deadline] {
            return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        };
        if (co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, left())) {
            socket.write(kRaiseRequest);
            while (!socket.canReadLine() && !deadline.hasExpired()
                   && socket.state() == QLocalSocket::ConnectedState) {
                co_await qCoro(socket).waitForReadyRead(left());
            }
            if (socket.canReadLine() && socket.readLine(64) == kRaiseAnswer)
                co_return true;
        }
        if (deadline.hasExpired())
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (deadline.hasExpired())
            co_return false;
    }
}

} // namespace quillon
