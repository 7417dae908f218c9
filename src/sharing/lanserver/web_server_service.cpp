#include "sharing/lanserver/web_server_service.h"

#include "core/platform/microhttpd_library.h"
#include "native/share/share_policy.h"
#include "sharing/lanserver/asset_loader.h"
#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/handlers/create_handler.h"
#include "sharing/lanserver/handlers/delete_handler.h"
#include "sharing/lanserver/handlers/download_handler.h"
#include "sharing/lanserver/handlers/file_list_handler.h"
#include "sharing/lanserver/handlers/upload_handler.h"
#include "sharing/lanserver/lan_request.h"
#include "sharing/lanserver/response_utils.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

// Limits that keep one client from holding the server: connections per client address, a share
// of all connections that only addresses holding none may take, and the time a connection has
// to send a request line and headers.
constexpr unsigned kConnectionLimit = 512;
constexpr int kPerAddressLimit = 32;
constexpr int kKeptForNewAddresses = 64;
constexpr unsigned kIdleTimeoutSeconds = 120; // a body or reply that stops moving

// What the listener's threads share: the service's values, the count of requests in progress
// (stop() waits for them) and the open connections. Kept alive by the service and by a stop in
// progress.
struct WebServerCore {
    QString rootDir;
    QString title;
    MHD_Daemon *daemon = nullptr;
    bool quiesced = false; // touched only by the owner, then by the one stop in progress
    std::atomic<bool> accepting{true}; // false once a stop began: new connections are closed
    std::atomic<bool> cancel{false};
    std::function<void(const QString &)> log;
    std::chrono::milliseconds headerDeadline{10000};
    std::chrono::milliseconds stopGrace{2000};
    std::chrono::milliseconds settledAge{3000}; // of a small file whose response is kept
    ShareHostPolicy hosts;

    std::mutex mutex;
    std::condition_variable idle;
    int inFlight = 0;
    bool force = false;
    // Requests whose work runs on a thread of its own while their connection is suspended;
    // the daemon may only stop once each has resumed its connection.
    int working = 0;
    std::function<void(const QString &)> beforeWork; // see WebServerService::setWorkObserver

    // Open connections, each with a socket of our own (a duplicate) to end it by.
    struct Connection {
        int fd = -1;
        std::string address;
        bool awaitingHead = true;
        std::chrono::steady_clock::time_point deadline;
    };
    std::mutex connectionsMutex;
    std::condition_variable watch;
    bool watchEnds = false;
    std::unordered_map<const void *, Connection> connections;
    std::unordered_map<std::string, int> perAddress;
    std::thread watchdog;

    // Ends the connections whose request line and headers are late (all of them when `all`).
    void endConnections(bool all)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(connectionsMutex);
        for (auto &[key, connection] : connections) {
            if (all || (connection.awaitingHead && now >= connection.deadline)) {
                ::shutdown(connection.fd, SHUT_RDWR);
                connection.awaitingHead = false; // ended once
            }
        }
    }

    void runWatchdog()
    {
        const auto tick = std::clamp(headerDeadline / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
        std::unique_lock lock(connectionsMutex);
        while (!watchEnds) {
            watch.wait_for(lock, tick);
            if (watchEnds)
                break;
            lock.unlock();
            endConnections(false);
            lock.lock();
        }
    }

    void headArrived(const void *connection, bool arrived)
    {
        std::lock_guard lock(connectionsMutex);
        const auto it = connections.find(connection);
        if (it == connections.end())
            return;
        it->second.awaitingHead = !arrived;
        if (!arrived) // the next request on this connection has the same time for its head
            it->second.deadline = std::chrono::steady_clock::now() + headerDeadline;
    }
};

namespace {

// Per-request state from the request line to the end of the reply.
struct RequestContext {
    QByteArray rawUri;
    bool started = false;
    bool refused = false; // answered before its body: the rest of it is dropped
    bool workDone = false; // its work ran on a thread of its own; the reply waits to be queued
    LanRequest request;
    std::unique_ptr<BodySink> sink;
};

void parseTarget(const QByteArray &rawUri, LanRequest &request)
{
    const qsizetype question = rawUri.indexOf('?');
    const QByteArray path = percentDecode(question < 0 ? rawUri : rawUri.left(question), false);
    request.pathValid = !path.contains('\0');
    request.path = QString::fromUtf8(path);
    if (question < 0)
        return;
    for (const QByteArray &pair : rawUri.mid(question + 1).split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        request.query.insert(QString::fromUtf8(percentDecode(key, true)), QString::fromUtf8(percentDecode(value, true)));
    }
}

// A state-changing request sent by a page of another site (its Origin names another host) is
// refused: requests carry no credentials, so this is the only line against cross-site writes.
bool originAllowed(const LanRequest &request)
{
    if (!request.hasHeader("Origin"))
        return true;
    const QUrl origin(QString::fromUtf8(request.headerValue("Origin")));
    const QByteArray host = request.headerValue("Host").toLower();
    if (!origin.isValid() || origin.host().isEmpty() || host.isEmpty())
        return false;
    QString authority = origin.host().toLower();
    if (authority.contains(QLatin1Char(':')))
        authority = QLatin1Char('[') + authority + QLatin1Char(']');
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443 : 80;
    const int port = origin.port(defaultPort);
    const QString withPort = authority + QLatin1Char(':') + QString::number(port);
    const QString hostText = QString::fromLatin1(host);
    return hostText == withPort || (port == defaultPort && hostText == authority);
}

bool isStateChanging(const QString &path)
{
    return path == QLatin1String("/upload") || path == QLatin1String("/delete") || path == QLatin1String("/create_file")
           || path == QLatin1String("/create_folder") || path == QLatin1String("/save");
}

void handleHomePage(LanRequest &request, const WebServerCore &core)
{
    sendHtmlResponse(request, AssetLoader::loadHtmlIndex(core.title));
}

void handleAssetFile(LanRequest &request)
{
    try {
        const auto bytes = AssetLoader::loadWebResource(request.path);
        if (!bytes)
            throw std::runtime_error(("Asset not found: " + request.path).toStdString());
        request.reply = LanReply{};
        request.reply.status = 200;
        request.reply.addHeader("Content-Type", contentTypeOfPath(request.path));
        request.reply.addHeader("Cache-Control", "public, max-age=31536000");
        request.reply.body = *bytes;
    } catch (const std::exception &e) {
        request.log(QStringLiteral("Error serving asset file: ") + QString::fromUtf8(e.what()));
        sendErrorResponse(request, 404, QStringLiteral("Asset not found"));
    }
}

void handleFile(LanRequest &request, const WebServerCore &core)
{
    if (request.pathValid) {
        if (const auto opened = openSharedFileBeneath(core.rootDir, request.path.mid(1))) {
            sendFileStream(request, opened->fd, opened->size, contentTypeOfPath(opened->path));
            if (request.reply.fd >= 0)
                request.reply.stamp = opened->stamp;
            return;
        }
    }
    const auto target = request.pathValid ? resolveSharedPath(core.rootDir, request.path.mid(1)) : std::nullopt;
    if (!target) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return;
    }
    struct stat st;
    if (::stat(QFile::encodeName(*target).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        sendErrorResponse(request, 404, QStringLiteral("File not found"));
        return;
    }
    const int fd = openRegularFile(*target);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        const int error = fd < 0 ? -fd : errno;
        if (fd >= 0)
            ::close(fd);
        request.log(QStringLiteral("Error serving file: ") + errnoText(error));
        sendErrorResponse(request, 500, QStringLiteral("Failed to serve file"));
        return;
    }
    sendFileStream(request, fd, quint64(opened.st_size), contentTypeOfPath(*target));
}

// The routes whose work may take long whatever the client does: a folder's listing and a
// delete, which walk a folder that may be huge or on a slow disk.
bool takesLong(const QString &path)
{
    return path == QLatin1String("/files") || path == QLatin1String("/delete");
}

// The routes that need no request body, run once the body (if any) has been read.
void route(LanRequest &request, WebServerCore &core)
{
    const QString &path = request.path;
    if (core.beforeWork && takesLong(path))
        core.beforeWork(path);
    if (isStateChanging(path) && request.method == "POST" && !originAllowed(request)) {
        sendErrorResponse(request, 403, QStringLiteral("Cross-origin request refused"));
        return;
    }
    if (path == QLatin1String("/"))
        handleHomePage(request, core);
    else if (path == QLatin1String("/download"))
        handleDownload(request, core.rootDir, core.cancel);
    else if (path == QLatin1String("/files"))
        handleFileList(request, core.rootDir);
    else if (path == QLatin1String("/delete"))
        handleDelete(request, core.rootDir);
    else if (path == QLatin1String("/create_file"))
        handleCreateFile(request, core.rootDir);
    else if (path == QLatin1String("/create_folder"))
        handleCreateFolder(request, core.rootDir);
    else if (path.startsWith(QLatin1String("/web_res/")))
        handleAssetFile(request);
    else
        handleFile(request, core);
}

// The routes that stream the request body; they may answer at once instead.
std::unique_ptr<BodySink> routeWithBody(LanRequest &request, WebServerCore &core)
{
    const QString &path = request.path;
    if (path == QLatin1String("/save") && request.method != "POST") {
        sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
        return nullptr;
    }
    if (request.method == "POST" && !originAllowed(request)) {
        sendErrorResponse(request, 403, QStringLiteral("Cross-origin request refused"));
        return nullptr;
    }
    if (path == QLatin1String("/upload"))
        return handleUpload(request, core.rootDir);
    return handleSaveTextFile(request, core.rootDir);
}

template<typename Fn>
void guarded(LanRequest &request, Fn &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        request.log(QStringLiteral("Error handling request: ") + QString::fromUtf8(e.what()));
        sendErrorResponse(request, 500, QStringLiteral("Internal Server Error"));
    } catch (...) {
        request.log(QStringLiteral("Error handling request: unknown error"));
        sendErrorResponse(request, 500, QStringLiteral("Internal Server Error"));
    }
}

// The size of the pieces a streamed reply is asked for (the connection's buffer may ask less).
constexpr size_t kStreamBlock = 64 * 1024;

ssize_t readBodyStream(void *cls, uint64_t, char *buffer, size_t max)
{
    const qint64 got = static_cast<LanBodyStream *>(cls)->read(buffer, qint64(std::min(max, kStreamBlock)));
    if (got > 0)
        return ssize_t(got);
    return got == 0 ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freeBodyStream(void *cls)
{
    delete static_cast<LanBodyStream *>(cls);
}

// A file part no larger than this goes out as one block read at once: it then leaves with the
// head in one write, where a head and a sendfile of its own cost the client two wake-ups.
constexpr quint64 kSingleBlockFile = 16 * 1024;

// Reads `length` bytes at `offset`; false when the file came short (it changed meanwhile).
bool readBlock(int fd, quint64 offset, QByteArray &block)
{
    for (qsizetype done = 0; done < block.size();) {
        const ssize_t n = ::pread(fd, block.data() + done, size_t(block.size() - done), off_t(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The last small files each server thread sent, as finished responses (body and headers), so
// that the next request for the same version of a file queues the same response again instead
// of reading the file and building its headers anew. A version is trusted only once its change
// time lies a while in the past: a write in the same tick of the file system's clock as the
// read before it would otherwise leave the stamp unchanged.
class SmallReplyCache {
public:
    ~SmallReplyCache()
    {
        for (Entry &entry : m_entries)
            MicrohttpdLibrary::loaded().destroy_response(entry.response);
    }

    // The kept response for this reply (a reference of its own for the caller), or none.
    MHD_Response *find(const LanReply &reply)
    {
        for (Entry &entry : m_entries) {
            if (entry.stamp == *reply.stamp && entry.status == reply.status && entry.headers == reply.headers)
                return entry.response;
        }
        return nullptr;
    }

    // Keeps `response` (whose reference passes here) when its file last changed at least
    // `settled` ago; lets go of it otherwise.
    void keep(const LanReply &reply, MHD_Response *response, std::chrono::milliseconds settled)
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 nowNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        const qint64 settledNs = qint64(settled.count()) * 1'000'000;
        if (nowNs - std::max(reply.stamp->changedNs, reply.stamp->modifiedNs) < settledNs) {
            MicrohttpdLibrary::loaded().destroy_response(response);
            return;
        }
        for (Entry &entry : m_entries) {
            if (entry.stamp.device == reply.stamp->device && entry.stamp.inode == reply.stamp->inode
                && entry.headers == reply.headers) {
                std::swap(entry.response, response); // an older version of the same file goes
                MicrohttpdLibrary::loaded().destroy_response(response);
                entry.stamp = *reply.stamp;
                entry.status = reply.status;
                return;
            }
        }
        if (m_entries.size() >= kEntries) {
            MicrohttpdLibrary::loaded().destroy_response(m_entries[m_next].response);
            m_entries[m_next] = Entry{*reply.stamp, reply.status, reply.headers, response};
            m_next = (m_next + 1) % kEntries;
            return;
        }
        m_entries.push_back(Entry{*reply.stamp, reply.status, reply.headers, response});
    }

    bool wouldKeep(const LanReply &reply) const
    {
        return reply.stamp && reply.status == 200 && reply.offset == 0 && reply.length <= kSingleBlockFile
               && qint64(reply.length) == reply.stamp->size;
    }

private:
    static constexpr size_t kEntries = 32;
    struct Entry {
        FileStamp stamp;
        unsigned status = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        MHD_Response *response = nullptr;
    };
    std::vector<Entry> m_entries;
    size_t m_next = 0;
};

MHD_Response *responseWithHeaders(MHD_Response *response, const LanReply &reply)
{
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    for (const auto &[name, value] : reply.headers) {
        if (mhd.add_response_header(response, name.constData(), value.constData()) != MHD_YES) {
            mhd.destroy_response(response);
            return nullptr;
        }
    }
    return response;
}

MHD_Result queueReply(MHD_Connection *connection, LanReply &reply,
                      std::chrono::milliseconds settled = std::chrono::hours(24 * 365))
{
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    MHD_Response *response = nullptr;
    thread_local SmallReplyCache smallReplies;
    const bool keepable = reply.fd >= 0 && smallReplies.wouldKeep(reply);
    if (keepable) {
        if (MHD_Response *kept = smallReplies.find(reply)) {
            ::close(reply.fd);
            reply.fd = -1;
            return mhd.queue_response(connection, reply.status, kept);
        }
    }
    if (reply.fd >= 0 && reply.length <= kSingleBlockFile) {
        QByteArray block(qsizetype(reply.length), Qt::Uninitialized);
        const bool read = readBlock(reply.fd, reply.offset, block);
        ::close(reply.fd);
        reply.fd = -1;
        if (!read)
            return MHD_NO; // as a stream that fails: the connection ends
        response = mhd.create_response_from_buffer(size_t(block.size()), block.data(), MHD_RESPMEM_MUST_COPY);
    } else if (reply.fd >= 0) {
        ::fcntl(reply.fd, F_SETFL, 0); // blocking: the file is sent from the kernel's side
        response = mhd.create_response_from_fd_at_offset64(reply.length, reply.fd, reply.offset);
        if (!response)
            ::close(reply.fd);
        reply.fd = -1; // the response owns it now
    } else if (reply.stream) {
        response = mhd.create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &readBodyStream,
                                                     reply.stream.get(), &freeBodyStream);
        if (response)
            (void)reply.stream.release(); // the response owns it now
    } else {
        response = mhd.create_response_from_buffer(size_t(reply.body.size()), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response || !(response = responseWithHeaders(response, reply)))
        return MHD_NO;
    const MHD_Result queued = mhd.queue_response(connection, reply.status, response);
    if (keepable)
        smallReplies.keep(reply, response, settled); // or let go of it
    else
        mhd.destroy_response(response);
    return queued;
}

void *requestStarted(void *cls, const char *uri, MHD_Connection *)
{
    auto *core = static_cast<WebServerCore *>(cls);
    {
        std::lock_guard lock(core->mutex);
        ++core->inFlight;
    }
    auto *context = new RequestContext;
    context->rawUri = QByteArray(uri ? uri : "");
    return context;
}

void requestCompleted(void *cls, MHD_Connection *connection, void **conCls, MHD_RequestTerminationCode)
{
    auto *core = static_cast<WebServerCore *>(cls);
    core->headArrived(connection, false);
    auto *context = static_cast<RequestContext *>(*conCls);
    if (context) {
        if (context->request.reply.fd >= 0)
            ::close(context->request.reply.fd);
        delete context; // a sink left here removes its temporary files
    }
    *conCls = nullptr;
    std::lock_guard lock(core->mutex);
    --core->inFlight;
    core->idle.notify_all();
}

MHD_Result answer(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                  const char *uploadData, size_t *uploadDataSize, void **conCls)
{
    auto *core = static_cast<WebServerCore *>(cls);
    auto *context = static_cast<RequestContext *>(*conCls);
    if (!context)
        return MHD_NO;
    LanRequest &request = context->request;

    if (!context->started) {
        context->started = true;
        request.method = QByteArray(method);
        request.connection = connection;
        request.log = [core](const QString &message) { core->log(message); };
        parseTarget(context->rawUri, request);
        request.header = [connection](const char *name) -> std::optional<QByteArray> {
            const char *value = MicrohttpdLibrary::loaded().lookup_connection_value(connection, MHD_HEADER_KIND, name);
            if (!value)
                return std::nullopt;
            return QByteArray(value);
        };
        core->headArrived(connection, true);
        if (!core->hosts.allows(request.headerValue("Host"))) {
            sendErrorResponse(request, 403, QStringLiteral("Host not allowed"));
            context->refused = true;
            return queueReply(connection, request.reply);
        }
        // The page and its API use these three; any other method (a WebDAV client's COPY,
        // PUT or PROPFIND) would otherwise be answered as a GET of the same path.
        if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
            sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
            request.reply.addHeader("Allow", "GET, HEAD, POST");
            context->refused = true;
            return queueReply(connection, request.reply);
        }
        if (request.path == QLatin1String("/upload") || request.path == QLatin1String("/save")) {
            guarded(request, [&] { context->sink = routeWithBody(request, *core); });
            if (request.reply.isSet())
                return queueReply(connection, request.reply);
        }
        return MHD_YES;
    }

    if (context->refused) {
        *uploadDataSize = 0;
        return MHD_YES;
    }

    if (*uploadDataSize > 0) {
        if (context->sink) {
            guarded(request, [&] { context->sink->feed(uploadData, *uploadDataSize); });
            if (request.reply.isSet()) {
                context->sink.reset();
                *uploadDataSize = 0;
                return queueReply(connection, request.reply);
            }
        }
        *uploadDataSize = 0; // bodies of the other routes are read and dropped
        return MHD_YES;
    }

    if (context->workDone)
        return queueReply(connection, request.reply, core->settledAge);
    if (!context->sink && takesLong(request.path)) {
        // A listing or a delete can take long (a huge folder, a slow or hung disk): it runs
        // on a thread of its own, so that the other connections of this server thread go on
        // being served meanwhile. The connection waits suspended; resumed, it comes back here
        // with the reply.
        {
            std::lock_guard lock(core->mutex);
            ++core->working;
        }
        MicrohttpdLibrary::loaded().suspend_connection(connection);
        std::thread([core, context, connection] {
            guarded(context->request, [&] { route(context->request, *core); });
            if (!context->request.reply.isSet())
                sendErrorResponse(context->request, 500, QStringLiteral("Internal Server Error"));
            context->workDone = true;
            // Resumed outside the lock: the daemon's threads take it while they hold their own.
            MicrohttpdLibrary::loaded().resume_connection(connection);
            std::lock_guard lock(core->mutex);
            --core->working;
            core->idle.notify_all();
        }).detach();
        return MHD_YES;
    }
    if (context->sink)
        guarded(request, [&] { context->sink->finish(request); });
    else
        guarded(request, [&] { route(request, *core); });
    context->sink.reset();
    if (!request.reply.isSet())
        sendErrorResponse(request, 500, QStringLiteral("Internal Server Error"));
    return queueReply(connection, request.reply, core->settledAge);
}

// Runs on the listener's thread before a connection is taken, as does the start notice below,
// so the counts it reads are those of every connection taken so far.
MHD_Result acceptPolicy(void *cls, const sockaddr *address, socklen_t length)
{
    auto *core = static_cast<WebServerCore *>(cls);
    if (!core->accepting.load())
        return MHD_NO;
    const std::string key = peerAddressKey(address, length);
    std::lock_guard lock(core->connectionsMutex);
    const auto it = core->perAddress.find(key);
    const int held = it == core->perAddress.end() ? 0 : it->second;
    if (held >= kPerAddressLimit)
        return MHD_NO;
    if (held > 0 && core->connections.size() >= kConnectionLimit - kKeptForNewAddresses)
        return MHD_NO;
    return MHD_YES;
}

void connectionNotice(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    auto *core = static_cast<WebServerCore *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
        const MHD_ConnectionInfo *fdInfo = mhd.get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo *addressInfo = mhd.get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        WebServerCore::Connection entry;
        entry.fd = fdInfo ? ::fcntl(fdInfo->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (addressInfo && addressInfo->client_addr) {
            const sockaddr *address = addressInfo->client_addr;
            entry.address = peerAddressKey(address, address->sa_family == AF_INET6 ? socklen_t(sizeof(sockaddr_in6))
                                                                              : socklen_t(sizeof(sockaddr_in)));
        }
        entry.deadline = std::chrono::steady_clock::now() + core->headerDeadline;
        std::lock_guard lock(core->connectionsMutex);
        ++core->perAddress[entry.address];
        core->connections.emplace(connection, std::move(entry));
        return;
    }
    std::lock_guard lock(core->connectionsMutex);
    const auto it = core->connections.find(connection);
    if (it == core->connections.end())
        return;
    if (it->second.fd >= 0)
        ::close(it->second.fd);
    if (--core->perAddress[it->second.address] <= 0)
        core->perAddress.erase(it->second.address);
    core->connections.erase(it);
}

// The server's threads, each waiting on its share of the connections: one per processor this
// process may run on, so that every core serves, and at least two, so that one long piece of
// work (a folder deleted, a big listing) leaves the other connections served.
unsigned serverThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return unsigned(std::clamp(cores, 2, 16));
}

// Stops accepting new connections; quick, it does not wait for the server's threads.
void stopAccepting(WebServerCore &core)
{
    // Not by quiescing the daemon: with a pool of epoll threads, libmicrohttpd aborts the
    // process when one of its threads takes the listening socket out of its own epoll set
    // while the quiesce does the same. The socket stays open until the daemon stops, and a
    // connection that still arrives is closed before any request is read.
    if (!core.daemon || core.quiesced)
        return;
    core.accepting = false;
    core.quiesced = true;
}

// Stops accepting, lets requests in progress run for the grace (less when forced), then ends
// every connection and closes.
void closeListener(const std::shared_ptr<WebServerCore> &core)
{
    MHD_Daemon *daemon = core->daemon;
    if (!daemon)
        return;
    stopAccepting(*core);
    {
        std::unique_lock lock(core->mutex);
        core->idle.wait_for(lock, core->stopGrace, [&] { return core->inFlight == 0 || core->force; });
    }
    core->cancel = true;
    core->endConnections(true);
    {
        // Every suspended connection must be resumed before the daemon stops: the work of
        // each is waited for, as the daemon's threads would wait for theirs.
        std::unique_lock lock(core->mutex);
        core->idle.wait(lock, [&] { return core->working == 0; });
    }
    MicrohttpdLibrary::loaded().stop_daemon(daemon);
    core->daemon = nullptr;
    {
        std::lock_guard lock(core->connectionsMutex);
        core->watchEnds = true;
    }
    core->watch.notify_all();
    if (core->watchdog.joinable())
        core->watchdog.join();
}

} // namespace

WebServerService::WebServerService(int port, QString rootDir, QString title, QObject *parent)
    : QObject(parent), m_port(port), m_rootDir(std::move(rootDir)), m_title(std::move(title))
{
    qRegisterMetaType<quillon::WebServerState>();
    // After the constructor returns, so a listener connected right away sees the log line.
    QTimer::singleShot(0, this, [this] { _ensureDirectoryExists(); });
}

WebServerService::~WebServerService()
{
    *m_alive = false;
    // Requests still in progress are not waited for any more: their connections are closed.
    for (const auto &core : {m_core, m_closingCore}) {
        if (!core)
            continue;
        {
            std::lock_guard lock(core->mutex);
            core->force = true;
        }
        core->cancel = true;
        core->idle.notify_all();
    }
    joinStopThread();
    if (m_core) {
        closeListener(m_core);
        m_core.reset();
    }
}

void WebServerService::joinStopThread()
{
    if (m_stopThread.joinable())
        m_stopThread.join();
}

void WebServerService::_ensureDirectoryExists()
{
    if (QFileInfo(m_rootDir).isDir())
        return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(m_rootDir).toStdString()), error);
    if (error)
        _log(QStringLiteral("Error creating directory: ") + QString::fromStdString(error.message()));
    else
        _log(QStringLiteral("Created shared directory: ") + m_rootDir);
}

QString WebServerService::logLine(const QString &message)
{
    return QLatin1Char('[') + isoLocalNow() + QStringLiteral("] ") + message;
}

void WebServerService::_setState(WebServerState state)
{
    if (m_closed.load())
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void WebServerService::_log(const QString &message)
{
    if (m_closed.load())
        return;
    Q_EMIT logged(logLine(message));
}

QCoro::Task<> WebServerService::start()
{
    // A start asked for while a stop still finishes follows it (the stop always ends, within
    // its grace).
    QPointer<WebServerService> self(this);
    while (m_state.load() == WebServerState::stopping && !m_closed.load()) {
        co_await qCoro(this, &WebServerService::stateChanged);
        if (!self)
            co_return;
    }
    const WebServerState current = m_state.load();
    if (current == WebServerState::starting || current == WebServerState::running
        || current == WebServerState::stopping) {
        _log(QStringLiteral("Server is already running or starting"));
        co_return;
    }
    _setState(WebServerState::starting);
    _log(QStringLiteral("Starting web server on port %1...").arg(m_port));

    QString failure;
    int failureCode = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failureCode = errno;
        failure = errnoText(failureCode);
    } else {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Every server thread waits for it: the one that does not win a connection must not
        // stay in accept().
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(m_port));
        address.sin_addr.s_addr = htonl(m_bindAddress.toIPv4Address());
        if (m_port < 0 || m_port > 65535)
            failure = QStringLiteral("Invalid port %1").arg(m_port);
        else if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
                 || ::listen(fd, SOMAXCONN) != 0) {
            failureCode = errno;
            failure = errnoText(failureCode);
        }
    }

    const MicrohttpdLibrary *mhd = nullptr;
    if (failure.isEmpty())
        mhd = MicrohttpdLibrary::load(&failure);
    std::shared_ptr<WebServerCore> core;
    if (failure.isEmpty()) {
        core = std::make_shared<WebServerCore>();
        core->rootDir = m_rootDir;
        core->title = m_title;
        core->headerDeadline = m_headerDeadline;
        core->stopGrace = m_stopGrace;
        core->settledAge = m_settledAge;
        core->beforeWork = m_workObserver;
        QPointer<WebServerService> self(this);
        auto alive = m_alive;
        core->log = [self, alive](const QString &message) {
            const QString line = logLine(message);
            if (!*alive)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, line] {
                    if (self && !self->m_closed.load())
                        Q_EMIT self->logged(line);
                },
                Qt::QueuedConnection);
        };
        core->daemon = mhd->start_daemon(
            MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME, 0, &acceptPolicy,
            core.get(), &answer, core.get(),
            MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),
            MHD_OPTION_URI_LOG_CALLBACK, &requestStarted, core.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, core.get(),
            MHD_OPTION_NOTIFY_CONNECTION, &connectionNotice, core.get(),
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
            MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
            MHD_OPTION_THREAD_POOL_SIZE, serverThreads(),
            MHD_OPTION_END);
        if (!core->daemon)
            failure = QStringLiteral("Unable to start the HTTP server");
        else
            core->watchdog = std::thread([raw = core.get()] { raw->runWatchdog(); });
    }
    if (!failure.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        _setState(WebServerState::error);
        _log(QStringLiteral("Failed to start web server: ") + failure);
        throw WebServerError(failure.toStdString(), failureCode);
    }
    m_core = core;
    const MHD_DaemonInfo *info = mhd->get_daemon_info(core->daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_boundPort = info ? info->port : quint16(m_port);
    _log(QStringLiteral("Web server started on port %1").arg(m_port));
    _setState(WebServerState::running);
    _log(QStringLiteral("Web server is ready"));
}

QCoro::Task<> WebServerService::stop()
{
    if (m_state.load() == WebServerState::stopped)
        co_return;
    _setState(WebServerState::stopping);
    _log(QStringLiteral("Stopping web server..."));
    // Disposed: nothing more is said. Here rather than once dispose() returns, as a listener
    // already closed by the time the stop waits for it ends the stop within that call.
    if (m_closeWhenStopBegins)
        m_closed = true;
    if (std::shared_ptr<WebServerCore> core = std::exchange(m_core, nullptr)) {
        auto alive = m_alive;
        joinStopThread();
        QPromise<void> promise;
        QFuture<void> done = promise.future();
        promise.start();
        m_closingCore = core;
        stopAccepting(*core); // at once: no new connection gets in while the others finish
        m_stopThread = std::thread([core, promise = std::move(promise)]() mutable {
            closeListener(core);
            promise.finish();
        });
        co_await done;
        if (!*alive)
            co_return; // destroyed while closing
        m_closingCore.reset();
    }
    m_boundPort = 0;
    // Closing the listener cannot fail here (quiesce and stop report no error): a stop always
    // ends stopped.
    _setState(WebServerState::stopped);
    _log(QStringLiteral("Web server stopped"));
}

void WebServerService::stopForQuit()
{
    if (std::shared_ptr<WebServerCore> core = std::exchange(m_core, nullptr))
        closeListener(core);
    joinStopThread(); // a stop already under way ends within its own grace
    m_closingCore.reset();
    m_boundPort = 0;
    if (!m_closed.load())
        m_state = WebServerState::stopped;
}

QCoro::Task<> WebServerService::stopThenDelete()
{
    QPointer<WebServerService> self(this);
    co_await stop();
    if (self)
        self->deleteLater();
}

void WebServerService::dispose()
{
    if (m_closed.load())
        return;
    m_closeWhenStopBegins = true;
    stopThenDelete(); // runs until its first wait, the streams closed once it has begun
    m_closed = true; // (a service that was stopped already says nothing at all)
}

} // namespace quillon
