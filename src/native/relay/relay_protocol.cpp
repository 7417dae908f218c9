#include "native/relay/relay_protocol.h"

#include <QList>
#include <QUrl>
#include <QtEndian>

namespace quillon::detail {

namespace {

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
    // As for a SOCKS5 name: a NUL would cut the name short at the resolver, and a carriage
    // return has no place in a host; either would reach another host than the one the
    // client (and any filter) saw.
    if (h.contains('\0') || h.contains('\r'))
        return false;
    host = QString::fromLatin1(h);
    port = quint16(value);
    return true;
}

HttpHead httpFailure(int status, const QByteArray &reason)
{
    HttpHead head;
    head.status = ParseStatus::Failed;
    head.failStatus = status;
    head.failReason = reason;
    return head;
}

} // namespace

SocksGreeting parseSocksGreeting(const QByteArray &bytes)
{
    SocksGreeting greeting;
    if (bytes.size() < 2)
        return greeting;
    const int count = quint8(bytes.at(1));
    if (bytes.size() < 2 + count)
        return greeting;
    greeting.status = ParseStatus::Done;
    greeting.noAuthOffered = bytes.mid(2, count).contains(char(0x00));
    greeting.consumed = 2 + count;
    return greeting;
}

SocksRequest parseSocksRequest(const QByteArray &bytes)
{
    SocksRequest request;
    if (bytes.size() < 4)
        return request;
    const auto fail = [&request](char code) {
        request.status = ParseStatus::Failed;
        request.replyCode = code;
        return request;
    };
    if (bytes.at(0) != socks::kVersion)
        return fail(0);
    const char command = bytes.at(1);
    const char type = bytes.at(3);
    qsizetype addressEnd = 0;
    QString host;
    if (type == 0x01) {
        addressEnd = 4 + 4;
        if (bytes.size() < addressEnd + 2)
            return request;
        host = QHostAddress(qFromBigEndian<quint32>(bytes.constData() + 4)).toString();
    } else if (type == 0x04) {
        addressEnd = 4 + 16;
        if (bytes.size() < addressEnd + 2)
            return request;
        host = QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData() + 4)).toString();
    } else if (type == 0x03) {
        if (bytes.size() < 5)
            return request;
        const int length = quint8(bytes.at(4));
        addressEnd = 5 + length;
        if (bytes.size() < addressEnd + 2)
            return request;
        const QByteArray name = bytes.mid(5, length);
        // A name with a NUL in it would be cut short by the resolver and reach another host
        // than the one the client (and any filter) saw.
        if (name.contains('\0'))
            return fail(socks::kGeneralFailure);
        host = QString::fromLatin1(name);
    } else {
        return fail(socks::kAddressTypeNotSupported);
    }
    const quint16 port = qFromBigEndian<quint16>(bytes.constData() + addressEnd);
    request.consumed = addressEnd + 2;
    if (command != 0x01)
        return fail(socks::kCommandNotSupported);
    if (host.isEmpty() || port == 0)
        return fail(socks::kGeneralFailure);
    request.status = ParseStatus::Done;
    request.target.host = host;
    request.target.port = port;
    request.target.protocol = RelayProxyServer::Protocol::Socks5;
    return request;
}

QByteArray socksReply(char code, const QHostAddress &bound, quint16 boundPort)
{
    QByteArray reply;
    reply.reserve(22);
    reply += socks::kVersion;
    reply += code;
    reply += char(0x00);
    bool isV4 = false;
    const quint32 v4 = bound.toIPv4Address(&isV4);
    if (bound.protocol() == QAbstractSocket::IPv6Protocol && !isV4) {
        reply += char(0x04);
        const Q_IPV6ADDR v6 = bound.toIPv6Address();
        reply += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        reply += char(0x01);
        char raw[4];
        qToBigEndian<quint32>(v4, raw);
        reply += QByteArray(raw, 4);
    }
    char port[2];
    qToBigEndian<quint16>(boundPort, port);
    reply += QByteArray(port, 2);
    return reply;
}

HttpHead parseHttpHead(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() > kMaxHttpHeadBytes)
            return httpFailure(431, "Request Header Fields Too Large");
        return {};
    }
    const QByteArray headText = bytes.left(end);
    const QByteArray rest = bytes.mid(end + 4);
    QList<QByteArray> lines = headText.split('\n');
    const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
    if (requestLine.size() != 3)
        return httpFailure(400, "Bad Request");
    const QByteArray method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    const QByteArray version = requestLine.at(2);

    HttpHead head;
    head.target.method = method;
    head.target.requestTarget = target;
    if (method == "CONNECT") {
        if (!splitAuthority(target, head.target.host, head.target.port))
            return httpFailure(400, "Bad Request");
        head.target.protocol = RelayProxyServer::Protocol::HttpConnect;
        head.firstBytes = rest;
        head.status = ParseStatus::Done;
        return head;
    }

    const QUrl url(QString::fromLatin1(target));
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return httpFailure(400, "Bad Request");
    const int port = url.port(80);
    if (port <= 0 || port > 65535)
        return httpFailure(400, "Bad Request");
    head.target.host = url.host();
    head.target.port = quint16(port);
    head.target.protocol = RelayProxyServer::Protocol::HttpForward;

    // Forward in origin form; the hop-by-hop headers meant for this proxy stay here, and the
    // target closes after its answer so that each connection serves one target.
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
    head.firstBytes = out + rest;
    head.status = ParseStatus::Done;
    return head;
}

QByteArray httpError(int status, const QByteArray &reason)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace quillon::detail
