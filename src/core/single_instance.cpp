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

#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kRaiseAnswer = QByteArrayLiteral("ok\n");
const QString kLockName = QStringLiteral("quillon.lock");
const QString kSocketName = QStringLiteral("quillon.socket");
// A local socket's address holds 108 bytes with its terminating zero; keep clear of it.
constexpr int kSocketPathLimit = 100;

// The folder for sockets of settings folders whose own path is too long: one per user,
// private to them.
QString shortSocketFolder()
{
    return QStringLiteral("/tmp/quillon-%1").arg(::geteuid());
}

// Whether `folder` is a real folder of this user that nobody else can enter, creating it
// when it is missing. A socket in a folder someone else controls could be answered by them.
bool isPrivateFolder(const QString &folder, bool create)
{
    const QByteArray path = QFile::encodeName(folder);
    if (create)
        ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString lockErrorText(QLockFile::LockError error)
{
    switch (error) {
    case QLockFile::PermissionError:
        return QStringLiteral("the folder is missing, cannot be created or cannot be written");
    case QLockFile::LockFailedError:
        return QStringLiteral("another process holds it");
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        break;
    }
    return QStringLiteral("unknown error");
}

} // namespace

SingleInstance::SingleInstance(QString settingsFolder, QObject *parent)
    : QObject(parent)
{
    if (settingsFolder.isEmpty())
        settingsFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    m_folder = QFileInfo(settingsFolder).absoluteFilePath();
    const QString canonical = QFileInfo(m_folder).canonicalFilePath();
    // Two ways to one folder (a link) meet at one lock.
    const QString folder = canonical.isEmpty() ? QDir::cleanPath(m_folder) : canonical;
    m_lockPath = QDir(folder).filePath(kLockName);
    const QString beside = QDir(folder).filePath(kSocketName);
    if (QFile::encodeName(beside).size() < kSocketPathLimit) {
        m_serverName = beside;
    } else {
        const QString id = QString::fromLatin1(
                QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
        m_serverName = shortSocketFolder() + QLatin1Char('/') + id + QStringLiteral(".socket");
    }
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
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("Cannot create the folder %1 for the lock file %2; Quillon does not start without it")
                          .arg(m_folder, m_lockPath);
        m_role = Role::Unavailable;
        return m_role;
    }
    // Now that the folder exists, name the paths after its real place.
    if (QFileInfo(m_folder).canonicalFilePath() != QFileInfo(m_lockPath).absolutePath()) {
        SingleInstance named(m_folder);
        m_lockPath = named.m_lockPath;
        m_serverName = named.m_serverName;
    }
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // Never stale by age: the first copy may run for weeks. A lock whose process is gone
    // is taken over by tryLock.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            m_role = Role::Secondary;
        } else {
            // Without the lock another copy could run on the same settings: refuse to start.
            m_error = QStringLiteral("Cannot create the lock file %1 (%2); Quillon does not start without it")
                              .arg(m_lockPath, lockErrorText(lock->error()));
            m_role = Role::Unavailable;
        }
        return m_role;
    }
    m_lock = std::move(lock);
    m_role = Role::Primary;
    listen();
    return m_role;
}

void SingleInstance::listen()
{
    const QString folder = QFileInfo(m_serverName).absolutePath();
    if (folder != QFileInfo(m_lockPath).absolutePath() && !isPrivateFolder(folder, true)) {
        qWarning().noquote() << "Later launches cannot reach this copy:" << folder << "is not a private folder";
        return;
    }
    // A socket file left by a killed copy would make listen() fail; with the lock held
    // nobody else owns it.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_serverName)) {
        qWarning().noquote() << "Later launches cannot reach this copy:" << m_server->errorString();
    }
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
    const QString folder = QFileInfo(name).absolutePath();
    // A socket outside the settings folder is trusted only in a private folder of ours.
    const bool beside = folder == QFileInfo(m_lockPath).absolutePath();
    const QDeadlineTimer deadline(limit);
    while (true) {
        QLocalSocket socket;
        const auto left = [&deadline] {
            return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        };
        if ((beside || isPrivateFolder(folder, false))
            && co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, left())) {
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
