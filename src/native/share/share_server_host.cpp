#include "native/share/share_server_host.h"

#include "native/share/share_policy.h"
#include "native/share/share_sandbox.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkInterface>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QUuid>

namespace quillon {

namespace {

const QString kShareSuccess = QStringLiteral("success");

std::optional<QString> shareTextOf(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A port given as text (the sharing servers take it so) or as a number: 1 to 65535.
std::optional<quint16> sharePortOf(const QVariant &value)
{
    bool ok = false;
    int port = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qint64 number = value.toLongLong();
        ok = number >= 1 && number <= 65535;
        port = int(number);
        break;
    }
    case QMetaType::QString:
        port = value.toString().trimmed().toInt(&ok, 10);
        break;
    default:
        break;
    }
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// The machine's LAN address that the sharing servers would be reached on.
QString shareLanAddress()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                return ip.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

// Makes the folders and replaces the files (each written beside itself, synced and renamed
// over the old one); the first failure, or none.
std::optional<QString> shareWriteFiles(const QStringList &folders, const QList<std::pair<QString, QByteArray>> &files)
{
    for (const QString &folder : folders) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make %1").arg(folder);
    }
    if (!folders.isEmpty())
        QFile::setPermissions(folders.first(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const auto &[path, bytes] : files) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

} // namespace

QStringList ShareServerHost::problemCodes()
{
    return {kSandboxMissing,
            kFolderUnusable,
            kFrontFailed,
            ShareServerProcess::kProgramMissing,
            ShareServerProcess::kPortTaken,
            ShareServerProcess::kSandboxFailed,
            ShareServerProcess::kDidNotStart,
            ShareServerProcess::kEndedByItself};
}

ShareServerHost::ShareServerHost(Options options, std::function<QString()> dataDir, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_dataDir(std::move(dataDir)), m_writer(std::make_unique<QThreadPool>())
{
    // One thread: two starts write in the order they came.
    m_writer->setMaxThreadCount(1);
}

ShareServerHost::~ShareServerHost()
{
    m_writer->waitForDone();
}

QString ShareServerHost::dlnaFriendlyName(const QString &deviceName)
{
    // minidlnad keeps 63 bytes of the name; an entity cut in two would break its description.
    constexpr qsizetype kKeptBytes = 63;
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < deviceName.size(); ++i) {
        const qsizetype step = deviceName.at(i).isHighSurrogate() && i + 1 < deviceName.size() ? 2 : 1;
        const QString piece = shareXmlText(deviceName.mid(i, step));
        const qsizetype size = piece.toUtf8().size();
        if (bytes + size > kKeptBytes)
            break;
        out += piece;
        bytes += size;
        i += step - 1;
    }
    return out;
}

QString ShareServerHost::dlnaDeviceUuid(const QString &deviceId)
{
    // A fixed namespace of this host's own, so a device keeps its UUID across starts.
    static const QUuid kNamespace(QStringLiteral("{6c1f3b52-8d4e-4a57-9f0a-3e2b7c91d4a8}"));
    return QUuid::createUuidV5(kNamespace, deviceId).toString(QUuid::WithoutBraces);
}

qint64 ShareServerHost::serverProcessId(Kind kind) const
{
    const Server &s = server(kind);
    return s.process ? s.process->serverProcessId() : 0;
}

qint64 ShareServerHost::sandboxProcessId(Kind kind) const
{
    const Server &s = server(kind);
    return s.process ? s.process->processId() : 0;
}

ShareServerHost::Plan ShareServerHost::plan(Kind kind, const QVariantMap &args, const QString &folder,
                                            quint16 port) const
{
    Plan plan;
    const QString name = args.value(QStringLiteral("deviceName")).toString();
    // The server sees the folder at its real path: a link inside that names it absolutely
    // still leads inside.
    const QString path = QFileInfo(args.value(QStringLiteral("sharePath")).toString()).canonicalFilePath();
    if (path.isEmpty()) {
        plan.failureCode = kFolderUnusable;
        plan.failure = QStringLiteral("the shared folder is not there");
        return plan;
    }
    // Both configurations are line-based with quoted or bare values: a value that would end
    // its line or its quotes cannot be written.
    for (const QString &value : {name, path}) {
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control || c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                plan.failureCode = kFolderUnusable;
                plan.failure = QStringLiteral("the name or folder holds a character its configuration cannot carry");
                return plan;
            }
        }
    }
    const QString sandbox = ShareSandbox::findTool(m_options.sandboxProgram);
    if (sandbox.isEmpty()) {
        plan.failureCode = kSandboxMissing;
        plan.failure = m_options.sandboxProgram;
        return plan;
    }

    ShareServerProcess::Launch &launch = plan.launch;
    launch.folder = folder;
    launch.port = port;
    launch.statusPath = folder + QStringLiteral("/sandbox-status.json");
    QString program;
    QString config;
    QString configPath;
    plan.folders << folder;
    if (kind == Kind::Dlna) {
        program = ShareServerProcess::findProgram(m_options.dlnaProgram);
        plan.folders << folder + QStringLiteral("/db") << folder + QStringLiteral("/log");
        configPath = folder + QStringLiteral("/minidlna.conf");
        config = QStringLiteral("# Written by the application at each start of the DLNA server.\n"
                                "port=%1\n"
                                "media_dir=%2\n"
                                "friendly_name=%3\n"
                                "uuid=%4\n"
                                "db_dir=%5/db\n"
                                "log_dir=%5/log\n"
                                "inotify=yes\n")
                     .arg(QString::number(port), path, dlnaFriendlyName(name),
                          dlnaDeviceUuid(args.value(QStringLiteral("deviceId")).toString()), folder);
        launch.logPaths = {folder + QStringLiteral("/log/minidlna.log")};
    } else {
        program = ShareServerProcess::findProgram(m_options.webdavProgram);
        plan.folders << folder + QStringLiteral("/uploads");
        configPath = folder + QStringLiteral("/lighttpd.conf");
        // Reached only through the front (WebdavFront), on a socket of the private folder.
        launch.socketPath = folder + QStringLiteral("/lighttpd.sock");
        launch.port = 0;
        // Links are followed: in its sandbox a link can lead nowhere but into the share (or
        // the read-only system files, which the front keeps clients from by its checks).
        config = QStringLiteral(
                     "# Written by the application at each start of the WebDAV server.\n"
                     "server.document-root = \"%1\"\n"
                     "server.bind = \"%2\"\n"
                     "server.tag = \"\"\n"
                     "server.follow-symlink = \"enable\"\n"
                     "server.max-fds = 4096\n"
                     "server.max-connections = 1024\n"
                     "server.errorlog = \"%3/error.log\"\n"
                     "server.pid-file = \"%3/lighttpd.pid\"\n"
                     "server.upload-dirs = (\"%3/uploads\")\n"
                     "server.modules = (\"mod_setenv\", \"mod_webdav\", \"mod_dirlisting\")\n"
                     "webdav.activate = \"enable\"\n"
                     "webdav.is-readonly = \"disable\"\n"
                     "webdav.sqlite-db-name = \"%3/webdav.sqlite\"\n"
                     "dir-listing.activate = \"enable\"\n"
                     "dir-listing.encoding = \"utf-8\"\n"
                     "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain; charset=utf-8\",\n"
                     "  \".md\" => \"text/markdown; charset=utf-8\", \".pdf\" => \"application/pdf\",\n"
                     "  \".jpg\" => \"image/jpeg\", \".jpeg\" => \"image/jpeg\", \".png\" => \"image/png\",\n"
                     "  \".gif\" => \"image/gif\", \".mp3\" => \"audio/mpeg\", \".wav\" => \"audio/x-wav\",\n"
                     "  \".flac\" => \"audio/flac\", \".mp4\" => \"video/mp4\", \".mkv\" => \"video/x-matroska\",\n"
                     "  \"\" => \"application/octet-stream\")\n"
                     "# Many WebDAV clients send PROPFIND and PROPPATCH bodies without a Content-Type,\n"
                     "# which mod_webdav refuses (415); their bodies are XML.\n"
                     "$REQUEST_HEADER[\"Content-Type\"] == \"\" {\n"
                     "  $HTTP[\"request-method\"] =~ \"^PROP\" {\n"
                     "    setenv.set-request-header = (\"Content-Type\" => \"application/xml\")\n"
                     "  }\n"
                     "}\n")
                     .arg(path, launch.socketPath, folder);
        if (QFile::encodeName(launch.socketPath).size() >= 108) {
            plan.failureCode = kFolderUnusable;
            plan.failure = QStringLiteral("the server's socket path is too long: %1").arg(launch.socketPath);
            return plan;
        }
        launch.logPaths = {folder + QStringLiteral("/error.log")};
    }
    if (program.isEmpty()) {
        plan.failureCode = ShareServerProcess::kProgramMissing;
        plan.failure = kind == Kind::Dlna ? m_options.dlnaProgram : m_options.webdavProgram;
        return plan;
    }
    plan.files.append({configPath, config.toUtf8()});
    // The sandbox's arguments name the folders' real paths, which exist once the folders are
    // made: start() fills them in after the write.
    launch.program = sandbox;
    return plan;
}

void ShareServerHost::recordFailure(Server &s, const QString &code, const QString &detail)
{
    qDebug().noquote() << "[ShareServerHost]" << (s.kind == Kind::Dlna ? "DLNA" : "WebDAV")
                       << "server not started:" << code << detail;
    s.sharePath.clear();
    s.problem = {code, detail};
}

QCoro::Task<void> ShareServerHost::halt(Server &s)
{
    if (s.front)
        s.front->stop();
    if (s.process)
        co_await s.process->stop();
}

QCoro::Task<bool> ShareServerHost::start(Kind kind, QVariantMap args)
{
    Server &s = server(kind);
    const bool dlna = kind == Kind::Dlna;
    const auto name = shareTextOf(args.value(QStringLiteral("deviceName")));
    const auto path = shareTextOf(args.value(QStringLiteral("sharePath")));
    const auto port = sharePortOf(args.value(QStringLiteral("serverPort")));
    const bool deviceIdOk = !dlna || shareTextOf(args.value(QStringLiteral("deviceId")));
    if (!name || name->trimmed().isEmpty() || !path || !QFileInfo(*path).isDir() || !port || !deviceIdOk) {
        s.problem = {kFolderUnusable, path && !QFileInfo(*path).isDir() ? QStringLiteral("the shared folder is not there")
                                                                           : QStringLiteral("invalid arguments")};
        co_return false;
    }
    QPointer<ShareServerHost> self(this);
    if (!s.process) {
        s.process = std::make_unique<ShareServerProcess>();
        // A server that ends on its own (killed, crashed) no longer serves anything: its
        // front closes the port and the status says so, and why, from now on.
        connect(s.process.get(), &ShareServerProcess::ended, this, [&s] {
            if (s.front)
                s.front->stop();
            s.sharePath.clear();
            s.problem = s.process->lastFailure();
        });
    }
    if (s.front)
        s.front->stop();
    co_await s.process->stop();
    if (!self)
        co_return false;
    s.problem = {};

    // The folder at its real path: the sandbox holds it there, and the configuration names it.
    QString folder = m_dataDir() + (dlna ? QStringLiteral("/dlna") : QStringLiteral("/webdav"));
    QDir().mkpath(folder);
    folder = QFileInfo(folder).canonicalFilePath();
    if (folder.isEmpty()) {
        recordFailure(s, kFolderUnusable, QStringLiteral("cannot make the server's folder"));
        co_await halt(s);
        co_return false;
    }
    Plan planned = plan(kind, args, folder, *port);
    if (!planned.failureCode.isEmpty()) {
        recordFailure(s, planned.failureCode, planned.failure);
        co_await halt(s);
        co_return false;
    }
    if (!dlna && !ShareServerProcess::portIsFree(*port)) {
        recordFailure(s, ShareServerProcess::kPortTaken, QString::number(*port));
        co_await halt(s);
        co_return false;
    }

    // The configuration is written off this thread (it syncs the disk), then awaited.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> written = promise->future();
    promise->start();
    m_writer->start([promise, folders = planned.folders, files = planned.files] {
        promise->addResult(shareWriteFiles(folders, files));
        promise->finish();
    });
    const std::optional<QString> writeFailure = co_await written;
    if (!self)
        co_return false;
    if (writeFailure) {
        recordFailure(s, kFolderUnusable, *writeFailure);
        co_await halt(s);
        co_return false;
    }

    ShareSandbox::Spec spec;
    spec.privateFolder = folder;
    spec.sharedFolder = QFileInfo(*path).canonicalFilePath();
    spec.sharedWritable = !dlna;
    spec.hostNetwork = dlna; // the media server's announcements; lighttpd speaks only to the front
    spec.program = ShareServerProcess::findProgram(dlna ? m_options.dlnaProgram : m_options.webdavProgram);
    const QString configPath = planned.files.first().first;
    spec.readOnlyFiles = {configPath};
    // minidlnad -S and lighttpd -D: in the foreground.
    if (dlna)
        spec.arguments = {QStringLiteral("-S"), QStringLiteral("-f"), configPath, QStringLiteral("-P"),
                          folder + QStringLiteral("/minidlna.pid")};
    else
        spec.arguments = {QStringLiteral("-D"), QStringLiteral("-f"), configPath};
    const std::optional<QStringList> sandboxArgs = ShareSandbox::arguments(spec);
    if (!sandboxArgs) {
        recordFailure(s, kFolderUnusable, QStringLiteral("the shared or the server's folder is not there"));
        co_await halt(s);
        co_return false;
    }
    ShareServerProcess::Launch launch = planned.launch;
    launch.arguments = *sandboxArgs;
    // minidlnad takes a process named in its pid file for itself, still running: the file of
    // a server that was killed names the first process of its namespace, as it is again.
    if (dlna)
        QFile::remove(folder + QStringLiteral("/minidlna.pid"));

    bool started = co_await s.process->start(launch, m_options.startLimit);
    if (!self)
        co_return false;
    if (!started) {
        const ShareServerProcess::Failure failure = s.process->lastFailure();
        recordFailure(s, failure.code, failure.detail);
        co_return false; // the process has stopped what it started
    }
    if (!dlna) {
        if (!s.front)
            s.front = std::make_unique<WebdavFront>();
        QString failure;
        if (!s.front->start({QDir::cleanPath(*path), launch.socketPath, *name, *port}, &failure)) {
            recordFailure(s, kFrontFailed, failure);
            co_await halt(s);
            co_return false;
        }
    }
    s.sharePath = QDir::cleanPath(*path);
    co_return true;
}

QCoro::Task<bool> ShareServerHost::stop(Kind kind)
{
    Server &s = server(kind);
    QPointer<ShareServerHost> self(this);
    if (s.front)
        s.front->stop();
    if (s.process)
        co_await s.process->stop();
    if (self)
        s.problem = {};
    co_return true;
}

QCoro::Task<void> ShareServerHost::stopAll()
{
    QPointer<ShareServerHost> self(this);
    co_await stop(Kind::Dlna);
    if (self)
        co_await stop(Kind::Webdav);
}

QCoro::Task<QVariantMap> ShareServerHost::status(Kind kind)
{
    Server &s = server(kind);
    QPointer<ShareServerHost> self(this);
    bool serving = s.process && co_await s.process->isServing();
    if (self && serving && kind == Kind::Webdav)
        serving = s.front && s.front->isRunning();
    if (!self || !serving) {
        QVariantMap reply{{kShareSuccess, false}, {QStringLiteral("sharePath"), QString()}, {QStringLiteral("shareHost"), QString()}};
        if (self && !s.problem.code.isEmpty()) {
            reply.insert(QStringLiteral("problem"), s.problem.code);
            reply.insert(QStringLiteral("problemDetail"), s.problem.detail);
        }
        co_return reply;
    }
    co_return QVariantMap{{kShareSuccess, true}, {QStringLiteral("sharePath"), s.sharePath}, {QStringLiteral("shareHost"), shareLanAddress()}};
}

} // namespace quillon
