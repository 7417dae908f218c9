// Requests per second of the loopback PAC/status server under a loopback load, on two cores
// and on four (see server_bench_support.h): keep-alive clients on their own threads send GET
// requests back to back for a fixed time. Beside it, taking turns with it, two references
// that answer each path with the very bytes the loopback server gave for it, with the same
// headers, and with as many workers as it has threads, each listening on a socket of its own
// (SO_REUSEPORT, as the server does): nginx (`return` of the reply text, access log off,
// keep-alive without a request limit) and a minimal libmicrohttpd server (the library the
// server is built on, without the server's own work). Each path and load runs three rounds;
// its ratio to each reference is the median of the rounds' ratios. The last line gives the
// overall ratios (geometric means of the rows) against the goal: at least nginx.
// Without nginx the goal has no reference and no ratio; the one to libmicrohttpd is printed.
//
//   bench_loopback_server [milliseconds per run]   (default 1000)
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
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

// The library reference: libmicrohttpd with the loopback server's threading (one server and
// listening socket per thread, on one port), nothing else.
class LibraryReference {
public:
    explicit LibraryReference(std::map<std::string, Reply> replies)
        : m_replies(std::move(replies))
    {
        for (int i = 0; i < HttpServerService::kThreads; ++i) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            MHD_Daemon *daemon = MHD_start_daemon(
                MHD_USE_AUTO_INTERNAL_THREAD, m_port, nullptr, nullptr, &LibraryReference::answer, this,
                MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&address),
                MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
            if (!daemon) {
                m_port = 0;
                return;
            }
            m_daemons.push_back(daemon);
            if (i == 0)
                m_port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
        }
    }
    ~LibraryReference()
    {
        for (MHD_Daemon *daemon : m_daemons)
            MHD_stop_daemon(daemon);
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
        const auto &replies = static_cast<LibraryReference *>(self)->m_replies;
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
    std::vector<MHD_Daemon *> m_daemons;
    uint16_t m_port = 0;
};

// A text as a quoted string of nginx's configuration. nginx reads "$" in a string as the start
// of a variable: it is written as ${dollar}, a variable that holds "$" (see nginxReplies()).
std::string nginxQuoted(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '$')
            quoted += "${dollar}";
        else
            quoted += c;
    }
    return quoted + '"';
}

// The http context of nginx answering each path with its reply: its body as `return` text, its
// content type as the location's default type, its other headers added.
QString nginxReplies(const std::map<std::string, Reply> &replies, uint16_t port, const QString &tempPaths)
{
    std::string locations;
    for (const auto &[path, reply] : replies) {
        std::string type = "application/octet-stream";
        std::string added;
        for (const auto &[name, value] : reply.headers) {
            std::string lower = name;
            for (char &c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "content-type")
                type = value;
            else
                added += "      add_header " + name + ' ' + nginxQuoted(value) + " always;\n";
        }
        locations += "    location = " + path + " {\n      types { }\n      default_type " + nginxQuoted(type) + ";\n"
                     + added + "      return 200 " + nginxQuoted(reply.body) + ";\n    }\n";
    }
    return QStringLiteral("http {\n  access_log off;\n  keepalive_requests 1000000000;\n  geo $dollar { default \"$\"; }\n%1"
                          "  server {\n    listen 127.0.0.1:%2 reuseport;\n%3  }\n}\n")
        .arg(tempPaths)
        .arg(port)
        .arg(QString::fromStdString(locations));
}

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
    LibraryReference library(replies);
    if (library.port() == 0) {
        std::fprintf(stderr, "the libmicrohttpd reference did not start\n");
        return 1;
    }
    bench::NginxProcess nginx;
    uint16_t nginxPort = 0;
    QString absence = QStringLiteral("nginx is not installed");
    if (const QString executable = bench::NginxProcess::executable(); !executable.isEmpty()) {
        const quint16 candidate = fakes::freeLoopbackPort();
        const QString main = QStringLiteral("worker_processes %1;\nevents { worker_connections 4096; }\n%2")
                                 .arg(HttpServerService::kThreads)
                                 .arg(nginxReplies(replies, candidate, nginx.httpTempPaths()));
        if (nginx.start(executable, main, candidate))
            nginxPort = candidate;
        else
            absence = QStringLiteral("nginx did not start");
    }
    // The references must give the same bodies and headers (but the one naming nginx), or the
    // comparison is not like for like.
    const auto sorted = [](std::vector<std::pair<std::string, std::string>> headers) {
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const auto &header) { return header.first == "Server"; }),
                      headers.end());
        std::sort(headers.begin(), headers.end());
        return headers;
    };
    for (const auto &[name, referencePort] : {std::pair{"libmicrohttpd", library.port()}, std::pair{"nginx", nginxPort}}) {
        for (const std::string &path : paths) {
            if (!referencePort)
                continue;
            const std::optional<Reply> reply = fetch(referencePort, path);
            const Reply &expected = replies[path.substr(0, path.find('?'))];
            if (!reply || reply->body != expected.body || sorted(reply->headers) != sorted(expected.headers)) {
                std::fprintf(stderr, "the %s reference answers %s with other bytes\n", name, path.c_str());
                return 1;
            }
        }
    }
    std::printf("loopback server on 127.0.0.1:%u (%d threads), references with %d workers: libmicrohttpd on "
                "127.0.0.1:%u",
                port, HttpServerService::kThreads, HttpServerService::kThreads, library.port());
    if (nginxPort)
        std::printf(", nginx on 127.0.0.1:%u", nginxPort);
    else
        std::printf("; no nginx (%s), no ratio to it", qPrintable(absence));
    std::printf("; same bodies and headers, %lld ms per run, keep-alive GET\n", static_cast<long long>(duration.count()));
    std::printf("%-14s %12s %12s %12s %12s %8s %8s %7s\n", "path", "connections", "ours req/s", "nginx", "libmhd",
                "of nginx", "of mhd", "errors");
    constexpr int kRounds = 3;
    struct Overall {
        double logSum = 0;
        double lowest = 1e9;
        void add(double ratio)
        {
            logSum += std::log(ratio);
            lowest = std::min(lowest, ratio);
        }
    };
    Overall ofNginx, ofLibrary;
    int rows = 0;
    for (const std::string &path : paths) {
        for (int connections : {1, 8, 32}) {
            std::vector<double> ours, nginxRates, libraryRates, nginxRatios, libraryRatios;
            long errors = 0;
            for (int round = 0; round < kRounds; ++round) {
                // Taking turns, the first moving on each round, so that a busier moment of the
                // machine does not fall on one side only.
                const std::vector<uint16_t> sides = {port, library.port(), nginxPort};
                std::vector<double> rates(sides.size(), 0);
                for (std::size_t turn = 0; turn < sides.size(); ++turn) {
                    const std::size_t which = (turn + std::size_t(rows + round)) % sides.size();
                    if (!sides[which])
                        continue;
                    const Result result = run(sides[which], path.c_str(), connections, duration);
                    rates[which] = result.requestsPerSecond;
                    errors += result.errors;
                }
                ours.push_back(rates[0]);
                libraryRates.push_back(rates[1]);
                libraryRatios.push_back(rates[0] / rates[1]);
                if (nginxPort) {
                    nginxRates.push_back(rates[2]);
                    nginxRatios.push_back(rates[0] / rates[2]);
                }
            }
            const double libraryRatio = bench::median(libraryRatios);
            ofLibrary.add(libraryRatio);
            std::printf("%-14s %12d %12.0f", path.c_str(), connections, bench::median(ours));
            if (nginxPort) {
                const double nginxRatio = bench::median(nginxRatios);
                ofNginx.add(nginxRatio);
                std::printf(" %12.0f %12.0f %8.2f %8.2f %7ld\n", bench::median(nginxRates), bench::median(libraryRates),
                            nginxRatio, libraryRatio, errors);
            } else {
                std::printf(" %12s %12.0f %8s %8.2f %7ld\n", "-", bench::median(libraryRates), "-", libraryRatio, errors);
            }
            ++rows;
        }
    }
    server.stopServer();
    const std::string cores = bench::cpuListText(bench::pinnedCpus());
    const bench::Goal goal = bench::Goal::atLeast(1.0);
    if (nginxPort)
        std::printf("loopback server [cores %s]: ratio to nginx %s; geometric mean of %d rows, each the median of %d "
                    "interleaved rounds; lowest %.2f\n",
                    cores.c_str(), goal.withGoal(std::exp(ofNginx.logSum / rows)).c_str(), rows, kRounds,
                    ofNginx.lowest);
    else
        std::printf("loopback server [cores %s]: no ratio to nginx (%s)\n", cores.c_str(), qPrintable(absence));
    std::printf("loopback server [cores %s]: ratio to bare libmicrohttpd %.2f (lowest %.2f): the cost of the "
                "server's own work per request\n",
                cores.c_str(), std::exp(ofLibrary.logSum / rows), ofLibrary.lowest);
    return 0;
}
