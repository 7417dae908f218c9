#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

namespace quillon::fakes {

struct FakeHttpRequest {
    QByteArray method;
    QByteArray target;                 // as sent: origin-form or absolute-form
    QString path;                      // decoded path of the target
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct FakeHttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;        // wait before answering
    bool noAnswer = false;  // keep the connection open and never answer
    // When not empty the body is sent with chunked transfer encoding, one chunk per entry,
    // `chunkIntervalMs` apart (for streamed replies).
    QList<QByteArray> chunks;
    int chunkIntervalMs = 0;

    static FakeHttpResponse json(const QByteArray &body, int status = 200);
    static FakeHttpResponse text(const QByteArray &body, int status = 200);
};

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests. Routes match
// the method and the path; unmatched requests get 404. Every request is recorded.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    // Stops listening and drops every open connection: from now on the host is unreachable.
    void close();
    quint16 port() const;
    QUrl url(const QString &pathAndQuery = QString()) const;

    // Method "*" matches any method.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void route(const QByteArray &method, const QString &path, const FakeHttpResponse &fixed);
    void setFallback(Handler handler);

    const QList<FakeHttpRequest> &requests() const { return m_requests; }
    QList<FakeHttpRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const QString &path);

private:
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FakeHttpResponse &response);

    QTcpServer m_server;
    QList<QPair<QPair<QByteArray, QString>, Handler>> m_routes;
    Handler m_fallback;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<FakeHttpRequest> m_requests;
};

// Parses one complete HTTP/1.1 request from the front of `buffer`; answers false while more
// bytes are needed. Consumed bytes are removed.
bool parseHttpRequest(QByteArray &buffer, FakeHttpRequest &out);
QByteArray reasonPhrase(int status);

} // namespace quillon::fakes
