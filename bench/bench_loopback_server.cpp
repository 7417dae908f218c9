// Requests per second of the loopback PAC/status server under a loopback load: keep-alive
// clients on their own threads send GET requests back to back for a fixed time.
#include "core/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/http_server_service.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testing::ScopedSettings settings;
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0);
    HttpServerService &server = HttpServerService::instance();
    if (!server.startServer()) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    const uint16_t port = server.port();
    const std::chrono::milliseconds duration(2000);
    std::printf("loopback server on 127.0.0.1:%u, %lld ms per run, keep-alive GET\n", port,
                static_cast<long long>(duration.count()));
    std::printf("%-12s %12s %16s %8s\n", "path", "connections", "requests/s", "errors");
    for (const char *path : {"/", "/health", "/api/echo?a=1"}) {
        for (int connections : {1, 8, 32}) {
            const Result result = run(port, path, connections, duration);
            std::printf("%-12s %12d %16.0f %8ld\n", path, connections, result.requestsPerSecond, result.errors);
            std::fflush(stdout);
        }
    }
    server.stopServer();
    return 0;
}
