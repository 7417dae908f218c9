#include "fakes/fake_http_server.h"
#include "native/relay/relay_proxy_server.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;
using Target = RelayProxyServer::Target;
using Protocol = RelayProxyServer::Protocol;

namespace {

// Answers every byte it receives with the same byte.
class EchoServer : public QObject {
public:
    explicit EchoServer(const QHostAddress &address = QHostAddress::LocalHost)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listening = server.listen(address, 0);
    }
    QTcpServer server;
    bool listening = false;
};

// Sends `size` bytes of a fixed pattern to whoever connects, then closes.
class SourceServer : public QObject {
public:
    explicit SourceServer(qint64 size)
    {
        for (qint64 i = 0; i < size; ++i)
            data.append(char(i * 7 % 251));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            socket->write(data);
            socket->disconnectFromHost();
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    QTcpServer server;
    QByteArray data;
    QPointer<QTcpSocket> socket;
};

// The relay runs on this thread, so waits must keep the event loop turning (no waitFor*).
bool waitConnected(QTcpSocket &socket)
{
    QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::ConnectedState && failed.isEmpty() && timer.elapsed() < 5000)
        QTest::qWait(2);
    return socket.state() == QAbstractSocket::ConnectedState;
}

QByteArray readExactly(QTcpSocket &socket, qsizetype size)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < size && timer.elapsed() < 5000) {
        if (socket.bytesAvailable() == 0)
            QTest::qWait(2);
        out += socket.read(size - out.size());
    }
    return out;
}

QByteArray socksConnectRequest(const QByteArray &address, char type, quint16 port, char command = 0x01)
{
    QByteArray r("\x05", 1);
    r += command;
    r += char(0x00);
    r += type;
    if (type == 0x03)
        r += char(address.size());
    r += address;
    r += char(port >> 8);
    r += char(port & 0xff);
    return r;
}

} // namespace

class TestRelayProxyServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socksRelaysEachTargetKind_data();
    void socksRelaysEachTargetKind();
    void socksRefusals_data();
    void socksRefusals();
    void httpConnectTunnel();
    void httpForwardsAbsoluteForm();
    void httpRefusals_data();
    void httpRefusals();
    void modesLimitProtocols();
    void slowReaderPausesTheSender();
    void closeDropsRelays();
    void closedTargetEndsOnlyItsTunnel_data();
    void closedTargetEndsOnlyItsTunnel();
    void socksGreetingWithItsRequestGetsOneReply();
};

void TestRelayProxyServer::socksRelaysEachTargetKind_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<bool>("sendName"); // names go to the proxy unresolved
    QTest::newRow("ipv4") << "127.0.0.1" << "127.0.0.1" << false;
    QTest::newRow("ipv6") << "::1" << "::1" << false;
    QTest::newRow("mapped name") << "echo.test" << "127.0.0.1" << true;
    QTest::newRow("name resolved by the proxy") << "localhost" << "127.0.0.1" << true;
}

void TestRelayProxyServer::socksRelaysEachTargetKind()
{
    QFETCH(QString, host);
    QFETCH(QString, listenOn);
    QFETCH(bool, sendName);
    EchoServer echo{QHostAddress(listenOn)};
    QVERIFY(echo.listening);
    RelayProxyServer relay;
    relay.mapHost(QStringLiteral("ECHO.test"), QHostAddress::LocalHost);
    QVERIFY(relay.listen());
    QSignalSpy requested(&relay, &RelayProxyServer::targetRequested);
    QSignalSpy connected(&relay, &RelayProxyServer::targetConnected);

    QTcpSocket client;
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), relay.port());
    proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability);
    client.setProxy(proxy);
    client.connectToHost(host, echo.server.serverPort());
    QVERIFY(waitConnected(client));
    const QByteArray payload = QByteArray("hello through socks ").repeated(100);
    client.write(payload);
    QCOMPARE(readExactly(client, payload.size()), payload);

    QCOMPARE(requested.size(), 1);
    const auto target = requested.first().first().value<Target>();
    QCOMPARE(target.host, sendName ? host : QHostAddress(host).toString());
    QCOMPARE(target.port, echo.server.serverPort());
    QCOMPARE(target.protocol, Protocol::Socks5);
    QCOMPARE(connected.size(), 1);
    QTRY_COMPARE(relay.bytesUp(), qint64(payload.size()));
    QTRY_COMPARE(relay.bytesDown(), qint64(payload.size()));
}

void TestRelayProxyServer::socksRefusals_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("expectedGreetingReply");
    // 0 none, 1 refused target, 2 closed port, 3 bind, 4 bad type, 5 NUL in the name
    QTest::addColumn<int>("requestKind");
    QTest::addColumn<char>("expectedCode");
    const QByteArray noAuth("\x05\x01\x00", 3);
    const QByteArray ok("\x05\x00", 2);
    QTest::newRow("only password auth offered") << QByteArray("\x05\x01\x02", 3) << QByteArray("\x05\xFF", 2) << 0
                                                << char(0);
    QTest::newRow("filter refuses") << noAuth << ok << 1 << char(0x02);
    QTest::newRow("target port closed") << noAuth << ok << 2 << char(0x05);
    QTest::newRow("bind command") << noAuth << ok << 3 << char(0x07);
    QTest::newRow("unknown address type") << noAuth << ok << 4 << char(0x08);
    QTest::newRow("name holding a NUL") << noAuth << ok << 5 << char(0x01);
}

void TestRelayProxyServer::socksRefusals()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, expectedGreetingReply);
    QFETCH(int, requestKind);
    QFETCH(char, expectedCode);

    // A port that was just free: nothing listens there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    RelayProxyServer relay;
    relay.setTargetFilter([](const Target &t) { return t.host != QLatin1String("forbidden.test"); });
    QVERIFY(relay.listen());
    QSignalSpy requested(&relay, &RelayProxyServer::targetRequested);
    QTcpSocket raw;
    raw.setProxy(QNetworkProxy::NoProxy);
    raw.connectToHost(QHostAddress::LocalHost, relay.port());
    QVERIFY(waitConnected(raw));
    raw.write(greeting);
    QCOMPARE(readExactly(raw, 2), expectedGreetingReply);
    if (requestKind == 0) {
        QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
        return;
    }
    QByteArray request;
    switch (requestKind) {
    case 1: request = socksConnectRequest("forbidden.test", 0x03, 80); break;
    case 2: request = socksConnectRequest(QByteArray("\x7f\x00\x00\x01", 4), 0x01, closedPort); break;
    case 3: request = socksConnectRequest("some.test", 0x03, 80, 0x02); break;
    case 4: request = socksConnectRequest(QByteArray("\x7f\x00\x00\x01", 4), 0x09, 80); break;
    case 5: request = socksConnectRequest(QByteArray("allowed.test\0forbidden.test", 27), 0x03, 80); break;
    }
    raw.write(request);
    const QByteArray reply = readExactly(raw, 10);
    QCOMPARE(reply.size(), 10);
    QCOMPARE(reply.at(0), char(0x05));
    QCOMPARE(reply.at(1), expectedCode);
    QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(relay.bytesUp(), 0);
    if (requestKind == 5)
        QVERIFY(requested.isEmpty()); // refused before it became a target
}

void TestRelayProxyServer::httpConnectTunnel()
{
    EchoServer echo;
    RelayProxyServer relay;
    QVERIFY(relay.listen());
    QSignalSpy requested(&relay, &RelayProxyServer::targetRequested);

    QTcpSocket client;
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), relay.port()));
    client.connectToHost(QStringLiteral("127.0.0.1"), echo.server.serverPort());
    QVERIFY(waitConnected(client));
    client.write("ping");
    QCOMPARE(readExactly(client, 4), QByteArray("ping"));
    QCOMPARE(requested.size(), 1);
    const auto target = requested.first().first().value<Target>();
    QCOMPARE(target.protocol, Protocol::HttpConnect);
    QCOMPARE(target.method, QByteArray("CONNECT"));
    QCOMPARE(target.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(target.port, echo.server.serverPort());
}

void TestRelayProxyServer::httpForwardsAbsoluteForm()
{
    fakes::FakeHttpServer web;
    QVERIFY(web.listen());
    web.route("POST", QStringLiteral("/submit"), [](const fakes::FakeHttpRequest &r) {
        return fakes::FakeHttpResponse::text("got " + r.body);
    });
    RelayProxyServer relay;
    relay.mapHost(QStringLiteral("web.test"), QHostAddress::LocalHost);
    QVERIFY(relay.listen());
    QSignalSpy requested(&relay, &RelayProxyServer::targetRequested);

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), relay.port()));
    const QUrl url(QStringLiteral("http://web.test:%1/submit?x=1").arg(web.port()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    QNetworkReply *reply = manager.post(request, QByteArray("body"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("got body"));
    reply->deleteLater();

    QCOMPARE(web.requests().size(), 1);
    const fakes::FakeHttpRequest &seen = web.requests().first();
    QCOMPARE(seen.target, QByteArray("/submit?x=1"));
    QVERIFY(seen.header("proxy-connection").isEmpty());
    QCOMPARE(seen.header("connection"), QByteArray("close"));
    QCOMPARE(requested.size(), 1);
    const auto target = requested.first().first().value<Target>();
    QCOMPARE(target.protocol, Protocol::HttpForward);
    QCOMPARE(target.host, QStringLiteral("web.test"));
    QCOMPARE(target.port, web.port());
    QCOMPARE(target.method, QByteArray("POST"));
    QCOMPARE(target.requestTarget, url.toEncoded());
}

void TestRelayProxyServer::httpRefusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("origin form") << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n\r\n")
                                 << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("https absolute form") << QByteArray("GET https://a.test/ HTTP/1.1\r\n\r\n")
                                         << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("connect without port") << QByteArray("CONNECT a.test HTTP/1.1\r\n\r\n")
                                          << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("filtered") << QByteArray("CONNECT forbidden.test:443 HTTP/1.1\r\n\r\n")
                              << QByteArray("HTTP/1.1 403 Forbidden");
    // A name cut short at the resolver, or holding a line break, is refused before it becomes a target.
    QTest::newRow("connect to a host holding a NUL")
        << QByteArray("CONNECT allowed.test\0forbidden.test:443 HTTP/1.1\r\n\r\n", 52)
        << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("connect to a host holding a CR")
        << QByteArray("CONNECT allowed.test\rforbidden.test:443 HTTP/1.1\r\n\r\n")
        << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("head too large") << QByteArray("GET http://a.test/ HTTP/1.1\r\nX: ") + QByteArray(70000, 'a')
                                    << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void TestRelayProxyServer::httpRefusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    RelayProxyServer relay;
    relay.setTargetFilter([](const Target &t) { return t.host != QLatin1String("forbidden.test"); });
    QVERIFY(relay.listen());
    QTcpSocket raw;
    raw.setProxy(QNetworkProxy::NoProxy);
    raw.connectToHost(QHostAddress::LocalHost, relay.port());
    QVERIFY(waitConnected(raw));
    raw.write(request);
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += raw.readAll()).contains("\r\n\r\n"), 5000);
    QCOMPARE(answer.left(answer.indexOf("\r\n")), statusLine);
    QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
}

void TestRelayProxyServer::modesLimitProtocols()
{
    EchoServer echo;
    RelayProxyServer httpOnly(RelayProxyServer::HttpMode);
    QVERIFY(httpOnly.listen());
    QTcpSocket client;
    client.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), httpOnly.port()));
    client.connectToHost(QStringLiteral("127.0.0.1"), echo.server.serverPort());
    QVERIFY(!waitConnected(client));

    RelayProxyServer socksOnly(RelayProxyServer::Socks5Mode);
    QVERIFY(socksOnly.listen());
    QTcpSocket httpClient;
    httpClient.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), socksOnly.port()));
    httpClient.connectToHost(QStringLiteral("127.0.0.1"), echo.server.serverPort());
    QVERIFY(!waitConnected(httpClient));
}

void TestRelayProxyServer::slowReaderPausesTheSender()
{
    // More than the kernel buffers of both loopback hops can hold (each receiving socket may
    // grow to 32 MiB here), so a relay that kept reading would have to buffer the rest itself.
    SourceServer source(96 * 1024 * 1024);
    RelayProxyServer relay;
    QVERIFY(relay.listen());

    // The handshake by hand: Qt's SOCKS5 client keeps reading into memory of its own whatever
    // its read buffer size, so only a plain socket really stops reading.
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.setReadBufferSize(16 * 1024);
    client.connectToHost(QHostAddress::LocalHost, relay.port());
    QVERIFY(waitConnected(client));
    client.write(QByteArray("\x05\x01\x00", 3)
                 + socksConnectRequest(QByteArray("\x7f\x00\x00\x01", 4), 0x01, source.server.serverPort()));
    QCOMPARE(readExactly(client, 2), QByteArray("\x05\x00", 2));
    QCOMPARE(readExactly(client, 10).left(2), QByteArray("\x05\x00", 2));
    QTRY_VERIFY(source.socket);

    // While the client reads nothing, the source cannot get rid of its data: the relay
    // stopped taking it instead of buffering it.
    QTest::qWait(300);
    QVERIFY(source.socket->bytesToWrite() > 0);

    client.setReadBufferSize(0);
    QSignalSpy readable(&client, &QTcpSocket::readyRead);
    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 total = 0;
    QElapsedTimer timer;
    timer.start();
    while (total < source.data.size() && timer.elapsed() < 120000) {
        if (client.bytesAvailable() == 0)
            readable.wait(100);
        const QByteArray chunk = client.readAll();
        received.addData(chunk);
        total += chunk.size();
    }
    QCOMPARE(total, qint64(source.data.size()));
    QCOMPARE(received.result(), QCryptographicHash::hash(source.data, QCryptographicHash::Sha256));
    QCOMPARE(relay.bytesDown(), qint64(source.data.size()));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(relay.activeConnections(), 0);
}

void TestRelayProxyServer::closeDropsRelays()
{
    EchoServer echo;
    RelayProxyServer relay;
    QVERIFY(relay.listen());
    QTcpSocket client;
    client.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), relay.port()));
    client.connectToHost(QStringLiteral("127.0.0.1"), echo.server.serverPort());
    QVERIFY(waitConnected(client));
    QCOMPARE(relay.activeConnections(), 1);
    relay.close();
    QVERIFY(!relay.isListening());
    QCOMPARE(relay.activeConnections(), 0);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

namespace {

// Plain blocking sockets, so that nothing of Qt's (which sends with MSG_NOSIGNAL) stands
// between the test and what the relay does.
int loopbackSocket(quint16 port, bool listening)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = listening ? ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                                    && ::listen(fd, 8) == 0
                              : ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Reads until `size` bytes or the end of `marker` arrived (within 5 s).
QByteArray readSome(int fd, qsizetype size, const QByteArray &marker = {})
{
    QByteArray out;
    char chunk[512];
    while (out.size() < size && (marker.isEmpty() || !out.contains(marker)) && waitFor(fd, POLLIN, 5000)) {
        const ssize_t n = ::recv(fd, chunk, size_t(qMin<qsizetype>(sizeof chunk, size - out.size())), 0);
        if (n <= 0)
            break;
        out.append(chunk, n);
    }
    return out;
}

} // namespace

void TestRelayProxyServer::closedTargetEndsOnlyItsTunnel_data()
{
    QTest::addColumn<bool>("socks");
    QTest::newRow("http connect") << false;
    QTest::newRow("socks5") << true;
}

void TestRelayProxyServer::closedTargetEndsOnlyItsTunnel()
{
    // A web server that closes while the client still sends (it refused the request) is an
    // everyday event. This process takes SIGPIPE as a plain program does (it would end it),
    // so a relay write that raised it would end the test here.
    QFETCH(bool, socks);
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    struct sigaction before{};
    QCOMPARE(::sigaction(SIGPIPE, &plain, &before), 0);
    const auto restore = qScopeGuard([&] { ::sigaction(SIGPIPE, &before, nullptr); });

    RelayProxyServer relay;
    QVERIFY(relay.listen());
    const int target = loopbackSocket(0, true);
    QVERIFY(target >= 0);
    const auto closeTarget = qScopeGuard([&] { ::close(target); });
    const quint16 targetPort = localPort(target);
    const QByteArray payload(16 * 1024, 'x');

    for (int round = 0; round < 20; ++round) {
        const int client = loopbackSocket(relay.port(), false);
        QVERIFY(client >= 0);
        const auto closeClient = qScopeGuard([&] { ::close(client); });
        if (socks) {
            QCOMPARE(::send(client, "\x05\x01\x00", 3, MSG_NOSIGNAL), ssize_t(3));
            QCOMPARE(readSome(client, 2), QByteArray("\x05\x00", 2));
            const QByteArray request = socksConnectRequest(QByteArray("\x7f\x00\x00\x01", 4), 0x01, targetPort);
            QCOMPARE(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            const QByteArray reply = readSome(client, 10);
            QCOMPARE(reply.size(), 10);
            QCOMPARE(reply.at(1), char(0x00));
        } else {
            const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(targetPort) + " HTTP/1.1\r\n\r\n";
            QCOMPARE(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
            const QByteArray reply = readSome(client, 4096, "\r\n\r\n");
            QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        }
        // The target takes the connection and closes it at once, unread.
        QVERIFY(waitFor(target, POLLIN, 5000));
        const int accepted = ::accept4(target, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(accepted >= 0);
        ::close(accepted);

        // The client goes on sending until the relay ends its tunnel.
        bool ended = false;
        QElapsedTimer timer;
        timer.start();
        while (!ended && timer.elapsed() < 5000) {
            const ssize_t n = ::send(client, payload.constData(), size_t(payload.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                waitFor(client, POLLOUT, 20);
            else if (n < 0)
                ended = true; // the relay closed the tunnel
            // The target's end arrives as the end of what the client reads; its own
            // direction stays open until a write to the target fails.
            char sink[4096];
            while (waitFor(client, POLLIN, 0) && ::recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("round %1: the tunnel stayed open").arg(round)));
    }
    QTRY_COMPARE(relay.activeConnections(), 0);

    // The relay goes on serving.
    EchoServer echo;
    QTcpSocket client;
    client.setProxy(QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                                  QStringLiteral("127.0.0.1"), relay.port()));
    client.connectToHost(QStringLiteral("127.0.0.1"), echo.server.serverPort());
    QVERIFY(waitConnected(client));
    client.write("still here");
    QCOMPARE(readExactly(client, 10), QByteArray("still here"));
}

void TestRelayProxyServer::socksGreetingWithItsRequestGetsOneReply()
{
    // A client that sends its greeting and its request at once reads one answer of 12 bytes
    // (method choice and connect reply together), not a 2-byte piece that wakes it before the
    // target is even connected.
    EchoServer echo;
    QVERIFY(echo.listening);
    RelayProxyServer relay;
    int client = -1;
    ssize_t waitingWhileDeciding = -2;
    relay.setTargetFilter([&](const Target &) {
        char peek[16];
        waitingWhileDeciding = ::recv(client, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        return true;
    });
    QVERIFY(relay.listen());
    client = loopbackSocket(relay.port(), false);
    QVERIFY(client >= 0);
    const auto closeClient = qScopeGuard([&] { ::close(client); });
    const QByteArray request =
        QByteArray("\x05\x01\x00", 3) + socksConnectRequest(QByteArray("\x7f\x00\x00\x01", 4), 0x01, echo.server.serverPort());
    QCOMPARE(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
    QTRY_VERIFY(waitingWhileDeciding != -2);
    QCOMPARE(waitingWhileDeciding, ssize_t(-1)); // nothing was sent before the target was decided
    QTRY_VERIFY(waitFor(client, POLLIN, 0));
    char reply[64];
    const ssize_t got = ::recv(client, reply, sizeof reply, MSG_DONTWAIT);
    QCOMPARE(got, ssize_t(12));
    QCOMPARE(QByteArray(reply, 4), QByteArray("\x05\x00\x05\x00", 4));
    QCOMPARE(::send(client, "ping", 4, MSG_NOSIGNAL), ssize_t(4));
    QTRY_VERIFY(waitFor(client, POLLIN, 0));
    QCOMPARE(readSome(client, 4), QByteArray("ping"));
}

QTEST_GUILESS_MAIN(TestRelayProxyServer)
#include "tst_relay_proxy_server.moc"
