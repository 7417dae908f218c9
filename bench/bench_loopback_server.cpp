// Requests per second of the loopback PAC/status server under a loopback load, on two cores
// and on four (see server_bench_support.h): keep-alive clients on their own threads send GET
// requests back to back for a fixed time. Beside it, taking turns with it, the reference: a
// minimal libmicrohttpd server with the same threads that answers each path with the very bytes
// the loopback server gave for it, with the same headers. Each path and load runs three rounds; its ratio is the
// median of the rounds' ratios. The last line gives the overall ratio (geometric mean of the
// rows) against its goal: at least the reference.
//
//   bench_loopback_server [milliseconds per run]   (default 1000)
#include "core/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/net/http_server_service.h"
#include "server_bench_support.h"

#include <QCoreApplication>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillon;
using Clock = std::chrono::steady_clock;

namespace {

int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Reads one response; false when the connection failed or closed.
bool readResponse(int fd, std::string &buffer)
{
    char chunk[16384];
    for (;;) {
        const size_t headerEnd = buffer.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            size_t length = 0;
            const size_t at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < headerEnd)
                length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
            const size_t total = headerEnd + 4 + length;
            if (buffer.size() >= total) {
                buffer.erase(0, total);
                return true;
            }
        }
        const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, size_t(got));
    }
}

struct Result {
    double requestsPerSecond;
    long errors;
};

Result run(uint16_t port, const char *path, int connections, std::chrono::milliseconds duration)
{
    std::atomic<long> done{0};
    std::atomic<long> errors{0};
    std::atomic<bool> stop{false};
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back([&] {
            int fd = connectLoopback(port);
            std::string buffer;
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (fd < 0) {
                    errors.fetch_add(1);
                    fd = connectLoopback(port);
                    continue;
                }
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())
                    || !readResponse(fd, buffer)) {
                    errors.fetch_add(1);
                    ::close(fd);
                    buffer.clear();
                    fd = connectLoopback(port);
                    continue;
                }
                ++mine;
            }
            if (fd >= 0)
                ::close(fd);
            done.fetch_add(mine);
        });
    }
    std::this_thread::sleep_for(duration);
    stop.store(true);
    for (std::thread &client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {double(done.load()) / seconds, errors.load()};
}

struct Reply {
    std::vector<std::pair<std::string, std::string>> headers; // as sent, but those libmicrohttpd adds itself
    std::string body;
};

// One GET on a fresh connection, read to the end of the body.
std::optional<Reply> fetch(uint16_t port, const std::string &path)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return std::nullopt;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string bytes;
    char chunk[16384];
    ssize_t got = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    while (got > 0 && (got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0)
        bytes.append(chunk, size_t(got));
    ::close(fd);
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return std::nullopt;
    Reply reply;
    reply.body = bytes.substr(headerEnd + 4);
    // Every header line after the status line, but the date, length and connection ones, which
    // the reference's libmicrohttpd writes as it writes them for the loopback server.
    size_t line = bytes.find("\r\n") + 2;
    while (line < headerEnd) {
        const size_t end = bytes.find("\r\n", line);
        const std::string text = bytes.substr(line, end - line);
        line = end + 2;
        const size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = text.substr(0, colon);
        std::string lower = name;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "date" || lower == "content-length" || lower == "connection")
            continue;
        const size_t value = text.find_first_not_of(' ', colon + 1);
        reply.headers.emplace_back(name, value == std::string::npos ? std::string() : text.substr(value));
    }
    return reply;
}

// The reference: libmicrohttpd with the loopback server's threading, nothing else.
class ReferenceServer {
public:
    explicit ReferenceServer(std::map<std::string, Reply> replies)
        : m_replies(std::move(replies))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &ReferenceServer::answer, this,
                                    MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&address),
                                    MHD_OPTION_THREAD_POOL_SIZE, 2u, MHD_OPTION_CONNECTION_TIMEOUT, 30u,
                                    MHD_OPTION_END);
        if (m_daemon)
            m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~ReferenceServer()
    {
        if (m_daemon)
            MHD_stop_daemon(m_daemon);
    }
    uint16_t port() const { return m_port; }

private:
    static MHD_Result answer(void *self, MHD_Connection *connection, const char *url, const char *, const char *,
                             const char *, size_t *, void **request)
    {
        // The first call only opens the request; answering then would make libmicrohttpd
        // close the connection, since the request is not read to its end yet.
        static int opened = 0;
        if (*request == nullptr) {
            *request = &opened;
            return MHD_YES;
        }
        const auto &replies = static_cast<ReferenceServer *>(self)->m_replies;
        const auto it = replies.find(url);
        if (it == replies.end())
            return MHD_NO;
        MHD_Response *response = MHD_create_response_from_buffer(
            it->second.body.size(), const_cast<char *>(it->second.body.data()), MHD_RESPMEM_PERSISTENT);
        for (const auto &[name, value] : it->second.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }

    std::map<std::string, Reply> m_replies;
    MHD_Daemon *m_daemon = nullptr;
    uint16_t m_port = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = bench::runOnCoreSets(argc, argv))
        return *status;
    QCoreApplication app(argc, argv);
    testing::ScopedSettings settings;
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0);
    HttpServerService &server = HttpServerService::instance();
    if (!server.startServer()) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    const uint16_t port = server.port();
    const std::chrono::milliseconds duration(argc > 1 && argv[1][0] != '-' ? std::max(100, std::atoi(argv[1])) : 1000);
    const std::vector<std::string> paths = {"/", "/health", "/api/echo?a=1"};
    std::map<std::string, Reply> replies;
    for (const std::string &path : paths) {
        const std::optional<Reply> reply = fetch(port, path);
        if (!reply) {
            std::fprintf(stderr, "no answer from the loopback server for %s\n", path.c_str());
            return 1;
        }
        replies[path.substr(0, path.find('?'))] = *reply;
    }
    ReferenceServer reference(replies);
    if (reference.port() == 0) {
        std::fprintf(stderr, "the reference server did not start\n");
        return 1;
    }
    std::printf("loopback server on 127.0.0.1:%u, reference (libmicrohttpd, same bodies) on 127.0.0.1:%u, "
                "%lld ms per run, keep-alive GET\n",
                port, reference.port(), static_cast<long long>(duration.count()));
    std::printf("%-14s %12s %14s %14s %7s %8s\n", "path", "connections", "ours req/s", "reference", "ratio",
                "errors");
    constexpr int kRounds = 3;
    double logSum = 0;
    int rows = 0;
    double lowest = 1e9;
    for (const std::string &path : paths) {
        for (int connections : {1, 8, 32}) {
            std::vector<double> ours, theirs, ratios;
            long errors = 0;
            for (int round = 0; round < kRounds; ++round) {
                // Taking turns, so that a busier moment of the machine does not fall on one side only.
                const bool oursFirst = (rows + round) % 2 == 0;
                Result mine{}, reference_{};
                if (oursFirst)
                    mine = run(port, path.c_str(), connections, duration);
                reference_ = run(reference.port(), path.c_str(), connections, duration);
                if (!oursFirst)
                    mine = run(port, path.c_str(), connections, duration);
                ours.push_back(mine.requestsPerSecond);
                theirs.push_back(reference_.requestsPerSecond);
                ratios.push_back(mine.requestsPerSecond / reference_.requestsPerSecond);
                errors += mine.errors + reference_.errors;
            }
            const double ratio = bench::median(ratios);
            std::printf("%-14s %12d %14.0f %14.0f %7.2f %8ld\n", path.c_str(), connections, bench::median(ours),
                        bench::median(theirs), ratio, errors);
            logSum += std::log(ratio);
            lowest = std::min(lowest, ratio);
            ++rows;
        }
    }
    server.stopServer();
    const double overall = std::exp(logSum / rows);
    std::printf("loopback server [cores %s]: ratio to the reference %.2f (goal >= 1.00: %s; geometric mean of %d "
                "rows, each the median of %d interleaved rounds; lowest %.2f)\n",
                bench::cpuListText(bench::pinnedCpus()).c_str(), overall, bench::verdict(overall >= 1.0), rows,
                kRounds, lowest);
    return 0;
}
