#include "proxy/net/http_server_service.h"

#include "core/platform/common_util.h"
#include "core/platform/microhttpd_library.h"
#include "core/settings/app_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace quillon {

namespace {

using ordered_json = nlohmann::ordered_json;

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray kPacType = QByteArrayLiteral("application/x-ns-proxy-autoconfig");

// Per-request state kept between the calls that deliver the body.
struct RequestContext {
    QByteArray body;
    bool tooLarge = false;
};

// The local date and time to the millisecond. The conversion to local time takes a lock that
// every server thread would queue on, so each thread works out the date and time once a second
// and adds the milliseconds itself.
std::string localTimestamp()
{
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local std::string cachedText;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
        cachedSecond = second;
    }
    const int ms = int(now - second * 1000);
    const char millis[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
    std::string text;
    text.reserve(cachedText.size() + sizeof millis);
    text.append(cachedText).append(millis, sizeof millis);
    return text;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::string bytes(const QByteArray &data)
{
    return std::string(data.constData(), size_t(data.size()));
}

// A JSON object decoded from a request body, or an empty object for anything else.
ordered_json bodyParameters(const LoopbackRequest &request)
{
    if (request.bodyTooLarge || request.body.isEmpty())
        return ordered_json::object();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(request.body);
    if (decoder.hasError())
        return ordered_json::object();
    const ordered_json parsed = ordered_json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() ? parsed : ordered_json::object();
}

LoopbackResponse jsonResponse(int status, const ordered_json &body)
{
    LoopbackResponse response;
    response.contentType = kJsonType;
    try {
        const std::string text = body.dump();
        response.status = status;
        response.body = QByteArray(text.data(), qsizetype(text.size()));
    } catch (const ordered_json::exception &) {
        // A value that cannot be written as JSON (such as a query value that is not UTF-8).
        response.status = 500;
        response.body.clear();
    }
    return response;
}

// JSON text written straight into bytes for the answers asked for most, the very text dump()
// writes for the same document (no spaces, keys in order), without building the document first.
// It takes ASCII texts only; anything else is left to the document and dump(), which decide
// how it is written or that it cannot be.
class JsonText {
public:
    JsonText &raw(const char *text)
    {
        m_out.append(text);
        return *this;
    }
    JsonText &string(QByteArrayView text)
    {
        static const char hex[] = "0123456789abcdef";
        m_out.append('"');
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                m_ascii = false;
                return *this;
            }
            switch (c) {
            case '"': m_out.append("\\\""); break;
            case '\\': m_out.append("\\\\"); break;
            case '\b': m_out.append("\\b"); break;
            case '\f': m_out.append("\\f"); break;
            case '\n': m_out.append("\\n"); break;
            case '\r': m_out.append("\\r"); break;
            case '\t': m_out.append("\\t"); break;
            default:
                if (u < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
                    m_out.append(escape, sizeof escape);
                } else {
                    m_out.append(c);
                }
            }
        }
        m_out.append('"');
        return *this;
    }
    // The text, or nothing when a text was not ASCII.
    std::optional<QByteArray> take() { return m_ascii ? std::optional<QByteArray>(std::move(m_out)) : std::nullopt; }

private:
    QByteArray m_out;
    bool m_ascii = true;
};

LoopbackResponse jsonTextResponse(int status, QByteArray text)
{
    return LoopbackResponse{status, kJsonType, std::move(text)};
}

// The echo's query parameters as dump() writes the object made by assigning them in order: a
// key given again keeps its first place and takes its last value.
std::optional<QByteArray> echoText(const LoopbackRequest &request)
{
    QList<QPair<QByteArray, QByteArray>> query;
    query.reserve(request.query.size());
    for (const QPair<QByteArray, QByteArray> &given : request.query) {
        // (A lambda may capture a structured binding only since C++20, which clang 14 lacks.)
        const QByteArray &key = given.first;
        auto it = std::find_if(query.begin(), query.end(), [&](const auto &kept) { return kept.first == key; });
        if (it == query.end())
            query.append(given);
        else
            it->second = given.second;
    }
    JsonText text;
    text.raw("{\"success\":true,\"method\":").string(request.method).raw(",\"queryParams\":{");
    for (qsizetype i = 0; i < query.size(); ++i) {
        if (i > 0)
            text.raw(",");
        text.string(query.at(i).first).raw(":").string(query.at(i).second);
    }
    text.raw("},\"bodyParams\":{},\"message\":\"Echo endpoint - returns all parameters\"}");
    return text.take();
}

MHD_Result collectQuery(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *query = static_cast<QList<QPair<QByteArray, QByteArray>> *>(cls);
    query->append({QByteArray(key ? key : ""), QByteArray(value ? value : "")});
    return MHD_YES;
}

// What a request without a body is given as its state: nothing is made for it.
char g_noBodyYet;

void requestCompleted(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode)
{
    if (*context != &g_noBodyYet)
        delete static_cast<RequestContext *>(*context);
    *context = nullptr;
}

// The last replies one server thread sent, kept as libmicrohttpd responses (which may be queued
// again and again): a reply the same as one of them (the PAC script, a status answer within the
// same millisecond) goes out again instead of being copied and given its headers anew.
class LoopbackReplyCache {
public:
    LoopbackReplyCache() = default;
    LoopbackReplyCache(const LoopbackReplyCache &) = delete;
    LoopbackReplyCache &operator=(const LoopbackReplyCache &) = delete;
    ~LoopbackReplyCache()
    {
        for (Entry &entry : m_entries)
            if (entry.response)
                MicrohttpdLibrary::loaded().destroy_response(entry.response);
    }

    // The response for `reply`, made when it is not among the kept ones; null when none could be made.
    MHD_Response *responseFor(const LoopbackResponse &reply)
    {
        for (Entry &entry : m_entries)
            if (entry.response && entry.reply.status == reply.status
                && (entry.reply.body.isSharedWith(reply.body) || entry.reply.body == reply.body)
                && entry.reply.contentType == reply.contentType)
                return entry.response;
        const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
        MHD_Response *response = mhd.create_response_from_buffer(
            size_t(reply.body.size()), const_cast<char *>(reply.body.constData()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return nullptr;
        mhd.add_response_header(response, "Access-Control-Allow-Origin", "*");
        mhd.add_response_header(response, "Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        mhd.add_response_header(response, "Access-Control-Allow-Headers", "Content-Type");
        mhd.add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.constData());
        Entry &slot = m_entries[m_next];
        m_next = (m_next + 1) % kEntries;
        if (slot.response)
            mhd.destroy_response(slot.response); // a connection still sending it holds its own reference
        slot.reply = reply;
        slot.response = response;
        return response;
    }

private:
    static constexpr std::size_t kEntries = 4;
    struct Entry {
        LoopbackResponse reply;
        MHD_Response *response = nullptr;
    };
    Entry m_entries[kEntries];
    std::size_t m_next = 0;
};

MHD_Result answer(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *uploadData, size_t *uploadDataSize, void **context)
{
    auto *service = static_cast<HttpServerService *>(cls);
    if (!*context) {
        *context = &g_noBodyYet;
        return MHD_YES;
    }
    if (*uploadDataSize > 0 && *context == &g_noBodyYet)
        *context = new RequestContext;
    auto *state = *context == &g_noBodyYet ? nullptr : static_cast<RequestContext *>(*context);
    if (*uploadDataSize > 0) {
        if (!state->tooLarge) {
            if (state->body.size() + qsizetype(*uploadDataSize) > HttpServerService::kMaxBodyBytes) {
                state->tooLarge = true;
                state->body.clear();
            } else {
                state->body.append(uploadData, qsizetype(*uploadDataSize));
            }
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }

    LoopbackRequest request;
    request.method = QByteArray(method);
    request.path = QString::fromUtf8(url);
    const MicrohttpdLibrary &mhd = MicrohttpdLibrary::loaded();
    mhd.get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request.query);
    if (state) {
        request.body = std::move(state->body);
        request.bodyTooLarge = state->tooLarge;
    }

    const LoopbackResponse reply = service->_handleRequest(request);
    thread_local LoopbackReplyCache cache;
    MHD_Response *response = cache.responseFor(reply);
    if (!response)
        return MHD_NO;
    return mhd.queue_response(connection, unsigned(reply.status), response);
}

// The listening sockets on 127.0.0.1:`port`, one per thread, all with SO_REUSEPORT so that the
// kernel hands each new connection to one of them. The first is bound without it and only
// then given it: a port another program holds, even one that shares its port the same way,
// stays taken, and no second server of this machine joins ours. Empty when the port cannot
// be bound.
std::vector<int> listeningSockets(quint16 port, int count)
{
    std::vector<int> sockets;
    const auto fail = [&sockets] {
        for (const int fd : sockets)
            ::close(fd);
        sockets.clear();
        return sockets;
    };
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return fail();
        sockets.push_back(fd);
        // SO_REUSEADDR lets a restart bind while connections of the last run linger in
        // TIME_WAIT; it never lets two sockets listen on one port.
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0
            || (i > 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0))
            return fail();
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
            return fail();
        if (i == 0) {
            // Port 0 asked for any free port: the others take the one the kernel gave.
            socklen_t length = sizeof(address);
            if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0
                || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0)
                return fail();
        }
    }
    for (const int fd : sockets)
        if (::listen(fd, SOMAXCONN) != 0)
            return fail();
    return sockets;
}

} // namespace

struct HttpServerService::Worker {
    MHD_Daemon *daemon = nullptr;
    std::atomic<qint64> connections{0};

    static void connectionNotice(void *cls, MHD_Connection *, void **, MHD_ConnectionNotificationCode code)
    {
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            static_cast<Worker *>(cls)->connections.fetch_add(1, std::memory_order_relaxed);
    }
};

HttpServerService &HttpServerService::instance()
{
    static HttpServerService _instance;
    return _instance;
}

HttpServerService::HttpServerService() = default;

HttpServerService::~HttpServerService()
{
    stopServer();
}

bool HttpServerService::startServer()
{
    QMutexLocker lock(&m_mutex);
    if (m_running)
        return true;
    m_version = CommonUtil::getAppVersion();
    const qint64 port = AppSetting::getUserIntConfig(QStringLiteral("valid_port"), 18082);
    if (port < 0 || port > 65535)
        return false;

    QString loadError;
    const MicrohttpdLibrary *mhd = MicrohttpdLibrary::load(&loadError);
    if (!mhd) {
        qWarning().noquote() << QStringLiteral("[HttpServerService] ") + loadError;
        return false;
    }
    const std::vector<int> sockets = listeningSockets(quint16(port), kThreads);
    if (sockets.empty())
        return false;
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(sockets.front(), reinterpret_cast<sockaddr *>(&bound), &length);
    const quint16 boundPort = ntohs(bound.sin_port);

    // The handler runs on the server's threads; it touches only guarded state.
    lock.unlock();
    std::vector<std::unique_ptr<Worker>> workers;
    for (const int fd : sockets) {
        auto worker = std::make_unique<Worker>();
        worker->daemon = mhd->start_daemon(
            MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &answer, this,
            MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),
            MHD_OPTION_CONNECTION_TIMEOUT, 30u,
            MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, nullptr,
            MHD_OPTION_NOTIFY_CONNECTION, &Worker::connectionNotice, worker.get(),
            MHD_OPTION_END);
        if (!worker->daemon)
            break;
        workers.push_back(std::move(worker));
    }
    const auto stopAll = [&] {
        // A server that started closes its socket as it stops; the others are closed here.
        for (std::size_t i = workers.size(); i < sockets.size(); ++i)
            ::close(sockets[i]);
        for (const std::unique_ptr<Worker> &worker : workers)
            mhd->stop_daemon(worker->daemon);
    };
    lock.relock();
    if (workers.size() != sockets.size()) {
        lock.unlock();
        stopAll();
        return false;
    }
    if (m_running) {
        // Another caller won the race while the lock was released.
        lock.unlock();
        stopAll();
        return true;
    }
    m_workers = std::move(workers);
    m_port = boundPort;
    m_running = true;
    qDebug().noquote() << QStringLiteral("[HttpServerService] Server started at http://127.0.0.1:%1").arg(m_port);
    return true;
}

void HttpServerService::stopServer()
{
    std::vector<std::unique_ptr<Worker>> workers;
    {
        QMutexLocker lock(&m_mutex);
        workers = std::move(m_workers);
        m_workers.clear();
        m_running = false;
        m_port = 0;
    }
    // Waits for the server's threads, which may be inside _handleRequest (it takes the lock).
    for (const std::unique_ptr<Worker> &worker : workers)
        MicrohttpdLibrary::loaded().stop_daemon(worker->daemon);
}

QList<qint64> HttpServerService::connectionsPerThread() const
{
    QMutexLocker lock(&m_mutex);
    QList<qint64> counts;
    for (const std::unique_ptr<Worker> &worker : m_workers)
        counts.append(worker->connections.load(std::memory_order_relaxed));
    return counts;
}

bool HttpServerService::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

quint16 HttpServerService::port() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

QString HttpServerService::version() const
{
    QMutexLocker lock(&m_mutex);
    return m_version;
}

QByteArray HttpServerService::pacScript(qint64 httpPort)
{
    return QByteArrayLiteral(
               "function FindProxyForURL(url, host) {\n"
               "    if (isPlainHostName(host) || shExpMatch(host, \"*.local\")) {\n"
               "        return \"DIRECT\";\n"
               "    }\n"
               "    if (/^[0-9.]+$/.test(host)) {\n"
               "        if (isInNet(host, \"10.0.0.0\", \"255.0.0.0\") ||\n"
               "            isInNet(host, \"172.16.0.0\", \"255.240.0.0\") ||\n"
               "            isInNet(host, \"192.168.0.0\", \"255.255.0.0\") ||\n"
               "            isInNet(host, \"127.0.0.0\", \"255.255.255.0\")) {\n"
               "            return \"DIRECT\";\n"
               "        }\n"
               "    }\n"
               "    return \"PROXY 127.0.0.1:")
           + QByteArray::number(httpPort) + QByteArrayLiteral("\";\n}\n");
}

LoopbackResponse HttpServerService::_handleRequest(const LoopbackRequest &request) const
{
    if (request.method == "OPTIONS")
        return LoopbackResponse{200, kJsonType, {}};

    const QString &path = request.path;

    if (path == QLatin1String("/")) {
        const qint64 httpPort = AppSetting::getUserIntConfig(QStringLiteral("httpPort"), 2022);
        // The script changes only with the port: each thread keeps the one it wrote last.
        thread_local qint64 scriptPort = -1;
        thread_local QByteArray script;
        if (httpPort != scriptPort || script.isEmpty()) {
            script = pacScript(httpPort);
            scriptPort = httpPort;
        }
        return LoopbackResponse{200, kPacType, script};
    }
    if (path == QLatin1String("/health")) {
        const std::string timestamp = localTimestamp();
        if (auto text = JsonText()
                            .raw("{\"status\":\"ok\",\"message\":\"HTTP Server is running\",\"timestamp\":")
                            .string(QByteArrayView(timestamp.data(), qsizetype(timestamp.size())))
                            .raw("}")
                            .take())
            return jsonTextResponse(200, std::move(*text));
        return jsonResponse(200, ordered_json{{"status", "ok"},
                                              {"message", "HTTP Server is running"},
                                              {"timestamp", localTimestamp()}});
    }
    if (path == QLatin1String("/api/status")) {
        return jsonResponse(200, ordered_json{{"success", true},
                                              {"data",
                                               {{"server", "running"},
                                                {"version", utf8(version())},
                                                {"uptime", localTimestamp()}}}});
    }
    if (path == QLatin1String("/api/info")) {
        return jsonResponse(
            200, ordered_json{{"success", true},
                              {"data",
                               {{"name", "Quillon HTTP Server"},
                                {"description", "Simple HTTP server for Quillon application"},
                                {"endpoints", {"/health", "/api/status", "/api/info", "/api/echo", "/api/data"}}}}});
    }
    if (path == QLatin1String("/api/echo")) {
        // Only the echo decodes a body.
        const ordered_json body = (request.method == "POST" || request.method == "PUT") ? bodyParameters(request)
                                                                                        : ordered_json::object();
        if (body.empty()) {
            if (auto text = echoText(request))
                return jsonTextResponse(200, std::move(*text));
        }
        ordered_json query = ordered_json::object();
        for (const auto &[key, value] : request.query)
            query[bytes(key)] = bytes(value);
        return jsonResponse(200, ordered_json{{"success", true},
                                              {"method", bytes(request.method)},
                                              {"queryParams", query},
                                              {"bodyParams", body},
                                              {"message", "Echo endpoint - returns all parameters"}});
    }
    return jsonResponse(404, ordered_json{{"success", false}, {"error", "Endpoint not found"}, {"path", utf8(path)}});
}

} // namespace quillon
