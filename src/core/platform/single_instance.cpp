#include "core/platform/single_instance.h"

#include "core/platform/private_folder.h"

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

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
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

QString lockErrorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the folder is missing, cannot be created or cannot be written");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// What the lock file says about its holder, in the layout other lock files of this kind use
// (process id, application, host), for a person who finds it. Only the kernel's lock counts.
QByteArray lockContent()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QByteArray::number(qint64(::getpid())) + "\nquillon\n" + QByteArray(host) + '\n';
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
    releaseLock();
}

void SingleInstance::releaseLock()
{
    if (m_lockFd < 0)
        return;
    // Removed while still locked: a start that opened this file meanwhile gets the lock only
    // after we close, then sees that the path no longer leads to its file and tries again.
    ::unlink(QFile::encodeName(m_lockPath).constData());
    ::close(m_lockFd);
    m_lockFd = -1;
}

SingleInstance::Role SingleInstance::acquire(Listening listening)
{
    if (m_role == Role::Primary)
        return m_role;
    if (!private_folder::make(m_folder)) {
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
    // Without the lock another copy could run on the same settings: refuse to start.
    const auto unavailable = [this](const QString &why) {
        m_error = QStringLiteral("Cannot create the lock file %1 (%2); Quillon does not start without it")
                          .arg(m_lockPath, why);
        m_role = Role::Unavailable;
        return m_role;
    };
    const QByteArray path = QFile::encodeName(m_lockPath);
    // No sync and nothing read back: the lock lives in the kernel, the file only names it.
    // A few rounds at most, for a copy that removes the file as it quits while we lock it.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return unavailable(lockErrorText(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                m_role = Role::Secondary;
                return m_role;
            }
            return unavailable(lockErrorText(error));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.constData(), &named) != 0 || held.st_dev != named.st_dev
            || held.st_ino != named.st_ino) {
            ::close(fd); // the file was removed by the copy that held it
            continue;
        }
        const QByteArray content = lockContent();
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, content.constData(), content.size(), 0) != content.size())
            qWarning().noquote() << "Could not write the lock file" << m_lockPath << "(it is held all the same)";
        m_lockFd = fd;
        m_role = Role::Primary;
        if (listening == Listening::Now)
            listen();
        return m_role;
    }
    return unavailable(QStringLiteral("it keeps being removed"));
}

void SingleInstance::listen()
{
    if (m_role != Role::Primary || m_server)
        return;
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
        if (beside || isPrivateFolder(folder, false)) {
            // A local connect is settled at once: connected, or refused while the first copy
            // does not listen yet. Only a full backlog leaves it pending, for a short while.
            // (Awaiting the connection instead would sit out the whole limit after a refusal.)
            socket.connectToServer(name, QIODevice::ReadWrite);
            if (socket.state() == QLocalSocket::ConnectingState)
                co_await qCoro(socket).waitForConnected(std::min(left(), std::chrono::milliseconds(500)));
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            socket.write(kRaiseRequest);
            while (!socket.canReadLine() && !deadline.hasExpired()
                   && socket.state() == QLocalSocket::ConnectedState) {
                // In short steps, so that a copy that hangs up without answering is seen.
                co_await qCoro(socket).waitForReadyRead(std::min(left(), std::chrono::milliseconds(250)));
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
