// The relay under load, away from the thread that owns it: idle clients, exhausted
// descriptors, bulk transfers while that thread is blocked, and many short connections.
#include "fakes/loopback_stream.h"
#include "native/relay/relay_proxy_server.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace quillon;
using fakes::BulkReader;
using fakes::BulkSource;

namespace {

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A child process that opens `count` connections to `port`, sends nothing, and waits until
// the other side has closed every one. It exits 0 then, 1 when some are still open after
// `limitSeconds`, 2 when it could not connect. Nothing but system calls runs in the child
// (the parent has threads), and its descriptor limit is raised back to the hard limit.
pid_t spawnIdleClients(quint16 port, int count, int limitSeconds)
{
    std::vector<pollfd> fds(std::size_t(count), pollfd{-1, POLLIN, 0});
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const sockaddr_in address = loopback(port);
    for (pollfd &p : fds) {
        p.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (p.fd < 0 || ::connect(p.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(2);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int open = count;
    while (open > 0) {
        ::poll(fds.data(), nfds_t(fds.size()), 100);
        for (pollfd &p : fds) {
            if (p.fd < 0 || p.revents == 0)
                continue;
            char byte;
            if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
            }
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > limitSeconds)
            ::_exit(1);
    }
    ::_exit(0);
}

// Waits for the child without blocking this thread's events; answers its exit code, or -1.
int waitForChild(pid_t pid, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (timer.elapsed() < seconds * 1000) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QTest::qWait(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Lowers this process's soft descriptor limit for the life of the object.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    bool m_ok = false;
};

// A blocking client for one short exchange; every call has a time limit.
class RawClient {
public:
    explicit RawClient(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const sockaddr_in address = loopback(port);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    bool send(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Everything until the other side closes.
    QByteArray readToEnd()
    {
        QByteArray all;
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, chunk, sizeof chunk, 0)) > 0)
            all.append(chunk, n);
        return all;
    }

private:
    int m_fd;
    bool m_connected = false;
};

QByteArray socksRequest(quint16 port)
{
    QByteArray r("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    r += char(port >> 8);
    r += char(port & 0xff);
    return r;
}

} // namespace

Q_DECLARE_METATYPE(quillon::fakes::BulkReader::Route)

class TestRelayLoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentClientsAreClosedAfterTheGreetingTimeout();
    void exhaustedDescriptorsPauseAccepting();
    void transferGoesOnWhileTheOwnerIsBlocked_data();
    void transferGoesOnWhileTheOwnerIsBlocked();
    void shortConnectionsLeaveNoDescriptorBehind();
    void headSentByteByByte();
    void filterAndSignalsRunOnTheOwnersThread();
};

void TestRelayLoad::silentClientsAreClosedAfterTheGreetingTimeout()
{
    RelayProxyServer relay;
    relay.setGreetingTimeout(std::chrono::seconds(5));
    QVERIFY(relay.listen());
    const pid_t child = spawnIdleClients(relay.port(), 500, 60);
    QVERIFY(child > 0);
    // All of them are held open for a while ...
    QTRY_COMPARE_WITH_TIMEOUT(relay.activeConnections(), 500, 5000);
    // ... and then closed, every one.
    QCOMPARE(waitForChild(child, 60), 0);
    QTRY_COMPARE(relay.activeConnections(), 0);
}

void TestRelayLoad::exhaustedDescriptorsPauseAccepting()
{
    RelayProxyServer relay;
    relay.setGreetingTimeout(std::chrono::seconds(2));
    QVERIFY(relay.listen());
    int held = 0;
    double cpu = 0;
    double seconds = 0;
    int childCode = -1;
    {
        ScopedDescriptorLimit limit(256);
        QVERIFY(limit.ok());
        QVERIFY2(openFileDescriptors() < 128, "too many descriptors open already");
        const pid_t child = spawnIdleClients(relay.port(), 300, 120);
        QVERIFY(child > 0);
        // The relay takes what the limit lets it take, then runs out.
        QTRY_VERIFY_WITH_TIMEOUT(relay.activeConnections() > 100, 5000);
        QTest::qWait(300);
        held = relay.activeConnections();
        // Running out must not turn into a busy loop around accept.
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(1500);
        cpu = processCpuSeconds() - cpuBefore;
        seconds = double(wall.elapsed()) / 1000;
        // Once the idle ones time out, the rest are accepted and time out in turn.
        childCode = waitForChild(child, 120);
    }
    QVERIFY2(held < 300, "the descriptor limit did not apply");
    QVERIFY2(cpu < 0.4 * seconds, qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));
    QCOMPARE(childCode, 0);
    QTRY_COMPARE(relay.activeConnections(), 0);
}

void TestRelayLoad::transferGoesOnWhileTheOwnerIsBlocked_data()
{
    QTest::addColumn<BulkReader::Route>("route");
    QTest::newRow("SOCKS5") << BulkReader::Route::Socks5;
    QTest::newRow("HTTP CONNECT") << BulkReader::Route::HttpConnect;
    QTest::newRow("HTTP forward") << BulkReader::Route::HttpForward;
}

void TestRelayLoad::transferGoesOnWhileTheOwnerIsBlocked()
{
    QFETCH(BulkReader::Route, route);
    // A gigabyte (a few seconds here); QUILLON_RELAY_TEST_MIB sets another size, in MiB.
    const int mib = qEnvironmentVariableIntValue("QUILLON_RELAY_TEST_MIB");
    const qint64 size = (mib > 0 ? qint64(mib) : 1024) * 1024 * 1024;
    const bool http = route == BulkReader::Route::HttpForward;
    BulkSource source(size, http);
    QVERIFY(source.isListening());
    source.hold();
    RelayProxyServer relay;
    QVERIFY(relay.listen());

    BulkReader reader(route, relay.port(), source.port(), http, true);
    QTRY_VERIFY_WITH_TIMEOUT(reader.isStarted(), 10000);
    // This thread owns the relay; it stops handling events for two seconds while the data
    // starts flowing.
    source.release();
    const qint64 before = reader.received();
    // Blocked until data has moved (however long a busy machine takes to start the relay's
    // threads), with a limit that only a relay that needs this thread reaches.
    QElapsedTimer blocked;
    blocked.start();
    while (reader.received() == before && blocked.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const qint64 during = reader.received() - before;

    const BulkReader::Result result = reader.wait();
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(during > 0, "nothing moved while the owning thread was blocked");
    QCOMPARE(result.bytes, size);
    QCOMPARE(result.sha256.toHex(), BulkSource::digest(size).toHex());
    QTRY_COMPARE(relay.bytesDown() >= size, true);
    QTRY_COMPARE(relay.activeConnections(), 0);
}

void TestRelayLoad::shortConnectionsLeaveNoDescriptorBehind()
{
    BulkSource hello(5); // five bytes, then the end
    QVERIFY(hello.isListening());
    RelayProxyServer relay;
    QVERIFY(relay.listen());
    // A port that was just free: nothing listens there.
    quint16 closedPort = 0;
    {
        RelayProxyServer probe;
        QVERIFY(probe.listen());
        closedPort = probe.port();
    }

    // Each round: a SOCKS5 and an HTTP tunnel that carry the bytes, a refused target, a
    // client that leaves in the middle of its request and one that never says anything.
    const auto round = [&] {
        {
            RawClient c(relay.port());
            QVERIFY(c.connected() && c.send(socksRequest(hello.port())));
            QCOMPARE(c.readToEnd().size(), 12 + 5);
        }
        {
            RawClient c(relay.port());
            QVERIFY(c.connected()
                    && c.send("CONNECT 127.0.0.1:" + QByteArray::number(hello.port()) + " HTTP/1.1\r\n\r\n"));
            QVERIFY(c.readToEnd().startsWith("HTTP/1.1 200"));
        }
        {
            RawClient c(relay.port());
            QVERIFY(c.connected() && c.send(socksRequest(closedPort)));
            const QByteArray reply = c.readToEnd();
            QCOMPARE(reply.size(), 12);
            QCOMPARE(reply.at(3), char(0x05));
        }
        {
            RawClient c(relay.port());
            QVERIFY(c.connected() && c.send(socksRequest(hello.port()).left(7)));
        }
        {
            RawClient c(relay.port());
            QVERIFY(c.connected());
        }
    };
    round(); // the first round opens what stays open (the resolver's threads, caches)
    QTRY_COMPARE(relay.activeConnections(), 0);
    const int before = openFileDescriptors();
    for (int i = 0; i < 200; ++i) {
        round();
        if (QTest::currentTestFailed())
            return;
    }
    QTRY_COMPARE(relay.activeConnections(), 0);
    // A leak shows as more descriptors; one that an earlier test left open may close meanwhile.
    QTRY_VERIFY2(openFileDescriptors() <= before,
                 qPrintable(QStringLiteral("%1 open, %2 before").arg(openFileDescriptors()).arg(before)));
}

void TestRelayLoad::headSentByteByByte()
{
    BulkSource hello(5);
    RelayProxyServer relay;
    QVERIFY(relay.listen());
    RawClient c(relay.port());
    QVERIFY(c.connected());
    const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(hello.port()) + " HTTP/1.1\r\n\r\n";
    for (const char byte : request) {
        QVERIFY(c.send(QByteArray(1, byte)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QByteArray answer = c.readToEnd();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 Connection established\r\n\r\n"), answer.constData());
    QCOMPARE(answer.size(), qsizetype(39 + 5));
}

void TestRelayLoad::filterAndSignalsRunOnTheOwnersThread()
{
    BulkSource hello(5);
    RelayProxyServer relay;
    QThread *const owner = QThread::currentThread();
    bool filterOnOwner = false;
    relay.setTargetFilter([&](const RelayProxyServer::Target &) {
        filterOnOwner = QThread::currentThread() == owner;
        return true;
    });
    QThread *signalThread = nullptr;
    connect(&relay, &RelayProxyServer::targetConnected, this,
            [&] { signalThread = QThread::currentThread(); }, Qt::DirectConnection);
    QVERIFY(relay.listen());
    BulkReader reader(BulkReader::Route::Socks5, relay.port(), hello.port(), false, false);
    QTRY_VERIFY(reader.isStarted());
    QCOMPARE(reader.wait().bytes, 5);
    QVERIFY(filterOnOwner);
    QTRY_COMPARE(signalThread, owner);
}

QTEST_GUILESS_MAIN(TestRelayLoad)
#include "tst_relay_load.moc"
