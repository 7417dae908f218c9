#include "fakes/loopback_stream.h"

#include <QElapsedTimer>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::fakes {

namespace {

const QByteArray &baseBlock()
{
    static const QByteArray block = [] {
        QByteArray b(BulkSource::kBlockSize, Qt::Uninitialized);
        std::mt19937_64 random(20260101);
        for (qsizetype i = 0; i + 8 <= b.size(); i += 8) {
            const quint64 v = random();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return block;
}

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readExactly(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Reads up to and including the blank line that ends a head, and not a byte further; false on
// an early end. It peeks at what has arrived and then takes the head in one read, as a real
// client reads in bulk: a head taken a byte at a time left the relayed stream after it running
// at about half speed for its whole length (the reader's every copy several times slower), so a
// bench measured this reader instead of the relay.
bool readHead(int fd, QByteArray &head)
{
    constexpr qsizetype kLimit = 64 * 1024;
    char chunk[16 * 1024];
    while (!head.endsWith("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || head.size() > kLimit)
            return false;
        const qsizetype from = head.size();
        head.append(chunk, n);
        const qsizetype end = head.indexOf("\r\n\r\n", qMax<qsizetype>(0, from - 3));
        const qsizetype take = end >= 0 ? end + 4 - from : n;
        head.truncate(from + take);
        if (!readExactly(fd, head.data() + from, std::size_t(take)))
            return false;
    }
    return true;
}

class Sha256 {
public:
    Sha256()
        : m_ctx(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    void add(const char *data, std::size_t size) { EVP_DigestUpdate(m_ctx, data, size); }
    QByteArray result()
    {
        unsigned char out[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx, out, &length);
        return QByteArray(reinterpret_cast<const char *>(out), int(length));
    }

private:
    EVP_MD_CTX *m_ctx;
};

} // namespace

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listenOnLoopback(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 512) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

BulkSource::BulkSource(qint64 size, bool http)
    : m_size(size)
    , m_http(http)
{
    baseBlock();
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_listenFd = listenOnLoopback(m_port);
    if (m_listenFd < 0)
        return;
    m_acceptor = std::thread([this] { acceptLoop(); });
}

BulkSource::~BulkSource()
{
    m_stopping.store(true);
    release();
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread &t : m_servers)
        t.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void BulkSource::hold()
{
    m_held.store(true);
}

void BulkSource::release()
{
    m_held.store(false);
    m_held.notify_all();
}

void BulkSource::acceptLoop()
{
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_stopping.load()) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_servers.emplace_back([this, fd] { serve(fd); });
    }
}

void BulkSource::serve(int fd)
{
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = true;
    if (m_http) {
        QByteArray head;
        ok = readHead(fd, head);
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                  + QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n";
        ok = ok && sendAll(fd, answer.constData(), std::size_t(answer.size()));
    }
    while (m_held.load())
        m_held.wait(true);
    QByteArray block = baseBlock();
    for (qint64 sent = 0; ok && sent < m_size && !m_stopping.load(); sent += kBlockSize) {
        fillBlock(sent, block);
        ok = sendAll(fd, block.constData(), std::size_t(std::min(kBlockSize, m_size - sent)));
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the reader to close first, so that no unread byte turns the close into a reset.
    char sink[4096];
    while (ok && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

void BulkSource::fillBlock(qint64 offset, QByteArray &block)
{
    // Every block differs: its number is written over its first bytes.
    const qint64 number = offset / kBlockSize;
    std::memcpy(block.data(), &number, sizeof number);
}

QByteArray BulkSource::digest(qint64 size)
{
    Sha256 hash;
    QByteArray block = baseBlock();
    for (qint64 done = 0; done < size; done += kBlockSize) {
        fillBlock(done, block);
        hash.add(block.constData(), std::size_t(std::min(kBlockSize, size - done)));
    }
    return hash.result();
}

BulkReader::BulkReader(Route route, quint16 proxyPort, quint16 targetPort, bool http, bool hash,
                       const QByteArray &path)
{
    m_thread = std::thread([=, this] { run(route, proxyPort, targetPort, http, hash, path); });
}

BulkReader::~BulkReader()
{
    if (m_thread.joinable())
        m_thread.join();
}

BulkReader::Result BulkReader::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_result;
}

void BulkReader::run(Route route, quint16 proxyPort, quint16 targetPort, bool http, bool hash,
                     const QByteArray &path)
{
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto fail = [&](const QString &what) {
        m_result.error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        m_started.store(true);
        if (fd >= 0)
            ::close(fd);
    };
    if (fd < 0)
        return fail(QStringLiteral("socket"));
    // A stalled proxy ends the read with an error instead of hanging the test.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopbackAddress(route == Route::Direct ? targetPort : proxyPort);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail(QStringLiteral("connect"));

    const QByteArray authority = "127.0.0.1:" + QByteArray::number(targetPort);
    if (route == Route::Socks5) {
        QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
        request += char(targetPort >> 8);
        request += char(targetPort & 0xff);
        char reply[12];
        if (!sendAll(fd, request.constData(), std::size_t(request.size())) || !readExactly(fd, reply, sizeof reply))
            return fail(QStringLiteral("SOCKS5 handshake"));
        if (reply[0] != 0x05 || reply[1] != 0x00 || reply[3] != 0x00) {
            errno = ECONNREFUSED;
            return fail(QStringLiteral("SOCKS5 reply %1").arg(int(reply[3])));
        }
    } else if (route == Route::HttpConnect) {
        const QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
        QByteArray head;
        if (!sendAll(fd, request.constData(), std::size_t(request.size())) || !readHead(fd, head))
            return fail(QStringLiteral("CONNECT"));
        if (!head.startsWith("HTTP/1.1 200")) {
            errno = ECONNREFUSED;
            return fail(QString::fromLatin1(head.left(head.indexOf('\r'))));
        }
    }
    if (http || route == Route::HttpForward) {
        const QByteArray target = route == Route::HttpForward ? "http://" + authority + path : path;
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(fd, request.constData(), std::size_t(request.size())))
            return fail(QStringLiteral("request"));
    }
    m_started.store(true);
    if (http || route == Route::HttpForward) {
        QByteArray head;
        if (!readHead(fd, head))
            return fail(QStringLiteral("response head"));
        if (!head.startsWith("HTTP/1.1 200")) {
            errno = EPROTO;
            return fail(QString::fromLatin1(head.left(head.indexOf('\r'))));
        }
    }

    std::unique_ptr<Sha256> digest(hash ? new Sha256 : nullptr);
    std::vector<char> buffer(4 * 1024 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("read"));
        if (n == 0)
            break;
        if (digest)
            digest->add(buffer.data(), std::size_t(n));
        m_received.fetch_add(n);
    }
    ::close(fd);
    m_result.bytes = m_received.load();
    if (digest)
        m_result.sha256 = digest->result();
    m_result.seconds = double(timer.nsecsElapsed()) / 1e9;
}

} // namespace quillon::fakes
