#include "native/relay/relay_proxy_server.h"

#include "native/relay/relay_protocol.h"

#include <QHash>
#include <QHostInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <pthread.h>
#include <netinet/in.h>
#include <signal.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// While descriptors are exhausted, accepting is retried this often (and whenever one of the
// thread's connections closes).
constexpr std::chrono::milliseconds kAcceptRetry{250};
// How long a refused client gets to read its error reply before the connection is dropped.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr qsizetype kHandshakeReadChunk = 16 * 1024;
constexpr int kAcceptBatch = 64;
constexpr int kDefaultRelayThreads = 4;

sigset_t sigpipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Takes a SIGPIPE that a write of this thread left pending (the thread blocks it), keeping
// errno as it was.
void takePendingSigpipe()
{
    const int saved = errno;
    const sigset_t set = sigpipeSet();
    const timespec now{0, 0};
    while (::sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
    errno = saved;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &out)
{
    std::memset(&out, 0, sizeof out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, v6.c, 16);
    in6->sin6_scope_id = address.scopeId().toUInt();
    return sizeof(sockaddr_in6);
}

// Host names are looked up on these threads (the lookup blocks); created on the thread of
// the first server that listens and kept for the life of the process.
QThreadPool &resolverPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

} // namespace

// What the server's threads share with it. Everything here is safe to use from any thread.
struct RelayShared {
    RelayProxyServer::Modes modes;
    RelayProxyServer *owner = nullptr;
    std::atomic<bool> hasFilter{false};
    std::atomic<qint64> connectTimeoutMs{30000};
    std::atomic<qint64> greetingTimeoutMs{10000};
    std::atomic<qint64> bufferLimit{256 * 1024};
    std::atomic<qint64> bytesUp{0};
    std::atomic<qint64> bytesDown{0};
    std::atomic<int> active{0};

    mutable QMutex hostMapMutex;
    QHash<QString, QHostAddress> hostMap;

    QHostAddress mapped(const QString &host) const
    {
        QMutexLocker lock(&hostMapMutex);
        return hostMap.value(host.toLower());
    }
};

// Messages to a worker thread from other threads; an eventfd wakes it.
struct Mailbox {
    struct Message {
        enum class Kind { Decision, Resolved } kind = Kind::Decision;
        quint64 session = 0;
        bool allowed = false;
        QList<QHostAddress> addresses;
        QString error;
    };

    Mailbox()
        : eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~Mailbox() { closeFd(eventFd); }
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    void post(Message message)
    {
        {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
        }
        wake();
    }
    void requestStop()
    {
        stop.store(true);
        wake();
    }
    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
    }
    std::vector<Message> take()
    {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }

    int eventFd = -1;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Message> messages;
};

// One direction of a relay: bytes read from one socket wait in a kernel pipe (or, when no
// pipe could be made, a buffer allocated once) until the other socket takes them.
struct Flow {
    ~Flow() { reset(); }

    // Back to the state before setUp, with the pipe closed and the buffer freed.
    void reset()
    {
        closeFd(pipeRead);
        closeFd(pipeWrite);
        buffer.reset();
        inPipe = head = tail = capacity = 0;
        preface = QByteArray();
        prefaceSent = 0;
        sourceEnded = shutDown = false;
    }

    bool setUp(qint64 limit)
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            pipeRead = fds[0];
            pipeWrite = fds[1];
            // Answers the size the pipe got (the kernel rounds up to whole pages).
            int size = ::fcntl(pipeWrite, F_SETPIPE_SZ, int(std::clamp<qint64>(limit, 4096, 1 << 20)));
            if (size <= 0)
                size = ::fcntl(pipeWrite, F_GETPIPE_SZ);
            capacity = size > 0 ? std::size_t(size) : 65536;
            return true;
        }
        capacity = std::size_t(std::clamp<qint64>(limit, 4096, 4 << 20));
        buffer.reset(new (std::nothrow) char[capacity]);
        return buffer != nullptr;
    }

    std::size_t pending() const { return buffer ? tail - head : inPipe; }

    // Both answer the bytes moved, 0 at the end of the stream (fill only), or -1 with errno.
    ssize_t fill(int from)
    {
        if (buffer) {
            if (head == tail)
                head = tail = 0;
            const ssize_t n = ::recv(from, buffer.get() + tail, capacity - tail, 0);
            if (n > 0)
                tail += std::size_t(n);
            return n;
        }
        const ssize_t n = ::splice(from, nullptr, pipeWrite, nullptr, capacity - inPipe,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0)
            inPipe += std::size_t(n);
        return n;
    }
    ssize_t drain(int to)
    {
        if (buffer) {
            const ssize_t n = ::send(to, buffer.get() + head, tail - head, MSG_NOSIGNAL);
            if (n > 0)
                head += std::size_t(n);
            return n;
        }
        // splice() has no MSG_NOSIGNAL: into a socket whose far end has gone it raises
        // SIGPIPE at this thread, which keeps the signal blocked (see RelayWorker::run). The
        // signal it left pending is taken back here, and the error ends this tunnel only.
        const ssize_t n = ::splice(pipeRead, nullptr, to, nullptr, inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0)
            inPipe -= std::size_t(n);
        else if (n < 0 && errno == EPIPE)
            takePendingSigpipe();
        return n;
    }
    bool hasRoom() const { return buffer ? tail < capacity : inPipe < capacity; }

    int pipeRead = -1;
    int pipeWrite = -1;
    std::size_t inPipe = 0;
    std::unique_ptr<char[]> buffer;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t capacity = 0;
    QByteArray preface; // sent before any relayed byte (a reply, a rewritten request head)
    qsizetype prefaceSent = 0;
    bool sourceEnded = false;
    bool shutDown = false;
};

struct Session;

// What epoll reports an event for: one side of a session.
struct Endpoint {
    Session *session = nullptr;
    bool isClient = false;
};

struct Session {
    enum class State {
        Detect,
        SocksGreeting,
        SocksRequest,
        HttpHead,
        Deciding,
        Resolving,
        Connecting,
        Relaying,
        Lingering,
        Done
    };

    bool inHandshake() const
    {
        return state == State::Detect || state == State::SocksGreeting || state == State::SocksRequest
               || state == State::HttpHead;
    }

    quint64 id = 0;
    State state = State::Detect;
    int client = -1;
    int upstream = -1;
    Endpoint clientEnd;
    Endpoint upstreamEnd;
    bool clientReadable = true;
    bool clientWritable = true;
    bool upstreamReadable = false;
    bool upstreamWritable = false;

    QByteArray in;  // handshake bytes from the client not yet parsed
    qsizetype headScanned = 0; // bytes of `in` known to hold no end of an HTTP head
    QByteArray out; // handshake replies not yet written to the client
    RelayProxyServer::Target target;
    QByteArray firstUp;
    QList<QHostAddress> addresses;
    qsizetype nextAddress = 0;
    int lastError = 0;
    bool lookupFailed = false;
    bool clientShut = false; // a refusal was sent and the client's side shut for writing

    Flow up;   // client to target
    Flow down; // target to client

    std::optional<std::multimap<Clock::time_point, Session *>::iterator> deadline;
};

// One thread with its own epoll set. Every worker of a server waits on the same listening
// socket (the kernel wakes one of them per connection) and keeps the connections it accepted.
class RelayWorker {
public:
    RelayWorker(std::shared_ptr<RelayShared> shared, int listenFd)
        : m_shared(std::move(shared))
        , m_listenFd(listenFd)
        , m_mailbox(std::make_shared<Mailbox>())
    {
    }

    ~RelayWorker() { stop(); }

    bool start(QString &error)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0 || m_mailbox->eventFd < 0) {
            error = systemError(errno);
            closeFd(m_epoll);
            return false;
        }
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &m_wakeTag;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_mailbox->eventFd, &wake) != 0 || !watchListener()) {
            error = systemError(errno);
            closeFd(m_epoll);
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_mailbox->requestStop();
        m_thread.join();
    }

private:
    enum class Signal { Requested, Connected, Failed };
    // Whether anything is connected to the owner's signal (safe from any thread).
    bool listening(Signal signal) const
    {
        static const QMetaMethod methods[] = {QMetaMethod::fromSignal(&RelayProxyServer::targetRequested),
                                              QMetaMethod::fromSignal(&RelayProxyServer::targetConnected),
                                              QMetaMethod::fromSignal(&RelayProxyServer::targetFailed)};
        return m_shared->owner->isSignalConnected(methods[int(signal)]);
    }

    bool watchListener()
    {
        epoll_event listen{};
        listen.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen.data.ptr = &m_listenTag;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &listen) != 0)
            return false;
        m_acceptPaused = false;
        return true;
    }

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "relay");
        // A write into a socket whose far end has closed must end that tunnel, never the
        // process, whatever the process does with SIGPIPE: this thread never takes it.
        const sigset_t pipeSignal = sigpipeSet();
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        epoll_event events[256];
        while (!m_mailbox->stop.load()) {
            const int n = ::epoll_wait(m_epoll, events, int(std::size(events)), waitTimeout());
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                void *tag = events[i].data.ptr;
                if (tag == &m_wakeTag) {
                    handleMail();
                } else if (tag == &m_listenTag) {
                    acceptClients();
                } else {
                    auto *end = static_cast<Endpoint *>(tag);
                    Session *s = end->session;
                    if (s->state == Session::State::Done)
                        continue;
                    const quint32 ev = events[i].events;
                    const bool readable = ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
                    const bool writable = ev & (EPOLLOUT | EPOLLHUP | EPOLLERR);
                    if (end->isClient) {
                        s->clientReadable |= readable;
                        s->clientWritable |= writable;
                    } else {
                        s->upstreamReadable |= readable;
                        s->upstreamWritable |= writable;
                    }
                    process(*s);
                }
            }
            expireDeadlines();
            if (m_acceptPaused && Clock::now() >= m_acceptRetryAt)
                resumeAccepting();
            m_graveyard.clear();
        }
        for (auto &[id, session] : m_sessions)
            release(*session);
        m_sessions.clear();
        m_graveyard.clear();
        closeFd(m_epoll);
    }

    int waitTimeout() const
    {
        std::optional<Clock::time_point> next;
        if (!m_deadlines.empty())
            next = m_deadlines.begin()->first;
        if (m_acceptPaused && (!next || m_acceptRetryAt < *next))
            next = m_acceptRetryAt;
        if (!next)
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return int(std::clamp<qint64>(wait, 0, 60000));
    }

    // ---- accepting ----

    void acceptClients()
    {
        for (int i = 0; i < kAcceptBatch; ++i) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                addClient(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            return; // EAGAIN: another worker took it, or nothing is waiting
        }
    }

    // Out of descriptors: stop watching the listener (it would report the waiting client again
    // at once, for good) until a connection of this thread closes or the retry time comes.
    void pauseAccepting()
    {
        if (m_acceptPaused)
            return;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
        m_acceptPaused = true;
        m_acceptRetryAt = Clock::now() + kAcceptRetry;
    }

    void resumeAccepting()
    {
        if (!m_acceptPaused)
            return;
        if (!watchListener())
            m_acceptRetryAt = Clock::now() + kAcceptRetry;
    }

    void addClient(int fd)
    {
        auto owned = std::make_unique<Session>();
        Session &s = *owned;
        s.id = ++m_lastId;
        s.client = fd;
        s.clientEnd = {&s, true};
        s.upstreamEnd = {&s, false};
        setNoDelay(fd);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = &s.clientEnd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            return;
        }
        m_shared->active.fetch_add(1);
        m_sessions.emplace(s.id, std::move(owned));
        setDeadline(s, std::chrono::milliseconds(m_shared->greetingTimeoutMs.load()));
        process(s);
    }

    // ---- the session's steps ----

    void process(Session &s)
    {
        switch (s.state) {
        case Session::State::Detect:
        case Session::State::SocksGreeting:
        case Session::State::SocksRequest:
        case Session::State::HttpHead:
            if (!flushOut(s))
                return finish(s);
            readHandshake(s);
            return;
        case Session::State::Deciding:
        case Session::State::Resolving:
            // Only a method choice held for the connect reply can wait in `out` here. The
            // client's further bytes stay in its socket until the target answers.
            return;
        case Session::State::Connecting:
            if (s.upstreamWritable || s.upstreamReadable)
                checkConnected(s);
            return;
        case Session::State::Relaying:
            relay(s);
            return;
        case Session::State::Lingering:
            linger(s);
            return;
        case Session::State::Done:
            return;
        }
    }

    bool flushOut(Session &s)
    {
        while (!s.out.isEmpty() && s.clientWritable) {
            const ssize_t n = ::send(s.client, s.out.constData(), size_t(s.out.size()), MSG_NOSIGNAL);
            if (n > 0) {
                s.out.remove(0, n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.clientWritable = false;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    void readHandshake(Session &s)
    {
        char chunk[kHandshakeReadChunk];
        while (s.clientReadable && s.inHandshake()) {
            const qsizetype room = kMaxHttpHeadBytes + 1 - s.in.size();
            if (room <= 0)
                return advanceHandshake(s);
            const ssize_t n = ::recv(s.client, chunk, size_t(qMin<qsizetype>(room, sizeof chunk)), 0);
            if (n > 0) {
                s.in.append(chunk, n);
                advanceHandshake(s);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.clientReadable = false;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return finish(s); // closed or failed before it said what it wants
            }
        }
    }

    void advanceHandshake(Session &s)
    {
        using State = Session::State;
        if (s.state == State::Detect) {
            if (s.in.isEmpty())
                return;
            const bool isSocks = s.in.at(0) == socks::kVersion;
            if (isSocks && (m_shared->modes & RelayProxyServer::Socks5Mode))
                s.state = State::SocksGreeting;
            else if (!isSocks && (m_shared->modes & RelayProxyServer::HttpMode))
                s.state = State::HttpHead;
            else
                return finish(s);
        }
        if (s.state == State::SocksGreeting) {
            const SocksGreeting greeting = parseSocksGreeting(s.in);
            if (greeting.status == ParseStatus::NeedMore)
                return;
            s.in.remove(0, greeting.consumed);
            if (!greeting.noAuthOffered)
                return refuse(s, QByteArray("\x05\xFF", 2));
            // Held back while the request is already here: it then goes out with the connect
            // reply, in one piece, so the client wakes once.
            s.out += QByteArray("\x05\x00", 2);
            s.state = State::SocksRequest;
        }
        if (s.state == State::SocksRequest) {
            const SocksRequest request = parseSocksRequest(s.in);
            if (request.status == ParseStatus::NeedMore) {
                if (!flushOut(s))
                    return finish(s);
                return;
            }
            if (request.status == ParseStatus::Failed) {
                if (request.replyCode == 0)
                    return finish(s);
                return refuse(s, socksReply(request.replyCode));
            }
            s.in.remove(0, request.consumed);
            s.target = request.target;
            s.firstUp = std::exchange(s.in, {});
            return beginTarget(s);
        }
        if (s.state == State::HttpHead) {
            // Look for the end of the head only in what is new, so that a head sent a byte at
            // a time costs no more than one sent at once.
            if (s.in.indexOf("\r\n\r\n", qMax<qsizetype>(0, s.headScanned - 3)) < 0
                && s.in.size() <= kMaxHttpHeadBytes) {
                s.headScanned = s.in.size();
                return;
            }
            HttpHead head = parseHttpHead(s.in);
            if (head.status == ParseStatus::NeedMore)
                return;
            if (head.status == ParseStatus::Failed)
                return refuse(s, httpError(head.failStatus, head.failReason));
            s.in.clear();
            s.target = std::move(head.target);
            s.firstUp = std::move(head.firstBytes);
            return beginTarget(s);
        }
    }

    void beginTarget(Session &s)
    {
        clearDeadline(s);
        setDeadline(s, std::chrono::milliseconds(m_shared->connectTimeoutMs.load()));
        RelayProxyServer *owner = m_shared->owner;
        const RelayProxyServer::Target target = s.target;
        if (!m_shared->hasFilter.load()) {
            // Without a listener the owner's thread is not woken for each connection.
            if (listening(Signal::Requested))
                QMetaObject::invokeMethod(
                    owner, [owner, target] { Q_EMIT owner->targetRequested(target); }, Qt::QueuedConnection);
            return resolve(s);
        }
        // The filter belongs to the server's thread; the answer comes back by mail.
        s.state = Session::State::Deciding;
        QMetaObject::invokeMethod(
            owner,
            [owner, target, mailbox = m_mailbox, id = s.id] {
                Q_EMIT owner->targetRequested(target);
                const bool allowed = !owner->m_filter || owner->m_filter(target);
                if (!allowed)
                    Q_EMIT owner->targetFailed(target, QStringLiteral("refused"));
                Mailbox::Message message;
                message.kind = Mailbox::Message::Kind::Decision;
                message.session = id;
                message.allowed = allowed;
                mailbox->post(std::move(message));
            },
            Qt::QueuedConnection);
    }

    void resolve(Session &s)
    {
        const QHostAddress mapped = m_shared->mapped(s.target.host);
        const QHostAddress literal(s.target.host);
        if (!mapped.isNull() || !literal.isNull()) {
            s.addresses = {mapped.isNull() ? literal : mapped};
            return connectNext(s);
        }
        s.state = Session::State::Resolving;
        resolverPool().start([mailbox = m_mailbox, id = s.id, host = s.target.host] {
            const QHostInfo info = QHostInfo::fromName(host);
            Mailbox::Message message;
            message.kind = Mailbox::Message::Kind::Resolved;
            message.session = id;
            message.addresses = info.addresses();
            if (info.error() != QHostInfo::NoError || message.addresses.isEmpty())
                message.error = info.errorString();
            mailbox->post(std::move(message));
        });
    }

    void handleMail()
    {
        for (Mailbox::Message &message : m_mailbox->take()) {
            const auto it = m_sessions.find(message.session);
            if (it == m_sessions.end())
                continue;
            Session &s = *it->second;
            if (message.kind == Mailbox::Message::Kind::Decision && s.state == Session::State::Deciding) {
                if (!message.allowed)
                    refuse(s, s.target.protocol == RelayProxyServer::Protocol::Socks5
                                  ? socksReply(socks::kNotAllowed)
                                  : httpError(403, "Forbidden"));
                else
                    resolve(s);
            } else if (message.kind == Mailbox::Message::Kind::Resolved && s.state == Session::State::Resolving) {
                if (!message.error.isEmpty()) {
                    s.lookupFailed = true;
                    connectFailed(s, message.error);
                } else {
                    s.addresses = message.addresses;
                    connectNext(s);
                }
            }
        }
    }

    // Tries the target's addresses in order until a connection is under way.
    void connectNext(Session &s)
    {
        while (s.nextAddress < s.addresses.size()) {
            const QHostAddress address = s.addresses.at(s.nextAddress++);
            sockaddr_storage storage;
            const socklen_t length = toSockaddr(address, s.target.port, storage);
            const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                s.lastError = errno;
                continue;
            }
            setNoDelay(fd);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 && errno != EINPROGRESS) {
                s.lastError = errno;
                ::close(fd);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
            ev.data.ptr = &s.upstreamEnd;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
                s.lastError = errno;
                ::close(fd);
                continue;
            }
            s.upstream = fd;
            s.upstreamReadable = s.upstreamWritable = false;
            s.state = Session::State::Connecting;
            // On loopback the connection is usually made by the time connect() returns; going
            // on at once spares a turn through epoll (its later wake finds nothing to do).
            checkConnected(s);
            return;
        }
        connectFailed(s, systemError(s.lastError ? s.lastError : EHOSTUNREACH));
    }

    void checkConnected(Session &s)
    {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s.upstream, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0) {
            // Writable without an error may still be a connect in progress on a spurious wake.
            sockaddr_storage peer;
            socklen_t peerLength = sizeof peer;
            if (::getpeername(s.upstream, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
                return onConnected(s);
            if (errno != ENOTCONN)
                error = errno;
            else
                return;
        }
        if (error == EINPROGRESS || error == EALREADY)
            return;
        s.lastError = error;
        closeFd(s.upstream);
        connectNext(s);
    }

    void connectFailed(Session &s, const QString &message)
    {
        const bool timedOut = s.lastError == ETIMEDOUT && !s.lookupFailed;
        RelayProxyServer *owner = m_shared->owner;
        if (listening(Signal::Failed))
            QMetaObject::invokeMethod(
                owner, [owner, target = s.target, message] { Q_EMIT owner->targetFailed(target, message); },
                Qt::QueuedConnection);
        closeFd(s.upstream);
        if (s.target.protocol == RelayProxyServer::Protocol::Socks5) {
            char code = socks::kGeneralFailure;
            if (s.lookupFailed || timedOut || s.lastError == EHOSTUNREACH)
                code = socks::kHostUnreachable;
            else if (s.lastError == ECONNREFUSED)
                code = socks::kConnectionRefused;
            else if (s.lastError == ENETUNREACH)
                code = socks::kNetworkUnreachable;
            refuse(s, socksReply(code));
        } else {
            refuse(s, timedOut ? httpError(504, "Gateway Timeout") : httpError(502, "Bad Gateway"));
        }
    }

    void onConnected(Session &s)
    {
        clearDeadline(s);
        RelayProxyServer *owner = m_shared->owner;
        if (listening(Signal::Connected))
            QMetaObject::invokeMethod(
                owner, [owner, target = s.target] { Q_EMIT owner->targetConnected(target); }, Qt::QueuedConnection);

        QByteArray reply = std::exchange(s.out, {});
        if (s.target.protocol == RelayProxyServer::Protocol::Socks5) {
            sockaddr_storage local;
            socklen_t length = sizeof local;
            QHostAddress bound;
            quint16 boundPort = 0;
            if (::getsockname(s.upstream, reinterpret_cast<sockaddr *>(&local), &length) == 0) {
                bound = QHostAddress(reinterpret_cast<sockaddr *>(&local));
                boundPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port
                                                              : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
            }
            reply += socksReply(socks::kOk, bound, boundPort);
        } else if (s.target.protocol == RelayProxyServer::Protocol::HttpConnect) {
            reply += "HTTP/1.1 200 Connection established\r\n\r\n";
        }
        const qint64 limit = m_shared->bufferLimit.load();
        if (!s.up.setUp(limit) || !s.down.setUp(limit))
            return finish(s);
        s.down.preface = reply;
        s.up.preface = std::exchange(s.firstUp, {});
        m_shared->bytesUp.fetch_add(s.up.preface.size());
        s.state = Session::State::Relaying;
        s.upstreamReadable = s.upstreamWritable = true;
        s.clientReadable = true;
        relay(s);
    }

    // ---- relaying ----

    void relay(Session &s)
    {
        if (!pump(s.up, s.client, s.clientReadable, s.upstream, s.upstreamWritable, m_shared->bytesUp)
            || !pump(s.down, s.upstream, s.upstreamReadable, s.client, s.clientWritable, m_shared->bytesDown))
            return finish(s);
        if (s.up.shutDown && s.down.shutDown)
            finish(s);
    }

    // Moves what `from` has to `to` while `to` takes it; false on a failed connection.
    static bool pump(Flow &f, int from, bool &fromReadable, int to, bool &toWritable, std::atomic<qint64> &counter)
    {
        for (;;) {
            bool progress = false;
            while (f.prefaceSent < f.preface.size() && toWritable) {
                const ssize_t n = ::send(to, f.preface.constData() + f.prefaceSent,
                                         size_t(f.preface.size() - f.prefaceSent), MSG_NOSIGNAL);
                if (n > 0) {
                    f.prefaceSent += n;
                    progress = true;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    toWritable = false;
                } else if (!(n < 0 && errno == EINTR)) {
                    return false;
                }
            }
            if (f.prefaceSent < f.preface.size())
                break;
            if (!f.preface.isEmpty()) {
                f.preface = QByteArray();
                f.prefaceSent = 0;
            }
            if (f.pending() > 0 && toWritable) {
                const ssize_t n = f.drain(to);
                if (n > 0)
                    progress = true;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    toWritable = false;
                else if (!(n < 0 && errno == EINTR))
                    return false;
            }
            if (!f.sourceEnded && fromReadable && f.hasRoom()) {
                const ssize_t n = f.fill(from);
                if (n > 0) {
                    counter.fetch_add(n, std::memory_order_relaxed);
                    progress = true;
                } else if (n == 0) {
                    f.sourceEnded = true;
                    progress = true;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // With bytes still in the pipe this may only mean the pipe is full; the
                    // next drain tries again.
                    if (f.pending() == 0)
                        fromReadable = false;
                } else if (errno != EINTR) {
                    return false;
                }
            }
            if (!progress)
                break;
        }
        if (f.sourceEnded && f.pending() == 0 && f.preface.isEmpty() && !f.shutDown) {
            ::shutdown(to, SHUT_WR);
            f.shutDown = true;
        }
        return true;
    }

    // ---- ending ----

    // Sends a refusal, then closes once the client has read it (or after a short while).
    void refuse(Session &s, const QByteArray &reply)
    {
        closeFd(s.upstream);
        clearDeadline(s);
        s.out += reply;
        s.state = Session::State::Lingering;
        setDeadline(s, kLingerTime);
        s.clientReadable = true;
        linger(s);
    }

    void linger(Session &s)
    {
        if (!flushOut(s))
            return finish(s);
        if (!s.out.isEmpty())
            return;
        if (!s.clientShut) {
            ::shutdown(s.client, SHUT_WR);
            s.clientShut = true;
        }
        // Read what the client still sends, so that closing does not reset the connection
        // before it has read the reply.
        char sink[4096];
        while (s.clientReadable) {
            const ssize_t n = ::recv(s.client, sink, sizeof sink, 0);
            if (n > 0)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.clientReadable = false;
                return;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return finish(s);
        }
    }

    void finish(Session &s)
    {
        if (s.state == Session::State::Done)
            return;
        release(s);
        const auto it = m_sessions.find(s.id);
        if (it != m_sessions.end()) {
            m_graveyard.push_back(std::move(it->second));
            m_sessions.erase(it);
        }
        resumeAccepting();
    }

    void release(Session &s)
    {
        clearDeadline(s);
        closeFd(s.client);
        closeFd(s.upstream);
        s.up.reset();
        s.down.reset();
        if (s.state != Session::State::Done)
            m_shared->active.fetch_sub(1);
        s.state = Session::State::Done;
    }

    // ---- time-outs ----

    void setDeadline(Session &s, std::chrono::milliseconds after)
    {
        clearDeadline(s);
        s.deadline = m_deadlines.emplace(Clock::now() + after, &s);
    }

    void clearDeadline(Session &s)
    {
        if (s.deadline) {
            m_deadlines.erase(*s.deadline);
            s.deadline.reset();
        }
    }

    void expireDeadlines()
    {
        const Clock::time_point now = Clock::now();
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            Session &s = *m_deadlines.begin()->second;
            clearDeadline(s);
            switch (s.state) {
            case Session::State::Deciding:
            case Session::State::Resolving:
            case Session::State::Connecting:
                s.lastError = ETIMEDOUT;
                s.lookupFailed = false;
                connectFailed(s, QStringLiteral("connection timed out"));
                break;
            default:
                finish(s); // a greeting that never finished, or a refused client that never left
                break;
            }
        }
    }

    std::shared_ptr<RelayShared> m_shared;
    int m_listenFd;
    std::shared_ptr<Mailbox> m_mailbox;
    int m_epoll = -1;
    std::thread m_thread;
    char m_wakeTag = 0;
    char m_listenTag = 0;
    bool m_acceptPaused = false;
    Clock::time_point m_acceptRetryAt;
    quint64 m_lastId = 0;
    std::unordered_map<quint64, std::unique_ptr<Session>> m_sessions;
    std::vector<std::unique_ptr<Session>> m_graveyard;
    std::multimap<Clock::time_point, Session *> m_deadlines;
};

} // namespace detail

RelayProxyServer::RelayProxyServer(Modes modes, QObject *parent)
    : QObject(parent)
    , m_modes(modes)
    , m_shared(std::make_shared<detail::RelayShared>())
{
    qRegisterMetaType<RelayProxyServer::Target>();
    m_shared->modes = modes;
    m_shared->owner = this;
}

RelayProxyServer::~RelayProxyServer()
{
    close();
}

bool RelayProxyServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_listenFd >= 0) {
        m_errorString = QStringLiteral("The server is already listening");
        return false;
    }
    QHostAddress bindAddress = address;
    bool dualStack = false;
    if (address == QHostAddress::Any) {
        bindAddress = QHostAddress::AnyIPv6;
        dualStack = true;
    }
    sockaddr_storage storage;
    const socklen_t length = detail::toSockaddr(bindAddress, port, storage);
    const auto fail = [this](int error) {
        if (error == EADDRINUSE)
            m_errorString = QStringLiteral("The bound address is already in use");
        else if (error == EACCES)
            m_errorString = QStringLiteral("The address is protected");
        else
            m_errorString = detail::systemError(error);
        detail::closeFd(m_listenFd);
        return false;
    };
    m_listenFd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return fail(errno);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (storage.ss_family == AF_INET6) {
        const int v6only = dualStack ? 0 : 1;
        ::setsockopt(m_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(m_listenFd, SOMAXCONN) != 0)
        return fail(errno);
    sockaddr_storage bound;
    socklen_t boundLength = sizeof bound;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0)
        return fail(errno);
    detail::resolverPool();

    // Four by default, also on two cores: while many client threads are busy too, the relay's
    // share of the processor follows its number of threads, and one thread (half of two
    // cores) left every tunnel waiting behind the rest.
    const int threads = m_threadCount > 0 ? m_threadCount : detail::kDefaultRelayThreads;
    for (int i = 0; i < threads; ++i) {
        auto worker = std::make_unique<detail::RelayWorker>(m_shared, m_listenFd);
        QString error;
        if (!worker->start(error)) {
            m_workers.clear();
            detail::closeFd(m_listenFd);
            m_errorString = error;
            return false;
        }
        m_workers.push_back(std::move(worker));
    }
    m_address = QHostAddress(reinterpret_cast<sockaddr *>(&bound));
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    m_errorString.clear();
    return true;
}

void RelayProxyServer::close()
{
    m_workers.clear(); // each stops its thread and drops its connections
    detail::closeFd(m_listenFd);
    m_address = QHostAddress();
    m_port = 0;
}

bool RelayProxyServer::isListening() const
{
    return m_listenFd >= 0;
}

void RelayProxyServer::setTargetFilter(TargetFilter filter)
{
    m_filter = std::move(filter);
    m_shared->hasFilter.store(bool(m_filter));
}

void RelayProxyServer::mapHost(const QString &host, const QHostAddress &address)
{
    QMutexLocker lock(&m_shared->hostMapMutex);
    m_shared->hostMap.insert(host.toLower(), address);
}

void RelayProxyServer::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_shared->connectTimeoutMs.store(timeout.count());
}

void RelayProxyServer::setGreetingTimeout(std::chrono::milliseconds timeout)
{
    m_shared->greetingTimeoutMs.store(timeout.count());
}

void RelayProxyServer::setBufferLimit(qint64 bytes)
{
    m_shared->bufferLimit.store(bytes);
}

void RelayProxyServer::setThreadCount(int count)
{
    m_threadCount = count;
}

qint64 RelayProxyServer::bytesUp() const
{
    return m_shared->bytesUp.load();
}

qint64 RelayProxyServer::bytesDown() const
{
    return m_shared->bytesDown.load();
}

int RelayProxyServer::activeConnections() const
{
    return m_shared->active.load();
}

} // namespace quillon
