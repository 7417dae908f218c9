#pragma once

// Bulk streams on loopback that run on threads of their own (plain blocking sockets, no event
// loop), so that a test can block its own thread while data flows, and a benchmark measures
// the proxy rather than the Qt sockets around it.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace quillon::fakes {

// 127.0.0.1 at `port`.
sockaddr_in loopbackAddress(quint16 port);
// A socket listening on a free port of 127.0.0.1, its port in `port`; -1 (errno set) when none.
int listenOnLoopback(quint16 &port);

// Sends the same deterministic byte stream (`size` bytes) to every client on 127.0.0.1, each
// from a thread of its own. With `http` set it first reads a request head and answers with
// "200 OK" and a Content-Length, as a web server would.
class BulkSource {
public:
    BulkSource(qint64 size, bool http = false);
    ~BulkSource();
    BulkSource(const BulkSource &) = delete;
    BulkSource &operator=(const BulkSource &) = delete;

    bool isListening() const { return m_listenFd >= 0; }
    quint16 port() const { return m_port; }
    qint64 size() const { return m_size; }

    // While held, accepted clients wait before the first byte goes out.
    void hold();
    void release();

    // SHA-256 of the stream of `size` bytes.
    static QByteArray digest(qint64 size);
    // The stream's bytes from `offset` (a multiple of the block size) into `block`.
    static void fillBlock(qint64 offset, QByteArray &block);
    static constexpr qint64 kBlockSize = 1024 * 1024;

private:
    void acceptLoop();
    void serve(int fd);

    qint64 m_size;
    bool m_http;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_servers;
};

// Reads one stream to its end on a thread of its own: directly, through a SOCKS5 proxy, an
// HTTP CONNECT tunnel or an HTTP proxy (absolute-form GET). `http` makes it send a GET and
// skip the response head first (always so through the HTTP proxy).
class BulkReader {
public:
    enum class Route { Direct, Socks5, HttpConnect, HttpForward };

    struct Result {
        QString error; // empty on success
        qint64 bytes = 0;
        QByteArray sha256; // when hashing was asked for
        double seconds = 0;
    };

    // `path` is the path of the GET request when one is sent.
    BulkReader(Route route, quint16 proxyPort, quint16 targetPort, bool http, bool hash,
               const QByteArray &path = "/bulk");
    ~BulkReader();
    BulkReader(const BulkReader &) = delete;
    BulkReader &operator=(const BulkReader &) = delete;

    // Payload bytes read so far, and whether the tunnel or request is set up.
    qint64 received() const { return m_received.load(); }
    bool isStarted() const { return m_started.load(); }
    Result wait();

private:
    void run(Route route, quint16 proxyPort, quint16 targetPort, bool http, bool hash, const QByteArray &path);

    std::atomic<qint64> m_received{0};
    std::atomic<bool> m_started{false};
    Result m_result;
    std::thread m_thread;
};

} // namespace quillon::fakes
