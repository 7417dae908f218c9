#include "native/share/connection_gate.h"

#include "native/share/share_policy.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quillon {

namespace {

using GateClock = std::chrono::steady_clock;

// How long a refused connection may take to read its reply before it is closed.
constexpr auto kGateLinger = std::chrono::seconds(2);

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

} // namespace

struct ConnectionGateCore {
    struct Waiting {
        std::string key;
        sockaddr_storage address{};
        socklen_t length = 0;
        GateClock::time_point deadline;
        bool closing = false; // refused: its reply is being read, then it is closed
    };

    ConnectionGate::Limits limits;
    ConnectionGate::Handoff handoff;
    ConnectionGate::Refusal refusal;
    int listener = -1;
    int epoll = -1;
    int wake = -1;
    std::thread thread;

    std::mutex mutex; // the counts: the server's threads release connections too
    std::unordered_map<std::string, unsigned> perAddress;
    unsigned total = 0;

    std::unordered_map<int, Waiting> waiting; // the gate's thread only

    ~ConnectionGateCore()
    {
        for (const int fd : {listener, epoll, wake}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool admit(const std::string &key)
    {
        std::lock_guard lock(mutex);
        const auto it = perAddress.find(key);
        const unsigned held = it == perAddress.end() ? 0 : it->second;
        if (total >= limits.connections || held >= limits.perAddress)
            return false;
        if (held > 0 && total + limits.keptForNewAddresses >= limits.connections)
            return false;
        ++perAddress[key];
        ++total;
        return true;
    }

    void release(const std::string &key)
    {
        std::lock_guard lock(mutex);
        const auto it = perAddress.find(key);
        if (it == perAddress.end())
            return;
        if (--it->second == 0)
            perAddress.erase(it);
        if (total > 0)
            --total;
    }

    void drop(int fd)
    {
        const auto it = waiting.find(fd);
        if (it == waiting.end())
            return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        release(it->second.key);
        waiting.erase(it);
    }

    // Sends the refusal and lets the client read it: the socket is closed once the client
    // has closed its side or the linger is over, so no unread request makes the system
    // reset the connection over the reply.
    void refuse(int fd, Waiting &entry, unsigned status, const char *reason, const char *text)
    {
        const QByteArray reply = refusal(status, reason, text);
        (void)::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        entry.closing = true;
        entry.deadline = GateClock::now() + kGateLinger;
        drain(fd);
    }

    void drain(int fd)
    {
        char sink[4096];
        while (true) {
            const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                drop(fd);
            return;
        }
    }

    void acceptAll()
    {
        while (true) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN, or out of descriptors until one closes
            }
            const std::string key = peerAddressKey(reinterpret_cast<sockaddr *>(&address), length);
            if (!admit(key)) {
                ::close(fd);
                continue;
            }
            Waiting entry;
            entry.key = key;
            entry.address = address;
            entry.length = length;
            entry.deadline = GateClock::now() + limits.headDeadline;
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            event.data.fd = fd;
            if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                ::close(fd);
                release(key);
                continue;
            }
            waiting.emplace(fd, std::move(entry));
        }
    }

    void look(int fd)
    {
        const auto it = waiting.find(fd);
        if (it == waiting.end())
            return;
        Waiting &entry = it->second;
        if (entry.closing) {
            drain(fd);
            return;
        }
        // The head so far, left in the socket for the server to read.
        QByteArray bytes(limits.headLimit + 1, Qt::Uninitialized);
        const ssize_t got = ::recv(fd, bytes.data(), size_t(bytes.size()), MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(fd);
            return;
        }
        if (got < 0)
            return;
        bytes.truncate(got);
        qsizetype start = 0;
        const qsizetype end = ConnectionGate::headLength(bytes, &start);
        if (end == 0) {
            if (got > limits.headLimit)
                refuse(fd, entry, 431, "Request Header Fields Too Large", "The request's headers are too long\n");
            return;
        }
        const QByteArray head = bytes.mid(start, end - start);
        if (const auto verdict = ConnectionGate::checkHead(head)) {
            refuse(fd, entry, verdict->status, verdict->reason, verdict->text);
            return;
        }
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        const std::string key = entry.key;
        const sockaddr_storage address = entry.address;
        const socklen_t length = entry.length;
        waiting.erase(it);
        // From here on the server holds the connection and releases it when it closes.
        if (!handoff(fd, reinterpret_cast<const sockaddr *>(&address), length))
            release(key);
    }

    void expire()
    {
        const auto now = GateClock::now();
        QList<int> late;
        for (const auto &[fd, entry] : waiting) {
            if (now >= entry.deadline)
                late.append(fd);
        }
        for (const int fd : late) {
            Waiting &entry = waiting.at(fd);
            if (entry.closing)
                drop(fd);
            else
                refuse(fd, entry, 408, "Request Timeout", "The request's headers came too slowly\n");
        }
    }

    void run()
    {
        epoll_event events[64];
        const int tick = int(std::clamp<qint64>(limits.headDeadline.count() / 4, 10, 250));
        while (true) {
            const int ready = ::epoll_wait(epoll, events, 64, tick);
            if (ready < 0 && errno != EINTR)
                break;
            bool stopping = false;
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake)
                    stopping = true;
                else if (fd == listener)
                    acceptAll();
                else
                    look(fd);
            }
            if (stopping)
                break;
            expire();
        }
        while (!waiting.empty())
            drop(waiting.begin()->first);
    }
};

qsizetype ConnectionGate::headLength(const QByteArray &bytes, qsizetype *start)
{
    qsizetype from = 0;
    while (from < bytes.size() && (bytes.at(from) == '\r' || bytes.at(from) == '\n'))
        ++from;
    if (start)
        *start = from;
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (bytes.at(i) != '\n')
            continue;
        // A line ended; the head ends at an empty line (CRLF or a bare LF).
        if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes.at(i + 1) == '\r' && bytes.at(i + 2) == '\n')
            return i + 3;
    }
    return 0;
}

std::optional<ConnectionGate::Verdict> ConnectionGate::checkHead(const QByteArray &head)
{
    const Verdict bad{400, "Bad Request", "Malformed request\n"};
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return bad;

    // METHOD SP target SP HTTP/1.x, nothing else.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty())
        return bad;
    for (const char c : parts.at(1)) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return bad;
    }
    if (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0")
        return Verdict{505, "HTTP Version Not Supported", "Only HTTP/1.0 and HTTP/1.1\n"};

    int hosts = 0;
    int lengths = 0;
    bool chunked = false;
    bool transferEncoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // Folded lines are obsolete, and servers read them differently.
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t'))
            return bad;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return bad;
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (const char c : value) {
            if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
                return bad;
        }
        const QByteArray name = line.left(colon).toLower();
        if (name == "host") {
            ++hosts;
        } else if (name == "content-length") {
            ++lengths;
            if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return bad;
        } else if (name == "transfer-encoding") {
            transferEncoding = true;
            chunked = value.toLower() == "chunked";
        } else if (name == "expect" && value.toLower() != "100-continue") {
            return Verdict{417, "Expectation Failed", "Only 100-continue is understood\n"};
        }
    }
    // One Host: with two, servers and proxies before them may read different ones.
    if (hosts != 1)
        return Verdict{400, "Bad Request", "A request names its host once\n"};
    if (lengths > 1 || (transferEncoding && (!chunked || lengths > 0)))
        return Verdict{400, "Bad Request", "The request's length is not clear\n"};
    return std::nullopt;
}

ConnectionGate::ConnectionGate() = default;

ConnectionGate::~ConnectionGate()
{
    stop();
    m_core.reset();
}

bool ConnectionGate::start(quint16 port, Limits limits, Handoff handoff, Refusal refusal, QString *failure)
{
    stop();
    auto fail = [failure](const QString &why) {
        if (failure)
            *failure = why;
        return false;
    };
    auto core = std::make_unique<ConnectionGateCore>();
    core->limits = limits;
    core->handoff = std::move(handoff);
    core->refusal = std::move(refusal);
    core->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (core->listener < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const int on = 1;
    ::setsockopt(core->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(core->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(core->listener, 1024) != 0)
        return fail(QStringLiteral("cannot listen on port %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno))));
    core->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    core->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (core->epoll < 0 || core->wake < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    for (const int fd : {core->listener, core->wake}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(core->epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ConnectionGateCore *raw = core.get();
    core->thread = std::thread([raw] { raw->run(); });
    m_core = std::move(core);
    return true;
}

void ConnectionGate::stop()
{
    if (!m_core || !m_core->thread.joinable())
        return;
    const quint64 one = 1;
    (void)::write(m_core->wake, &one, sizeof one);
    m_core->thread.join();
    // The port is free again; the counts stay for the server's connections still closing.
    ::close(m_core->listener);
    m_core->listener = -1;
}

void ConnectionGate::released(const sockaddr *address, socklen_t length)
{
    if (m_core)
        m_core->release(peerAddressKey(address, length));
}

} // namespace quillon
