#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace quillon {

// One request as the loopback server hands it to the router.
struct LoopbackRequest {
    QByteArray method;
    QString path;                                   // decoded, without the query
    QList<QPair<QByteArray, QByteArray>> query;     // decoded, in order of appearance
    QByteArray body;
    bool bodyTooLarge = false;                      // the body was dropped, not read
};

struct LoopbackResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The small HTTP server on 127.0.0.1:`valid_port` that serves the proxy auto-configuration
// script and a few JSON status routes to processes on this machine. Requests are answered on
// the server's own threads; the router reads only thread-safe settings and this object's
// own guarded fields, never a QObject. Each thread listens on a socket of its own on the
// port (SO_REUSEPORT), so the kernel spreads connections over the threads as they arrive.
class HttpServerService {
public:
    static HttpServerService &instance();

    HttpServerService();
    ~HttpServerService();
    HttpServerService(const HttpServerService &) = delete;
    HttpServerService &operator=(const HttpServerService &) = delete;

    // True when already running or when the loopback port could be bound; false when the
    // port is taken or out of range. Port 0 picks a free port (see port()).
    bool startServer();
    // Closes the server and drops open connections; nothing when stopped.
    void stopServer();

    bool isRunning() const;
    // The bound port while running, else 0.
    quint16 port() const;
    QString version() const;

    // Answers one request. Safe to call from any thread.
    LoopbackResponse _handleRequest(const LoopbackRequest &request) const;

    // The proxy auto-configuration script sending to the local HTTP port `httpPort`.
    static QByteArray pacScript(qint64 httpPort);

    // Bodies above this size are not read (they give no body parameters).
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    // The threads that answer requests.
    static constexpr int kThreads = 2;
    // How many connections each thread has taken since the server started (kThreads entries
    // while running, none while stopped).
    QList<qint64> connectionsPerThread() const;

private:
    mutable QMutex m_mutex;
    QString m_version = QStringLiteral("3.0.0");
    struct Worker; // one thread: its libmicrohttpd server and listening socket
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_running = false;
    quint16 m_port = 0;
};

} // namespace quillon
