#include "fakes/fake_http_server.h"

#include <QTimer>

namespace quillon::fakes {

FakeHttpResponse FakeHttpResponse::json(const QByteArray &body, int status)
{
    FakeHttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

FakeHttpResponse FakeHttpResponse::text(const QByteArray &body, int status)
{
    FakeHttpResponse r;
    r.status = status;
    r.body = body;
    r.contentType = "text/plain; charset=utf-8";
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool parseHttpRequest(QByteArray &buffer, FakeHttpRequest &out)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;

    FakeHttpRequest req;
    req.method = requestLine.at(0);
    req.target = requestLine.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    const qsizetype bodyStart = headerEnd + 4;
    qsizetype consumed = bodyStart;
    if (req.header("transfer-encoding").toLower().contains("chunked")) {
        qsizetype pos = bodyStart;
        QByteArray body;
        while (true) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qsizetype size = buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                consumed = trailerEnd + 2;
                break;
            }
            if (buffer.size() < pos + size + 2)
                return false;
            body += buffer.mid(pos, size);
            pos += size + 2;
        }
        req.body = body;
    } else {
        const qsizetype length = req.header("content-length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return false;
        req.body = buffer.mid(bodyStart, length);
        consumed = bodyStart + length;
    }
    buffer.remove(0, consumed);

    QUrl url = req.target.startsWith('/') ? QUrl(QStringLiteral("http://fake") + QString::fromLatin1(req.target))
                                          : QUrl(QString::fromLatin1(req.target));
    req.path = url.path();
    req.query = QUrlQuery(url);
    out = req;
    return true;
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

FakeHttpServer::~FakeHttpServer()
{
    // Sockets must go before the members their handlers touch.
    m_server.close();
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket) {
            socket->disconnect(this);
            delete socket.data();
        }
    }
}

bool FakeHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void FakeHttpServer::close()
{
    m_server.close();
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->abort();
    }
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl FakeHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.prepend({{method, path}, std::move(handler)});
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, const FakeHttpResponse &fixed)
{
    route(method, path, [fixed](const FakeHttpRequest &) { return fixed; });
}

void FakeHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

QList<FakeHttpRequest> FakeHttpServer::requestsTo(const QString &path) const
{
    QList<FakeHttpRequest> out;
    for (const auto &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    FakeHttpRequest req;
    while (parseHttpRequest(buffer, req)) {
        m_requests.append(req);
        Q_EMIT requestReceived(req.path);
        FakeHttpResponse response = FakeHttpResponse::json(R"({"error":"not found"})", 404);
        bool matched = false;
        for (const auto &r : m_routes) {
            if ((r.first.first == "*" || r.first.first == req.method) && r.first.second == req.path) {
                response = r.second(req);
                matched = true;
                break;
            }
        }
        if (!matched && m_fallback)
            response = m_fallback(req);
        if (response.noAnswer)
            return;
        QPointer<QTcpSocket> guard(socket);
        if (response.delayMs > 0) {
            QTimer::singleShot(response.delayMs, this, [this, guard, response] {
                if (guard)
                    respond(guard, response);
            });
        } else {
            respond(socket, response);
        }
    }
}

void FakeHttpServer::respond(QTcpSocket *socket, const FakeHttpResponse &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                      + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n";
    if (response.chunks.isEmpty()) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
        return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    // Each chunk goes out on its own timer so that a client sees the pieces arrive apart.
    QPointer<QTcpSocket> guard(socket);
    const int interval = response.chunkIntervalMs;
    for (qsizetype i = 0; i <= response.chunks.size(); ++i) {
        const QByteArray piece = i < response.chunks.size()
                                     ? QByteArray::number(response.chunks.at(i).size(), 16) + "\r\n"
                                           + response.chunks.at(i) + "\r\n"
                                     : QByteArray("0\r\n\r\n");
        const bool last = i == response.chunks.size();
        QTimer::singleShot(int(i) * interval, this, [guard, piece, last] {
            if (!guard)
                return;
            guard->write(piece);
            guard->flush();
            if (last)
                guard->disconnectFromHost();
        });
    }
}

} // namespace quillon::fakes
