#include "native/share/webdav_front.h"

#include "core/platform/microhttpd_library.h"
#include "native/share/connection_gate.h"
#include "native/share/share_policy.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillon {

namespace {

// The connections' limits, as the LAN server holds them: 32 a client address, 512 in all of
// which the last 64 go only to addresses that hold none, 10 s for a request's head (which
// the gate reads before libmicrohttpd sees the connection), 16 KiB for it (lighttpd itself
// takes 8 KiB a header line). A body or a reply that stops moving ends after 120 s.
constexpr unsigned kConnectionLimit = 512;
constexpr unsigned kPerAddressLimit = 32;
constexpr unsigned kKeptForNewAddresses = 64;
constexpr std::chrono::milliseconds kHeadDeadline{10000};
constexpr qsizetype kRequestHeadLimit = 16 * 1024;
constexpr unsigned kIdleTimeoutSeconds = 120;
// Each connection's memory in libmicrohttpd: room for the whole head the gate let through,
// so libmicrohttpd never answers 431 itself.
constexpr size_t kConnectionMemory = 64 * 1024;
constexpr qsizetype kHeadLimit = 64 * 1024; // of lighttpd's reply head
// The name lighttpd is told it is reached by; the client's own Host never reaches it.
const QByteArray kBackendHost = "localhost";

// Request headers that belong to one connection, or that the front writes itself.
bool isFrontRequestHeader(const QByteArray &lower)
{
    static const std::set<QByteArray> names{"host", "connection", "keep-alive", "proxy-connection", "te",
                                            "trailer", "upgrade", "transfer-encoding", "content-length",
                                            "destination", "expect", "proxy-authorization"};
    return names.count(lower) > 0;
}

bool isFrontReplyHeader(const QByteArray &lower)
{
    static const std::set<QByteArray> names{"connection", "keep-alive", "transfer-encoding", "content-length",
                                            "server", "date", "content-security-policy", "x-content-type-options"};
    return names.count(lower) > 0;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

} // namespace

struct WebdavFrontCore {
    QByteArray realRoot;
    QByteArray backendSocket;
    QByteArray serverHeader;
    ShareHostPolicy hosts;
    MHD_Daemon *daemon = nullptr;
    // Declared after the daemon's pointer, so it outlives the daemon's last connection.
    ConnectionGate gate;

    // Backend connections in use, ended at a stop so no thread stays blocked on lighttpd.
    std::mutex mutex;
    std::set<int> backends;
    bool stopping = false;

    int connectBackend()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(backendSocket.size()) >= sizeof(address.sun_path)) {
            ::close(fd);
            return -1;
        }
        std::memcpy(address.sun_path, backendSocket.constData(), size_t(backendSocket.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        const timeval timeout{kIdleTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return -1;
        }
        backends.insert(fd);
        return fd;
    }

    void closeBackend(int fd)
    {
        if (fd < 0)
            return;
        {
            std::lock_guard lock(mutex);
            backends.erase(fd);
        }
        ::close(fd);
    }
};

namespace {

// A reply body read from lighttpd: the bytes already read with the head, then the socket,
// decoded when lighttpd sent it in chunks.
struct BackendBody {
    WebdavFrontCore *core = nullptr;
    int fd = -1;
    QByteArray buffered;
    bool chunked = false;
    qint64 chunkLeft = 0; // of the current chunk
    bool ended = false;

    ~BackendBody() { core->closeBackend(fd); }

    // Some more bytes into `buffered`; false at the end or on an error.
    bool fill()
    {
        char block[16384];
        while (true) {
            const ssize_t got = ::recv(fd, block, sizeof(block), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            buffered.append(block, got);
            return true;
        }
    }

    ssize_t read(char *out, size_t max)
    {
        if (ended)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (!chunked) {
            if (buffered.isEmpty() && !fill())
                return MHD_CONTENT_READER_END_OF_STREAM;
            const size_t n = std::min(max, size_t(buffered.size()));
            std::memcpy(out, buffered.constData(), n);
            buffered.remove(0, qsizetype(n));
            return ssize_t(n);
        }
        while (chunkLeft == 0) {
            // "SIZE[;ext]\r\n", after the "\r\n" ending the previous chunk.
            qsizetype lineEnd;
            while ((lineEnd = buffered.indexOf("\r\n")) < 0) {
                if (buffered.size() > 4096 || !fill())
                    return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            const QByteArray line = buffered.left(lineEnd);
            buffered.remove(0, lineEnd + 2);
            if (line.isEmpty())
                continue; // the end of the previous chunk's data
            bool ok = false;
            const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return MHD_CONTENT_READER_END_WITH_ERROR;
            if (size == 0) {
                ended = true;
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            chunkLeft = size;
        }
        if (buffered.isEmpty() && !fill())
            return MHD_CONTENT_READER_END_WITH_ERROR;
        const size_t n = std::min({max, size_t(buffered.size()), size_t(chunkLeft)});
        std::memcpy(out, buffered.constData(), n);
        buffered.remove(0, qsizetype(n));
        chunkLeft -= qint64(n);
        return ssize_t(n);
    }
};

ssize_t readBody(void *cls, uint64_t, char *buffer, size_t max)
{
    return static_cast<BackendBody *>(cls)->read(buffer, max);
}

void freeBody(void *cls)
{
    delete static_cast<BackendBody *>(cls);
}

// One request from its line to the end of its reply.
struct Exchange {
    QByteArray rawUri;
    bool started = false;
    bool answered = false; // a reply of the front's own is queued; the body is dropped
    bool chunkedUpload = false;
    bool backendFailed = false;
    int backend = -1;
    QByteArray host;
    WebdavFrontCore *core = nullptr;

    ~Exchange()
    {
        if (core)
            core->closeBackend(backend);
    }
};

void addShareHeaders(const MicrohttpdLibrary &mhd, MHD_Response *response, const WebdavFrontCore &core)
{
    for (const auto &[name, value] : kSharedContentHeaders)
        mhd.add_response_header(response, name, value);
    if (!core.serverHeader.isEmpty())
        mhd.add_response_header(response, "Server", core.serverHeader.constData());
    // One request a connection: the next one comes through the gate again, which checks its
    // head before libmicrohttpd reads it (libmicrohttpd's own error replies could carry none
    // of these headers).
    mhd.add_response_header(response, "Connection", "close");
}

// A reply of the gate's own, with the same headers.
QByteArray gateReply(const WebdavFrontCore &core, unsigned status, const char *reason, const char *text)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    reply += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(qsizetype(std::strlen(text)))
             + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : kSharedContentHeaders)
        reply += QByteArray(name) + ": " + value + "\r\n";
    if (!core.serverHeader.isEmpty())
        reply += "Server: " + core.serverHeader + "\r\n";
    return reply + "\r\n" + text;
}

MHD_Result answerPlain(MHD_Connection *connection, const WebdavFrontCore &core, unsigned status, const char *text)
{
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    MHD_Response *response = mhd.create_response_from_buffer(std::strlen(text), const_cast<char *>(text),
                                                             MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    mhd.add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    addShareHeaders(mhd, response, core);
    const MHD_Result queued = mhd.queue_response(connection, status, response);
    mhd.destroy_response(response);
    return queued;
}

struct Checked {
    QList<QByteArray> segments;
    QByteArray target; // re-encoded, with the query
};

// The path of a request target (or of a Destination's URL), checked against the share.
// The status to refuse with, else the segments.
std::variant<unsigned, Checked> checkPath(const WebdavFrontCore &core, const QByteArray &target)
{
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    if (!path.startsWith('/'))
        return 400u;
    const auto segments = SharePath::segments(path);
    if (!segments)
        return 400u;
    if (!SharePath::staysInside(core.realRoot, *segments))
        return 403u;
    Checked checked;
    checked.segments = *segments;
    checked.target = SharePath::encode(*segments, path.endsWith('/') && !segments->isEmpty());
    if (question >= 0)
        checked.target += target.mid(question);
    return checked;
}

struct HeaderList {
    QList<QPair<QByteArray, QByteArray>> items;
};

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<HeaderList *>(cls)->items.append({QByteArray(key ? key : ""), QByteArray(value ? value : "")});
    return MHD_YES;
}

MHD_Result startExchange(WebdavFrontCore &core, Exchange &exchange, MHD_Connection *connection, const QByteArray &method)
{
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    HeaderList headers;
    mhd.get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &headers);
    // The gate lets only heads with one Host through; this holds should it ever change.
    const qsizetype hostCount = std::count_if(headers.items.cbegin(), headers.items.cend(),
                                              [](const auto &header) { return header.first.toLower() == "host"; });
    if (hostCount != 1)
        return answerPlain(connection, core, 400, "A request names its host once\n");
    const char *host = mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    exchange.host = host ? QByteArray(host) : QByteArray();
    if (!core.hosts.allows(exchange.host))
        return answerPlain(connection, core, 403, "Host not allowed\n");

    const auto source = checkPath(core, exchange.rawUri);
    if (const unsigned *status = std::get_if<unsigned>(&source))
        return answerPlain(connection, core, *status, *status == 403 ? "Outside the shared folder\n" : "Bad path\n");
    const Checked &checked = std::get<Checked>(source);
    const bool recursive = method == "DELETE" || method == "COPY" || method == "MOVE";
    // The shared folder itself is never deleted or moved, under its name or through a link
    // to it.
    const QByteArray realSource = SharePath::realTarget(core.realRoot, checked.segments);
    if ((method == "DELETE" || method == "MOVE") && (checked.segments.isEmpty() || realSource == core.realRoot))
        return answerPlain(connection, core, 403, "The shared folder itself cannot be deleted or moved\n");
    if (recursive) {
        switch (SharePath::checkTree(core.realRoot, checked.segments)) {
        case SharePath::Tree::Inside:
            break;
        case SharePath::Tree::LeadsOut:
            return answerPlain(connection, core, 403, "The folder holds a link out of the shared folder\n");
        case SharePath::Tree::TooDeep:
            return answerPlain(connection, core, 403,
                               "The folder is nested too deeply (more than 64 levels) to be copied, moved or deleted\n");
        }
    }

    QByteArray destination;
    if (const char *value = mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Destination")) {
        QByteArray text(value);
        if (!text.startsWith('/')) {
            // An absolute URL ("http://" authority path): it names this server.
            const qsizetype schemeEnd = text.indexOf("://");
            const QByteArray scheme = schemeEnd < 0 ? QByteArray() : text.left(schemeEnd).toLower();
            if (scheme != "http" && scheme != "https")
                return answerPlain(connection, core, 400, "Bad Destination\n");
            const qsizetype pathStart = text.indexOf('/', schemeEnd + 3);
            const QByteArray authority = text.mid(schemeEnd + 3, pathStart < 0 ? -1 : pathStart - schemeEnd - 3);
            if (!core.hosts.allows(authority))
                return answerPlain(connection, core, 502, "Destination on another server\n");
            text = pathStart < 0 ? QByteArray("/") : text.mid(pathStart);
        }
        const auto target = checkPath(core, text);
        if (const unsigned *status = std::get_if<unsigned>(&target))
            return answerPlain(connection, core, *status, "Destination outside the shared folder\n");
        const Checked &to = std::get<Checked>(target);
        if (SharePath::treeLeadsOut(core.realRoot, to.segments))
            return answerPlain(connection, core, 403, "The destination holds a link out of the shared folder\n");
        // Neither onto the shared folder itself, nor a folder into itself or below itself,
        // compared where they really are (a link in the path back into the share counts).
        const QByteArray landing = SharePath::realDestination(core.realRoot, to.segments);
        if (to.segments.isEmpty() || landing == core.realRoot)
            return answerPlain(connection, core, 403, "The shared folder itself cannot be replaced\n");
        if (!realSource.isEmpty() && SharePath::isWithin(realSource, landing))
            return answerPlain(connection, core, 403, "A folder cannot be copied or moved into itself\n");
        destination = "http://" + kBackendHost + to.target;
    } else if (method == "COPY" || method == "MOVE") {
        return answerPlain(connection, core, 400, "COPY and MOVE need a Destination\n");
    }

    exchange.backend = core.connectBackend();
    if (exchange.backend < 0)
        return answerPlain(connection, core, 502, "The WebDAV server does not answer\n");

    QByteArray head = method + ' ' + checked.target + " HTTP/1.1\r\nHost: " + kBackendHost + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers.items) {
        const QByteArray lower = name.toLower();
        if (lower == "transfer-encoding" && value.toLower().contains("chunked"))
            exchange.chunkedUpload = true;
        else if (lower == "content-length")
            head += "Content-Length: " + value + "\r\n";
        if (!isFrontRequestHeader(lower))
            head += name + ": " + value + "\r\n";
    }
    if (exchange.chunkedUpload)
        head += "Transfer-Encoding: chunked\r\n";
    if (!destination.isEmpty())
        head += "Destination: " + destination + "\r\n";
    head += "\r\n";
    if (!sendAll(exchange.backend, head.constData(), size_t(head.size())))
        exchange.backendFailed = true;
    return MHD_YES;
}

MHD_Result finishExchange(WebdavFrontCore &core, Exchange &exchange, MHD_Connection *connection, const QByteArray &method)
{
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    if (exchange.chunkedUpload && !exchange.backendFailed)
        exchange.backendFailed = !sendAll(exchange.backend, "0\r\n\r\n", 5);
    auto body = std::make_unique<BackendBody>();
    body->core = &core;
    body->fd = std::exchange(exchange.backend, -1);
    qsizetype headEnd;
    while ((headEnd = body->buffered.indexOf("\r\n\r\n")) < 0) {
        if (body->buffered.size() > kHeadLimit || !body->fill())
            return answerPlain(connection, core, 502, "The WebDAV server gave no answer\n");
    }
    const QList<QByteArray> lines = body->buffered.left(headEnd).split('\n');
    body->buffered.remove(0, headEnd + 4);
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool ok = false;
    const unsigned status = statusLine.size() >= 2 ? statusLine.at(1).toUInt(&ok) : 0;
    if (!ok || status < 100 || status > 599)
        return answerPlain(connection, core, 502, "The WebDAV server gave a broken answer\n");

    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        QByteArray value = line.mid(colon + 1).trimmed();
        const QByteArray lower = name.toLower();
        if (lower == "content-length")
            length = value.toLongLong();
        if (lower == "transfer-encoding" && value.toLower().contains("chunked"))
            body->chunked = true;
        if (isFrontReplyHeader(lower))
            continue;
        if (lower == "location" && value.startsWith("http://" + kBackendHost))
            value = "http://" + exchange.host + value.mid(7 + kBackendHost.size());
        headers.append({name, value});
    }

    const bool bodiless = method == "HEAD" || status == 204 || status == 304 || status < 200;
    MHD_Response *response = nullptr;
    if (bodiless && (method != "HEAD" || length < 0)) {
        response = mhd.create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
        const uint64_t size = !body->chunked && length >= 0 ? uint64_t(length) : MHD_SIZE_UNKNOWN;
        BackendBody *raw = body.release();
        response = mhd.create_response_from_callback(size, 16384, &readBody, raw, &freeBody);
        if (!response)
            delete raw;
    }
    if (!response)
        return MHD_NO;
    for (const auto &[name, value] : headers)
        mhd.add_response_header(response, name.constData(), value.constData());
    addShareHeaders(mhd, response, core);
    const MHD_Result queued = mhd.queue_response(connection, status, response);
    mhd.destroy_response(response);
    return queued;
}

void *requestStarted(void *cls, const char *uri, MHD_Connection *)
{
    auto *exchange = new Exchange;
    exchange->core = static_cast<WebdavFrontCore *>(cls);
    exchange->rawUri = QByteArray(uri ? uri : "");
    return exchange;
}

// A connection the gate handed over has closed: its address may hold another.
void connectionNotice(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    if (code != MHD_CONNECTION_NOTIFY_CLOSED)
        return;
    auto *core = static_cast<WebdavFrontCore *>(cls);
    const MHD_ConnectionInfo *info =
        MicrohttpdLibrary::loaded().get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info && info->client_addr) {
        const sockaddr *address = info->client_addr;
        core->gate.released(address, address->sa_family == AF_INET6 ? socklen_t(sizeof(sockaddr_in6))
                                                                   : socklen_t(sizeof(sockaddr_in)));
    }
}

// libmicrohttpd's threads, each on its own epoll set: one per processor this process may run
// on, at least four (a thread waits while lighttpd works on a request) and at most eight.
unsigned frontThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 4;
    return unsigned(std::clamp(cores, 4, 8));
}

void requestCompleted(void *, MHD_Connection *, void **conCls, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*conCls);
    *conCls = nullptr;
}

MHD_Result answer(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                  const char *uploadData, size_t *uploadDataSize, void **conCls)
{
    auto *core = static_cast<WebdavFrontCore *>(cls);
    auto *exchange = static_cast<Exchange *>(*conCls);
    if (!exchange)
        return MHD_NO;
    const QByteArray verb(method ? method : "");
    if (!exchange->started) {
        exchange->started = true;
        const MHD_Result result = startExchange(*core, *exchange, connection, verb);
        exchange->answered = exchange->backend < 0;
        return result;
    }
    if (exchange->answered) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (*uploadDataSize > 0) {
        if (!exchange->backendFailed) {
            bool sent = true;
            if (exchange->chunkedUpload) {
                const QByteArray size = QByteArray::number(qulonglong(*uploadDataSize), 16) + "\r\n";
                sent = sendAll(exchange->backend, size.constData(), size_t(size.size()));
            }
            sent = sent && sendAll(exchange->backend, uploadData, *uploadDataSize);
            if (sent && exchange->chunkedUpload)
                sent = sendAll(exchange->backend, "\r\n", 2);
            exchange->backendFailed = !sent;
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }
    exchange->answered = true;
    return finishExchange(*core, *exchange, connection, verb);
}

} // namespace

WebdavFront::WebdavFront() = default;

WebdavFront::~WebdavFront()
{
    stop();
}

bool WebdavFront::start(const Options &options, QString *failure)
{
    stop();
    auto fail = [failure](const QString &why) {
        if (failure)
            *failure = why;
        return false;
    };
    QString loadFailure;
    const MicrohttpdLibrary *mhd = MicrohttpdLibrary::load(&loadFailure);
    if (!mhd)
        return fail(loadFailure);
    auto core = std::make_unique<WebdavFrontCore>();
    core->realRoot = SharePath::realRoot(options.root);
    if (core->realRoot.isEmpty())
        return fail(QStringLiteral("the shared folder is not there"));
    core->backendSocket = QFile::encodeName(options.backendSocket);
    core->serverHeader = shareHeaderText(options.deviceName);
    // No listening socket of its own: the gate takes the connections and hands over those
    // whose heads are complete and sound.
    core->daemon = mhd->start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &answer,
        core.get(), MHD_OPTION_URI_LOG_CALLBACK, &requestStarted, core.get(), MHD_OPTION_NOTIFY_COMPLETED,
        &requestCompleted, core.get(), MHD_OPTION_NOTIFY_CONNECTION, &connectionNotice, core.get(),
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, 2 * kConnectionLimit,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_THREAD_POOL_SIZE, frontThreads(),
        MHD_OPTION_END);
    if (!core->daemon)
        return fail(QStringLiteral("the front's server did not start"));
    ConnectionGate::Limits limits;
    limits.connections = kConnectionLimit;
    limits.perAddress = kPerAddressLimit;
    limits.keptForNewAddresses = kKeptForNewAddresses;
    limits.headDeadline = kHeadDeadline;
    limits.headLimit = kRequestHeadLimit;
    WebdavFrontCore *raw = core.get();
    QString gateFailure;
    const bool listening = core->gate.start(
        options.port, limits,
        [raw](int fd, const sockaddr *address, socklen_t length) {
            return MicrohttpdLibrary::loaded().add_connection(raw->daemon, fd, address, length) == MHD_YES;
        },
        [raw](unsigned status, const char *reason, const char *text) { return gateReply(*raw, status, reason, text); },
        &gateFailure);
    if (!listening) {
        mhd->stop_daemon(core->daemon);
        return fail(gateFailure);
    }
    m_core = std::move(core);
    return true;
}

void WebdavFront::stop()
{
    if (!m_core)
        return;
    m_core->gate.stop(); // no new connection is handed over
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
        for (const int fd : m_core->backends)
            ::shutdown(fd, SHUT_RDWR);
    }
    MicrohttpdLibrary::loaded().stop_daemon(m_core->daemon);
    m_core.reset();
}

} // namespace quillon
