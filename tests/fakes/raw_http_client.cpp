#include "fakes/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::testing {

RawHttpClient::RawHttpClient(quint16 port) : m_port(port) {}

RawHttpClient::~RawHttpClient()
{
    close();
}

void RawHttpClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

int openHeldConnection(quint16 port, const QByteArray &from, const QByteArray &sent)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (!sent.isEmpty())
        ::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL);
    return fd;
}

bool RawHttpClient::ensureConnected()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    if (!m_source.isEmpty()) {
        sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_source.constData(), &local.sin_addr) != 1
            || ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close();
        return false;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return true;
}

bool RawHttpClient::sendAll(const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

qint64 RawHttpClient::readSome(char *data, qint64 size)
{
    for (;;) {
        const ssize_t got = ::recv(m_fd, data, size_t(size), 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

bool RawHttpClient::readHead(RawHttpResponse &response)
{
    char chunk[16384];
    qsizetype end;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        const qint64 got = readSome(chunk, sizeof(chunk));
        if (got <= 0)
            return false;
        m_buffer.append(chunk, got);
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    response.status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            response.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

bool RawHttpClient::readBody(RawHttpResponse &response, const QByteArray &method, const BodySink &sink)
{
    auto deliver = [&](const char *data, qsizetype size) {
        response.bodyBytes += quint64(size);
        if (sink)
            sink(data, size_t(size));
        else
            response.body.append(data, size);
    };
    if (method == "HEAD" || response.status == 204 || response.status == 304)
        return true;
    char chunk[256 * 1024];
    if (response.header("transfer-encoding").toLower().contains("chunked")) {
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = m_buffer.indexOf("\r\n")) < 0) {
                const qint64 got = readSome(chunk, sizeof(chunk));
                if (got <= 0)
                    return false;
                m_buffer.append(chunk, got);
            }
            bool ok = false;
            const quint64 size = m_buffer.left(lineEnd).split(';').value(0).trimmed().toULongLong(&ok, 16);
            if (!ok)
                return false;
            m_buffer.remove(0, lineEnd + 2);
            while (quint64(m_buffer.size()) < size + 2) {
                const qint64 got = readSome(chunk, sizeof(chunk));
                if (got <= 0)
                    return false;
                m_buffer.append(chunk, got);
            }
            if (size == 0) {
                m_buffer.remove(0, 2);
                return true;
            }
            deliver(m_buffer.constData(), qsizetype(size));
            m_buffer.remove(0, qsizetype(size) + 2);
        }
    }
    if (!response.headers.contains("content-length")) {
        // Read to the end of the connection.
        deliver(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
        for (;;) {
            const qint64 got = readSome(chunk, sizeof(chunk));
            if (got < 0)
                return false;
            if (got == 0)
                break;
            deliver(chunk, got);
        }
        close();
        return true;
    }
    quint64 remaining = response.header("content-length").toULongLong();
    const qsizetype fromBuffer = qsizetype(std::min<quint64>(remaining, quint64(m_buffer.size())));
    deliver(m_buffer.constData(), fromBuffer);
    m_buffer.remove(0, fromBuffer);
    remaining -= quint64(fromBuffer);
    while (remaining > 0) {
        const qint64 got = readSome(chunk, qint64(std::min<quint64>(remaining, sizeof(chunk))));
        if (got <= 0)
            return false;
        deliver(chunk, got);
        remaining -= quint64(got);
    }
    return true;
}

RawHttpResponse RawHttpClient::request(const QByteArray &method, const QByteArray &target, const Headers &headers,
                                       const QByteArray &body)
{
    qint64 offset = 0;
    return requestStreamed(method, target, headers, quint64(body.size()),
                           [&](char *out, qint64 size) {
                               const qint64 n = std::min<qint64>(size, body.size() - offset);
                               std::memcpy(out, body.constData() + offset, size_t(n));
                               offset += n;
                               return n;
                           });
}

RawHttpResponse RawHttpClient::requestStreamed(const QByteArray &method, const QByteArray &target,
                                               const Headers &headers, quint64 length, const BodySource &source,
                                               const BodySink &sink)
{
    RawHttpResponse response;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = m_fd >= 0;
        if (!ensureConnected())
            return response;
        QByteArray head = this->head(method, target, headers);
        if (length > 0 || method == "POST" || method == "PUT")
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "\r\n";
        bool sent = sendAll(head.constData(), head.size());
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        quint64 left = length;
        while (sent && left > 0) {
            const qint64 n = source(chunk.data(), qint64(std::min<quint64>(left, quint64(chunk.size()))));
            if (n <= 0)
                break;
            sent = sendAll(chunk.constData(), n);
            left -= quint64(n);
        }
        // The server may answer early and close; its answer is still worth reading.
        if (readHead(response)) {
            response.ok = readBody(response, method, sink);
            if (response.header("connection").toLower() == "close")
                close();
            return response;
        }
        close();
        if (!reused || length > 0)
            return response; // a fresh connection failed: no retry
    }
    return response;
}

QByteArray RawHttpClient::head(const QByteArray &method, const QByteArray &target, const Headers &headers) const
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto &[name, value] : headers)
        hasHost = hasHost || name.toLower() == "host";
    if (!hasHost)
        out += "Host: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    return out;
}

bool RawHttpClient::sendPartial(const QByteArray &method, const QByteArray &target, const Headers &headers,
                                quint64 length, const QByteArray &bytes)
{
    if (!ensureConnected())
        return false;
    QByteArray head = this->head(method, target, headers);
    head += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    const bool ok = sendAll(head.constData(), head.size()) && sendAll(bytes.constData(), bytes.size());
    close();
    return ok;
}

RawHttpResponse RawHttpClient::readPartial(const QByteArray &target, quint64 bytes)
{
    RawHttpResponse response;
    if (!ensureConnected())
        return response;
    const QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n";
    if (!sendAll(head.constData(), head.size()) || !readHead(response))
        return response;
    char chunk[65536];
    while (quint64(m_buffer.size()) < bytes) {
        const qint64 got = readSome(chunk, sizeof(chunk));
        if (got <= 0)
            break;
        m_buffer.append(chunk, got);
    }
    response.bodyBytes = quint64(m_buffer.size());
    response.ok = true;
    close();
    return response;
}

QByteArray RawHttpClient::multipartBody(const QByteArray &boundary, const QList<QPair<QByteArray, QByteArray>> &files,
                                        const QList<QPair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    for (const auto &[filename, content] : files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + filename
                + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace quillon::testing
