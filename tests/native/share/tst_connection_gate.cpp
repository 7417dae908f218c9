// The door of the WebDAV server: which heads it lets through, what it answers the others,
// and the connections it keeps for clients that hold none.

#include "fakes/raw_http_client.h"
#include "native/share/connection_gate.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;

namespace {

// A connection from the loopback address `from`, that has sent `bytes`; -1 when it failed.
int connectFrom(quint16 port, const char *from, const QByteArray &bytes = {})
{
    return testing::openHeldConnection(port, from, bytes);
}

// What the other side sent before it closed (or within a few seconds).
QByteArray readAll(int fd)
{
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray out;
    char block[4096];
    while (true) {
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0)
            return out;
        out.append(block, got);
    }
}

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

class TestConnectionGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heads_data();
    void heads();
    void headEnds_data();
    void headEnds();
    void passesWholeHeadsAndRefusesTheRest();
    void keepsRoomForNewAddresses();

private:
    // A gate on a free port whose server answers "served" and records the head it read.
    void startGate(ConnectionGate &gate, ConnectionGate::Limits limits, quint16 &port);

    std::mutex m_mutex;
    std::vector<QByteArray> m_served;
    std::vector<int> m_held; // handed-over connections the test's server keeps open
};

void TestConnectionGate::heads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<unsigned>("status"); // 0: let through
    const QByteArray host = "\r\nHost: 127.0.0.1";
    QTest::newRow("plain GET") << "GET /a.txt HTTP/1.1" + host << 0u;
    QTest::newRow("HTTP/1.0") << "GET / HTTP/1.0" + host << 0u;
    QTest::newRow("WebDAV method") << "PROPFIND /docs/ HTTP/1.1" + host + "\r\nDepth: 1" << 0u;
    QTest::newRow("bare line feeds") << QByteArray("GET / HTTP/1.1\nHost: x") << 0u;
    QTest::newRow("chunked body") << "PUT /a HTTP/1.1" + host + "\r\nTransfer-Encoding: chunked" << 0u;
    QTest::newRow("100-continue") << "PUT /a HTTP/1.1" + host + "\r\nContent-Length: 3\r\nExpect: 100-continue" << 0u;
    QTest::newRow("no version") << "GET /" + host << 400u;
    QTest::newRow("two spaces") << "GET  / HTTP/1.1" + host << 400u;
    QTest::newRow("space in target") << "GET /a b HTTP/1.1" + host << 400u;
    QTest::newRow("control in target") << "GET /a\x01 HTTP/1.1" + host << 400u;
    QTest::newRow("method not a token") << "G(T / HTTP/1.1" + host << 400u;
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03") << 400u;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0") << 505u;
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1") << 400u;
    QTest::newRow("two Hosts") << "GET / HTTP/1.1" + host + "\r\nhost: evil.example" << 400u;
    QTest::newRow("folded header") << "GET / HTTP/1.1" + host + "\r\nX-A: 1\r\n 2" << 400u;
    QTest::newRow("header without colon") << "GET / HTTP/1.1" + host + "\r\nX-A" << 400u;
    QTest::newRow("space before colon") << "GET / HTTP/1.1" + host + "\r\nX-A : 1" << 400u;
    QTest::newRow("control in value") << "GET / HTTP/1.1" + host + "\r\nX-A: 1\x7f" << 400u;
    QTest::newRow("two lengths") << "PUT /a HTTP/1.1" + host + "\r\nContent-Length: 1\r\nContent-Length: 2" << 400u;
    QTest::newRow("length not a number") << "PUT /a HTTP/1.1" + host + "\r\nContent-Length: -1" << 400u;
    QTest::newRow("length and chunked") << "PUT /a HTTP/1.1" + host + "\r\nContent-Length: 1\r\nTransfer-Encoding: chunked"
                                        << 400u;
    QTest::newRow("other coding") << "PUT /a HTTP/1.1" + host + "\r\nTransfer-Encoding: gzip, chunked" << 400u;
    QTest::newRow("odd expectation") << "PUT /a HTTP/1.1" + host + "\r\nExpect: 200-ok" << 417u;
}

void TestConnectionGate::heads()
{
    QFETCH(QByteArray, head);
    QFETCH(unsigned, status);
    const auto verdict = ConnectionGate::checkHead(head);
    QCOMPARE(verdict ? verdict->status : 0u, status);
}

void TestConnectionGate::headEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("start");
    QTest::newRow("CRLF") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody") << 27 << 0;
    QTest::newRow("LF") << QByteArray("GET / HTTP/1.1\nHost: x\n\nbody") << 24 << 0;
    QTest::newRow("not yet") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << 0 << 0;
    QTest::newRow("blank lines before") << QByteArray("\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n") << 31 << 4;
    QTest::newRow("only blank lines") << QByteArray("\r\n\r\n") << 0 << 4;
}

void TestConnectionGate::headEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(int, start);
    qsizetype from = -1;
    QCOMPARE(ConnectionGate::headLength(bytes, &from), qsizetype(length));
    QCOMPARE(from, qsizetype(start));
}

void TestConnectionGate::startGate(ConnectionGate &gate, ConnectionGate::Limits limits, quint16 &port)
{
    port = freePort();
    QString failure;
    const bool started = gate.start(
        port, limits,
        [this](int fd, const sockaddr *, socklen_t) {
            // The server reads the head itself: the gate only looked at it.
            char block[4096];
            timeval limit{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const int flags = 0;
            const ssize_t got = ::recv(fd, block, sizeof block, flags);
            std::lock_guard lock(m_mutex);
            m_served.emplace_back(block, got > 0 ? got : 0);
            m_held.push_back(fd);
            return true;
        },
        [](unsigned status, const char *reason, const char *text) {
            return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nX-Share: yes\r\n\r\n" + text;
        },
        &failure);
    QVERIFY2(started, qPrintable(failure));
}

void TestConnectionGate::passesWholeHeadsAndRefusesTheRest()
{
    ConnectionGate gate;
    ConnectionGate::Limits limits;
    limits.headDeadline = std::chrono::milliseconds(400);
    limits.headLimit = 1024;
    quint16 port = 0;
    startGate(gate, limits, port);
    const auto closeHeld = qScopeGuard([this] {
        for (const int fd : m_held)
            ::close(fd);
        m_held.clear();
        m_served.clear();
    });

    // A head in two pieces reaches the server whole, unread by the gate.
    const int whole = connectFrom(port, "127.0.0.1", "GET /a HTTP/1.1\r\nHo");
    QVERIFY(whole >= 0);
    ::send(whole, "st: x\r\n\r\n", 9, MSG_NOSIGNAL);
    QTRY_VERIFY(!m_served.empty());
    {
        std::lock_guard lock(m_mutex);
        QCOMPARE(m_served.front(), QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    }

    // The gate's own refusals, each with the server's headers.
    const struct {
        QByteArray sent;
        QByteArray status;
    } refused[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
        {"BROKEN\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Long: " + QByteArray(2000, 'x'), "431"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Slow: ", "408"}, // never ends
    };
    for (const auto &row : refused) {
        const int fd = connectFrom(port, "127.0.0.1", row.sent);
        QVERIFY(fd >= 0);
        const QByteArray reply = readAll(fd);
        ::close(fd);
        QVERIFY2(reply.startsWith("HTTP/1.1 " + row.status + ' '), reply.constData());
        QVERIFY2(reply.contains("\r\nX-Share: yes\r\n"), reply.constData());
    }
    QCOMPARE(m_served.size(), size_t(1));
    ::close(whole);
}

// Addresses that hold many connections leave room for one that holds none; each address
// has its limit.
void TestConnectionGate::keepsRoomForNewAddresses()
{
    ConnectionGate gate;
    ConnectionGate::Limits limits;
    limits.connections = 40;
    limits.perAddress = 8;
    limits.keptForNewAddresses = 8;
    quint16 port = 0;
    startGate(gate, limits, port);
    std::vector<int> held;
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : held)
            ::close(fd);
        for (const int fd : m_held)
            ::close(fd);
        m_held.clear();
        m_served.clear();
    });
    // Four addresses with 8 trickling heads each: 32 of 40, the rest kept for new addresses.
    for (int a = 2; a <= 5; ++a) {
        const QByteArray from = "127.0.0." + QByteArray::number(a);
        for (int i = 0; i < 8; ++i) {
            const int fd = connectFrom(port, from.constData(), "GET / HTTP/1.1\r\nX-Slow: ");
            QVERIFY(fd >= 0);
            held.push_back(fd);
        }
    }
    // One more from a busy address is closed without a word.
    const int ninth = connectFrom(port, "127.0.0.2", "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    QVERIFY(ninth >= 0);
    QCOMPARE(readAll(ninth), QByteArray());
    ::close(ninth);
    // A new address gets through at once, while every held connection is still open.
    const int fresh = connectFrom(port, "127.0.0.9", "GET /fresh HTTP/1.1\r\nHost: a\r\n\r\n");
    QVERIFY(fresh >= 0);
    held.push_back(fresh);
    QTRY_COMPARE(m_served.size(), size_t(1));
    for (const int fd : std::vector<int>(held.begin(), held.end() - 1)) {
        char byte;
        QCOMPARE(::recv(fd, &byte, 1, MSG_DONTWAIT), ssize_t(-1));
        QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

QTEST_GUILESS_MAIN(TestConnectionGate)
#include "tst_connection_gate.moc"
