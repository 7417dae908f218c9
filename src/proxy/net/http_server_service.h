#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

struct MHD_Daemon;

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
// own guarded fields, never a QObject.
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

private:
    mutable QMutex m_mutex;
    QString m_version = QStringLiteral("3.0.0");
    MHD_Daemon *m_daemon = nullptr;
    bool m_running = false;
    quint16 m_port = 0;
};

} // namespace quillon
