#include "native/relay_proxy_server.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtEndian>
#include <QTimer>
#include <QUrl>

namespace quillon {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;

// SOCKS5 reply codes.
constexpr char kSocksOk = 0x00;
constexpr char kSocksGeneralFailure = 0x01;
constexpr char kSocksNotAllowed = 0x02;
constexpr char kSocksNetworkUnreachable = 0x03;
constexpr char kSocksHostUnreachable = 0x04;
constexpr char kSocksConnectionRefused = 0x05;
constexpr char kSocksCommandNotSupported = 0x07;
constexpr char kSocksAddressTypeNotSupported = 0x08;

QByteArray httpError(int status, const QByteArray &reason)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
           + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// "host:port" or "[v6]:port".
bool splitAuthority(const QByteArray &authority, QString &host, quint16 &port)
{
    QByteArray h;
    QByteArray p;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0 || authority.mid(close + 1, 1) != ":")
            return false;
        h = authority.mid(1, close - 1);
        p = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon <= 0)
            return false;
        h = authority.left(colon);
        p = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint value = p.toUInt(&ok);
    if (!ok || value == 0 || value > 65535 || h.isEmpty())
        return false;
    host = QString::fromLatin1(h);
    port = quint16(value);
    return true;
}

} // namespace

namespace detail {

// One client connection: the handshake, the connect to the target, then the relay.
class RelaySession : public QObject {
public:
    RelaySession(RelayProxyServer *server, QTcpSocket *client)
        : QObject(server)
        , m_server(server)
        , m_client(client)
    {
        m_client->setParent(this);
        m_client->setReadBufferSize(m_server->m_bufferLimit);
        connect(m_client, &QTcpSocket::readyRead, this, [this] { onClientReadable(); });
        connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client, false); });
        connect(m_client, &QTcpSocket::disconnected, this, [this] { onClientClosed(); });
        m_connectTimer.setSingleShot(true);
        connect(&m_connectTimer, &QTimer::timeout, this, [this] {
            if (m_state != State::Connecting)
                return;
            m_upstream->disconnect(this);
            m_upstream->abort();
            connectFailed(QAbstractSocket::SocketTimeoutError, QStringLiteral("connection timed out"));
        });
        if (m_client->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] { onClientReadable(); });
    }

    ~RelaySession() override
    {
        m_client->disconnect(this);
        if (m_upstream)
            m_upstream->disconnect(this);
    }

    bool isActive() const { return m_state != State::Done; }

    void abortAll()
    {
        m_client->disconnect(this);
        m_client->abort();
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
        }
        m_state = State::Done;
        deleteLater();
    }

private:
    enum class State { Detect, SocksGreeting, SocksRequest, HttpHead, Connecting, Relaying, Done };

    void onClientReadable()
    {
        switch (m_state) {
        case State::Relaying:
            pump(m_client, m_upstream, true);
            return;
        case State::Connecting:
        case State::Done:
            return; // left in the socket buffer until the target answers
        default:
            break;
        }
        m_buffer += m_client->readAll();
        if (m_state == State::Detect) {
            if (m_buffer.isEmpty())
                return;
            const bool socks = m_buffer.at(0) == 0x05;
            if (socks && (m_server->m_modes & RelayProxyServer::Socks5Mode))
                m_state = State::SocksGreeting;
            else if (!socks && (m_server->m_modes & RelayProxyServer::HttpMode))
                m_state = State::HttpHead;
            else
                return finish();
        }
        if (m_state == State::SocksGreeting)
            socksGreeting();
        if (m_state == State::SocksRequest)
            socksRequest();
        if (m_state == State::HttpHead)
            httpHead();
    }

    void socksGreeting()
    {
        if (m_buffer.size() < 2)
            return;
        const int count = quint8(m_buffer.at(1));
        if (m_buffer.size() < 2 + count)
            return;
        const QByteArray methods = m_buffer.mid(2, count);
        m_buffer.remove(0, 2 + count);
        if (!methods.contains(char(0x00))) {
            m_client->write(QByteArray("\x05\xFF", 2));
            return finish();
        }
        m_client->write(QByteArray("\x05\x00", 2));
        m_state = State::SocksRequest;
    }

    void socksRequest()
    {
        if (m_buffer.size() < 4)
            return;
        if (m_buffer.at(0) != 0x05)
            return finish();
        const char command = m_buffer.at(1);
        const char type = m_buffer.at(3);
        qsizetype addressEnd = 0;
        QString host;
        if (type == 0x01) {
            addressEnd = 4 + 4;
            if (m_buffer.size() < addressEnd + 2)
                return;
            host = QHostAddress(qFromBigEndian<quint32>(m_buffer.constData() + 4)).toString();
        } else if (type == 0x04) {
            addressEnd = 4 + 16;
            if (m_buffer.size() < addressEnd + 2)
                return;
            host = QHostAddress(reinterpret_cast<const quint8 *>(m_buffer.constData() + 4)).toString();
        } else if (type == 0x03) {
            if (m_buffer.size() < 5)
                return;
            const int length = quint8(m_buffer.at(4));
            addressEnd = 5 + length;
            if (m_buffer.size() < addressEnd + 2)
                return;
            host = QString::fromLatin1(m_buffer.mid(5, length));
        } else {
            return socksReply(kSocksAddressTypeNotSupported, true);
        }
        const quint16 port = qFromBigEndian<quint16>(m_buffer.constData() + addressEnd);
        m_buffer.remove(0, addressEnd + 2);
        if (command != 0x01)
            return socksReply(kSocksCommandNotSupported, true);
        if (host.isEmpty() || port == 0)
            return socksReply(kSocksGeneralFailure, true);
        m_target.host = host;
        m_target.port = port;
        m_target.protocol = RelayProxyServer::Protocol::Socks5;
        startConnect(m_buffer);
    }

    void socksReply(char code, bool close)
    {
        QByteArray reply("\x05", 1);
        reply += code;
        reply += char(0x00);
        QHostAddress bound;
        quint16 boundPort = 0;
        if (code == kSocksOk && m_upstream) {
            bound = m_upstream->localAddress();
            boundPort = m_upstream->localPort();
        }
        if (bound.protocol() == QAbstractSocket::IPv6Protocol && bound.toIPv4Address() == 0) {
            reply += char(0x04);
            const Q_IPV6ADDR v6 = bound.toIPv6Address();
            reply += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
        } else {
            reply += char(0x01);
            char v4[4];
            qToBigEndian<quint32>(bound.toIPv4Address(), v4);
            reply += QByteArray(v4, 4);
        }
        char p[2];
        qToBigEndian<quint16>(boundPort, p);
        reply += QByteArray(p, 2);
        m_client->write(reply);
        if (close)
            finish();
    }

    void httpHead()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadBytes) {
                m_client->write(httpError(431, "Request Header Fields Too Large"));
                finish();
            }
            return;
        }
        const QByteArray head = m_buffer.left(end);
        const QByteArray rest = m_buffer.mid(end + 4);
        QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
        if (requestLine.size() != 3)
            return httpFail(400, "Bad Request");
        const QByteArray method = requestLine.at(0);
        const QByteArray target = requestLine.at(1);
        const QByteArray version = requestLine.at(2);
        m_target.method = method;
        m_target.requestTarget = target;

        if (method == "CONNECT") {
            if (!splitAuthority(target, m_target.host, m_target.port))
                return httpFail(400, "Bad Request");
            m_target.protocol = RelayProxyServer::Protocol::HttpConnect;
            return startConnect(rest);
        }

        const QUrl url(QString::fromLatin1(target));
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
            return httpFail(400, "Bad Request");
        const int port = url.port(80);
        if (port <= 0 || port > 65535)
            return httpFail(400, "Bad Request");
        m_target.host = url.host();
        m_target.port = quint16(port);
        m_target.protocol = RelayProxyServer::Protocol::HttpForward;

        // Forward in origin form; the hop-by-hop headers meant for this proxy stay here, and
        // the target closes after its answer so that each connection serves one target.
        QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty())
            path = "/";
        if (url.hasQuery())
            path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray out = method + ' ' + path + ' ' + version + "\r\n";
        bool hasHost = false;
        for (const QByteArray &raw : std::as_const(lines)) {
            const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection"
                || name == "keep-alive")
                continue;
            if (name == "host")
                hasHost = true;
            out += line + "\r\n";
        }
        if (!hasHost)
            out += "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
        out += "Connection: close\r\n\r\n";
        startConnect(out + rest);
    }

    void httpFail(int status, const QByteArray &reason)
    {
        m_client->write(httpError(status, reason));
        finish();
    }

    void startConnect(const QByteArray &firstBytes)
    {
        m_buffer.clear();
        m_pendingUp = firstBytes;
        m_state = State::Connecting;
        Q_EMIT m_server->targetRequested(m_target);
        if (m_state == State::Done)
            return; // closed by a listener
        if (m_server->m_filter && !m_server->m_filter(m_target)) {
            Q_EMIT m_server->targetFailed(m_target, QStringLiteral("refused"));
            if (m_target.protocol == RelayProxyServer::Protocol::Socks5)
                socksReply(kSocksNotAllowed, true);
            else
                httpFail(403, "Forbidden");
            return;
        }
        m_upstream = new QTcpSocket(this);
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        m_upstream->setReadBufferSize(m_server->m_bufferLimit);
        connect(m_upstream, &QTcpSocket::connected, this, [this] { onUpstreamConnected(); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (m_state == State::Connecting) {
                m_connectTimer.stop();
                m_upstream->disconnect(this);
                connectFailed(error, m_upstream->errorString());
            }
        });
        m_connectTimer.start(m_server->m_connectTimeout);
        const QHostAddress mapped = m_server->m_hostMap.value(m_target.host.toLower());
        const QHostAddress literal(m_target.host);
        if (!mapped.isNull())
            m_upstream->connectToHost(mapped, m_target.port);
        else if (!literal.isNull())
            m_upstream->connectToHost(literal, m_target.port);
        else
            m_upstream->connectToHost(m_target.host, m_target.port);
    }

    void connectFailed(QAbstractSocket::SocketError error, const QString &message)
    {
        Q_EMIT m_server->targetFailed(m_target, message);
        if (m_target.protocol == RelayProxyServer::Protocol::Socks5) {
            char code = kSocksGeneralFailure;
            switch (error) {
            case QAbstractSocket::ConnectionRefusedError: code = kSocksConnectionRefused; break;
            case QAbstractSocket::HostNotFoundError:
            case QAbstractSocket::SocketTimeoutError: code = kSocksHostUnreachable; break;
            case QAbstractSocket::NetworkError: code = kSocksNetworkUnreachable; break;
            default: break;
            }
            m_upstream->abort();
            socksReply(code, true);
        } else {
            m_upstream->abort();
            if (error == QAbstractSocket::SocketTimeoutError)
                httpFail(504, "Gateway Timeout");
            else
                httpFail(502, "Bad Gateway");
        }
    }

    void onUpstreamConnected()
    {
        m_connectTimer.stop();
        if (m_target.protocol == RelayProxyServer::Protocol::Socks5)
            socksReply(kSocksOk, false);
        else if (m_target.protocol == RelayProxyServer::Protocol::HttpConnect)
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        Q_EMIT m_server->targetConnected(m_target);
        if (m_state == State::Done)
            return;
        m_state = State::Relaying;
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client, false); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pump(m_client, m_upstream, true); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { onUpstreamClosed(); });
        if (!m_pendingUp.isEmpty()) {
            m_server->m_bytesUp += m_pendingUp.size();
            m_upstream->write(m_pendingUp);
            m_pendingUp.clear();
        }
        pump(m_client, m_upstream, true);
        if (m_clientClosed)
            onClientClosed();
    }

    // Moves what `from` holds to `to` while `to` has room; once `from` is closed and drained,
    // closes `to` after its unsent bytes.
    void pump(QTcpSocket *from, QTcpSocket *to, bool up)
    {
        if (m_state != State::Relaying || !from || !to)
            return;
        while (from->bytesAvailable() > 0 && to->state() == QAbstractSocket::ConnectedState) {
            const qint64 room = m_server->m_bufferLimit - to->bytesToWrite();
            if (room <= 0)
                break;
            const QByteArray chunk = from->read(qMin(room, kReadChunk));
            if (chunk.isEmpty())
                break;
            to->write(chunk);
            (up ? m_server->m_bytesUp : m_server->m_bytesDown) += chunk.size();
        }
        const bool fromClosed = up ? m_clientClosed : m_upstreamClosed;
        if (fromClosed && from->bytesAvailable() == 0 && to->state() == QAbstractSocket::ConnectedState)
            to->disconnectFromHost();
        checkDone();
    }

    void onClientClosed()
    {
        m_clientClosed = true;
        if (m_state == State::Relaying)
            pump(m_client, m_upstream, true);
        else if (m_state != State::Connecting)
            finish();
        checkDone();
    }

    void onUpstreamClosed()
    {
        m_upstreamClosed = true;
        pump(m_upstream, m_client, false);
        // Bytes the client sent after the target closed have nowhere to go.
        if (m_client->state() != QAbstractSocket::ConnectedState || m_client->bytesToWrite() == 0)
            m_client->disconnectFromHost();
        checkDone();
    }

    void checkDone()
    {
        const bool clientGone = m_client->state() == QAbstractSocket::UnconnectedState;
        const bool upstreamGone = !m_upstream || m_upstream->state() == QAbstractSocket::UnconnectedState;
        if (clientGone && upstreamGone && m_state != State::Done) {
            m_state = State::Done;
            deleteLater();
        }
    }

    void finish()
    {
        m_state = State::Done;
        m_connectTimer.stop();
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
        }
        m_client->disconnect(this);
        if (m_client->state() == QAbstractSocket::ConnectedState && m_client->bytesToWrite() > 0) {
            // Let the last reply go out before the connection closes.
            connect(m_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
            m_client->disconnectFromHost();
            if (m_client->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        } else {
            m_client->abort();
            deleteLater();
        }
    }

    RelayProxyServer *m_server;
    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    State m_state = State::Detect;
    QByteArray m_buffer;
    QByteArray m_pendingUp;
    RelayProxyServer::Target m_target;
    QTimer m_connectTimer;
    bool m_clientClosed = false;
    bool m_upstreamClosed = false;
};

} // namespace detail

RelayProxyServer::RelayProxyServer(Modes modes, QObject *parent)
    : QObject(parent)
    , m_modes(modes)
{
    qRegisterMetaType<RelayProxyServer::Target>();
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sessions.removeAll(nullptr);
            m_sessions.append(new detail::RelaySession(this, socket));
        }
    });
}

RelayProxyServer::~RelayProxyServer()
{
    close();
}

bool RelayProxyServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void RelayProxyServer::close()
{
    m_server.close();
    const auto sessions = m_sessions;
    m_sessions.clear();
    for (const QPointer<detail::RelaySession> &session : sessions) {
        if (session)
            session->abortAll();
    }
}

void RelayProxyServer::mapHost(const QString &host, const QHostAddress &address)
{
    m_hostMap.insert(host.toLower(), address);
}

int RelayProxyServer::activeConnections() const
{
    int count = 0;
    for (const QPointer<detail::RelaySession> &session : m_sessions) {
        if (session && session->isActive())
            ++count;
    }
    return count;
}

} // namespace quillon
