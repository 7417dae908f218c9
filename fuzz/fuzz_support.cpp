#include "fuzz_support.h"

#include "core/settings/settings_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::fuzz {

namespace {

// Both live until the process ends: the application object is never destroyed (the
// fuzzer ends with exit(), after Qt's own globals may be gone).
QTemporaryDir *g_scratch = nullptr;
QCoreApplication *g_app = nullptr;
std::string g_scratchPath;
int g_argc = 1;
char g_arg0[] = "quillon-fuzz";
char *g_argv[] = {g_arg0, nullptr};

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "fatal: %s\n", qPrintable(message));
        abort();
    }
}

} // namespace

void setUp(bool gui)
{
    if (g_app)
        return;
    qInstallMessageHandler(quietHandler);
    g_scratch = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/quillon-fuzz-XXXXXX"));
    if (!g_scratch->isValid())
        abort();
    g_scratch->setAutoRemove(false);
    g_scratchPath = QFile::encodeName(g_scratch->path()).toStdString();
    const QByteArray home = QFile::encodeName(g_scratch->path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QByteArray path = home + '/' + name;
        QDir().mkpath(QFile::decodeName(path));
        qputenv(name, path);
    }
    qputenv("HOME", home);
    if (gui) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_app = new QGuiApplication(g_argc, g_argv);
    } else {
        g_app = new QCoreApplication(g_argc, g_argv);
    }
    SettingsStore::instance().setFilePath(g_scratch->path() + QStringLiteral("/settings.json"));
    // The folder goes at exit (it stays only when the process dies).
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(g_scratchPath, error);
    });
}

void freshSettings()
{
    const QString path = g_scratch->path() + QStringLiteral("/settings.json");
    SettingsStore::instance().setFilePath(path + QStringLiteral(".previous"));
    QFile::remove(path + QStringLiteral(".previous"));
    QFile::remove(path);
    SettingsStore::instance().setFilePath(path);
}

QString scratchDir()
{
    return g_scratch ? g_scratch->path() : QDir::tempPath();
}

QList<QByteArray> parts(const QByteArray &input, qsizetype count)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() + 1 < count) {
        const qsizetype at = input.indexOf("\n--\n", from);
        if (at < 0)
            break;
        out.append(input.mid(from, at - from));
        from = at + 4;
    }
    out.append(input.mid(from));
    while (out.size() < count)
        out.append(QByteArray());
    return out;
}

QByteArray httpExchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    QByteArray answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server closed early: read what it said
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return answer;
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            QThread::usleep(200);
    }
    return true;
}

void makeShareFolders(QString &root, QString &outside)
{
    root = scratchDir() + QStringLiteral("/shared");
    outside = scratchDir() + QStringLiteral("/outside");
    QDir().mkpath(root);
    QDir().mkpath(outside);
}

void ensureFile(const QString &path, const QByteArray &content)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

void ensureLink(const QString &target, const QString &link)
{
    if (!QFileInfo(link).isSymLink())
        QFile::link(target, link);
}

} // namespace quillon::fuzz
