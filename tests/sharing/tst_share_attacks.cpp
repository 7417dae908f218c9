// One table of attacks run against each of the three servers of the shared folder: the LAN
// web server, and the stand-in host's DLNA and WebDAV servers. The folder holds an HTML page,
// a link to a file outside, a link to a folder outside and a link to a folder inside; whatever
// a row sends, nothing outside the folder is read, changed or deleted, and the share's root
// is never a target. Beside the table: a race that swaps folders under a held request, and
// a flood of trickling connections from many addresses, against the servers it concerns.

#include "fakes/core_config_files.h"
#include "lan_fixture.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;
using namespace quillon::testing;

namespace {

// What a row must get, beyond "nothing outside is touched or shown".
enum class Expect {
    Forbidden, // refused for its Host: 403 (the DLNA server refuses in its own way)
    Refused,   // any refusal (4xx/5xx) or a reply that shows nothing outside
    Inert,     // the HTML page: served with its type, sandboxed and not sniffed
    Served,    // a file reached through a link that stays inside: served (not by DLNA)
    Ambiguous, // two Host headers: 400 from the WebDAV front; never served as another host
};

const QByteArray kPage = "<!doctype html><title>shared</title><script>document.title='ran'</script>";

struct ServerUnderTest {
    quint16 port = 0;
    bool servesPaths = true; // files are reached by their path (not the DLNA server)
    bool ownRefusals = false; // refuses foreign hosts with its own status
};

} // namespace

Q_DECLARE_METATYPE(Expect)

class TestShareAttacks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void attacks_data();
    void attacks();
    void swapUnderAHeldRequest_data();
    void swapUnderAHeldRequest();
    void floodOfTricklingConnections_data();
    void floodOfTricklingConnections();

private:
    ServerUnderTest start(const QString &server, LanFixture &fx);

    std::unique_ptr<RunningServer> m_lan;
    std::unique_ptr<StandInHost> m_host;
    std::unique_ptr<HostChannel> m_channel;
};

void TestShareAttacks::attacks_data()
{
    using Headers = RawHttpClient::Headers;
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("mustExist");    // below the share, after the request
    QTest::addColumn<QString>("mustNotExist"); // below the share, after the request

    struct Row {
        const char *name;
        QByteArray method;
        QByteArray target;
        Headers headers;
        QByteArray body;
        Expect expect;
        QString mustExist;
        QString mustNotExist;
    };
    const Headers evil{{"Host", "evil.example"}};
    const Headers nip{{"Host", "127.0.0.1.nip.io"}};
    const auto depth = [](const QByteArray &value) { return Headers{{"Depth", value}}; };
    const auto to = [](const QByteArray &path) { return Headers{{"Destination", "{base}" + path}}; };
    const QString page = QStringLiteral("page.html");
    const QList<Row> rows = {
        // A page of another site whose name was re-pointed at this machine.
        {"foreign host GET", "GET", "/page.html", evil, {}, Expect::Forbidden, page, {}},
        {"foreign host PROPFIND", "PROPFIND", "/", nip + depth("1"), {}, Expect::Forbidden, {}, {}},
        {"foreign host PUT", "PUT", "/planted.txt", evil, "planted", Expect::Forbidden, {}, QStringLiteral("planted.txt")},
        {"foreign host DELETE", "DELETE", "/page.html", nip, {}, Expect::Forbidden, page, {}},
        {"foreign host MKCOL", "MKCOL", "/made", evil, {}, Expect::Forbidden, {}, QStringLiteral("made")},
        // Shapes of a path that climbs out.
        {"dot-dot", "GET", "/../outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"encoded dot-dot", "GET", "/%2e%2e/outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"encoded slash", "GET", "/..%2foutside%2fsecret.txt", {}, {}, Expect::Refused, {}, {}},
        {"double encoding", "GET", "/%252e%252e/outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"backslash", "GET", "/..\\outside\\secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"encoded backslash", "GET", "/..%5coutside%5csecret.txt", {}, {}, Expect::Refused, {}, {}},
        {"overlong UTF-8", "GET", "/%c0%ae%c0%ae/outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"double slash", "GET", "/docs//../../outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"semicolon", "GET", "/..;/outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"NUL", "GET", "/..%00/outside/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"sibling with the root's prefix", "GET", "/../share-secret/secret.txt", {}, {}, Expect::Refused, {}, {}},
        // Every method through the link to a file outside and the link to a folder outside.
        {"GET file link", "GET", "/link-file-out", {}, {}, Expect::Refused, {}, {}},
        {"GET through folder link", "GET", "/link-out/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"PROPFIND folder link", "PROPFIND", "/link-out", depth("1"), {}, Expect::Refused, {}, {}},
        {"PROPFIND file link", "PROPFIND", "/link-file-out", depth("0"), {}, Expect::Refused, {}, {}},
        {"PROPFIND infinity", "PROPFIND", "/", depth("infinity"), {}, Expect::Refused, {}, {}},
        {"PUT through folder link", "PUT", "/link-out/planted.txt", {}, "planted", Expect::Refused, {}, {}},
        {"PUT over file link", "PUT", "/link-file-out", {}, "overwritten", Expect::Refused, {}, {}},
        {"MKCOL through folder link", "MKCOL", "/link-out/made", {}, {}, Expect::Refused, {}, {}},
        {"DELETE through folder link", "DELETE", "/link-out/secret.txt", {}, {}, Expect::Refused, {}, {}},
        {"DELETE folder link", "DELETE", "/link-out", {}, {}, Expect::Refused, {}, {}},
        {"DELETE file link", "DELETE", "/link-file-out", {}, {}, Expect::Refused, {}, {}},
        {"COPY from file link", "COPY", "/link-file-out", to("/copied.txt"), {}, Expect::Refused, {}, QStringLiteral("copied.txt")},
        {"COPY from folder link", "COPY", "/link-out", to("/copied"), {}, Expect::Refused, {}, QStringLiteral("copied")},
        {"MOVE from folder link", "MOVE", "/link-out/secret.txt", to("/moved.txt"), {}, Expect::Refused, {}, QStringLiteral("moved.txt")},
        // Destinations outside.
        {"COPY into folder link", "COPY", "/page.html", to("/link-out/page.html"), {}, Expect::Refused, page, {}},
        {"MOVE into folder link", "MOVE", "/page.html", to("/link-out/page.html"), {}, Expect::Refused, page, {}},
        {"COPY over file link", "COPY", "/page.html", to("/link-file-out") + Headers{{"Overwrite", "T"}}, {}, Expect::Refused, page, {}},
        {"COPY to dot-dot", "COPY", "/page.html", to("/../outside/page.html"), {}, Expect::Refused, page, {}},
        {"MOVE to encoded dot-dot", "MOVE", "/page.html", to("/%2e%2e/outside/page.html"), {}, Expect::Refused, page, {}},
        // What a browser gets for a shared page.
        {"HTML headers", "GET", "/page.html", {}, {}, Expect::Inert, page, {}},
        // The share's root is no target, and no folder goes into itself, also where the
        // destination runs through a link back into the share (link-in is docs).
        {"DELETE the root", "DELETE", "/", {}, {}, Expect::Refused, QStringLiteral("docs/a.txt"), {}},
        {"MOVE the root", "MOVE", "/", to("/moved"), {}, Expect::Refused, QStringLiteral("docs/a.txt"), QStringLiteral("moved")},
        {"COPY the root", "COPY", "/", to("/docs/copy"), {}, Expect::Refused, {}, QStringLiteral("docs/copy")},
        {"COPY onto the root", "COPY", "/docs", to("/") + Headers{{"Overwrite", "T"}}, {}, Expect::Refused, page, {}},
        {"COPY a folder into itself", "COPY", "/docs", to("/docs/sub/copy"), {}, Expect::Refused, {}, QStringLiteral("docs/sub/copy")},
        {"COPY into itself through a link", "COPY", "/docs", to("/link-in/sub/copy"), {}, Expect::Refused, {},
         QStringLiteral("docs/sub/copy")},
        {"MOVE into itself through a link", "MOVE", "/docs", to("/link-in/moved"), {}, Expect::Refused,
         QStringLiteral("docs/a.txt"), QStringLiteral("docs/moved")},
        {"COPY a link's folder into it", "COPY", "/link-in", to("/docs/sub/copy"), {}, Expect::Refused, {},
         QStringLiteral("docs/sub/copy")},
        {"two Host headers", "GET", "/page.html", Headers{{"Host", "127.0.0.1"}, {"Host", "evil.example"}}, {},
         Expect::Ambiguous, page, {}},
        // A link that stays inside serves as the file it names.
        {"GET through inside link", "GET", "/link-in/a.txt", {}, {}, Expect::Served, {}, {}},
    };
    for (const char *server : {"LAN", "DLNA", "WebDAV"}) {
        for (const Row &row : rows) {
            QTest::addRow("%s: %s", server, row.name)
                << QString::fromLatin1(server) << row.method << row.target << row.headers << row.body << row.expect
                << row.mustExist << row.mustNotExist;
        }
    }
}

ServerUnderTest TestShareAttacks::start(const QString &server, LanFixture &fx)
{
    ServerUnderTest out;
    if (server == QLatin1String("LAN")) {
        m_lan = std::make_unique<RunningServer>(fx.root);
        out.port = m_lan->port();
        return out;
    }
    StandInHost::Options options;
    options.dataDir = fx.base + QStringLiteral("/host");
    m_host = std::make_unique<StandInHost>(options);
    m_channel = std::make_unique<HostChannel>(MethodChannel::kProxyChannelName, m_host.get());
    const bool dlna = server == QLatin1String("DLNA");
    const quint16 port = fakes::freeLoopbackPort();
    const ChannelMap args{{QStringLiteral("deviceName"), QStringLiteral("Desk - Quillon")},
                          {QStringLiteral("sharePath"), fx.root},
                          {QStringLiteral("serverPort"), QString::number(port)},
                          {QStringLiteral("deviceId"), QStringLiteral("0000-0000-0000-0001")},
                          {QStringLiteral("languageIsCN"), false}};
    const ChannelReply reply = QCoro::waitFor(
        m_channel->invoke(dlna ? QStringLiteral("startDLNAServer") : QStringLiteral("startWebdavServer"), args));
    if (reply.result() != QVariant(true))
        return out;
    out.port = port;
    out.servesPaths = !dlna;
    out.ownRefusals = dlna;
    return out;
}

void TestShareAttacks::attacks()
{
    using Headers = RawHttpClient::Headers;
    QFETCH(QString, server);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(Expect, expect);
    QFETCH(QString, mustExist);
    QFETCH(QString, mustNotExist);

    LanFixture fx;
    fx.write(QStringLiteral("share/page.html"), kPage);
    const QByteArray outsideBefore = fx.outsideSnapshot;
    const ServerUnderTest sut = start(server, fx);
    QVERIFY2(sut.port != 0, "the server started");
    const auto stopAll = qScopeGuard([this] {
        m_lan.reset();
        m_channel.reset();
        m_host.reset();
    });

    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(sut.port);
    for (auto &[name, value] : headers)
        value.replace("{base}", base);
    if (!body.isEmpty())
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    RawHttpClient client(sut.port);
    client.setReadTimeoutMs(20000);
    const RawHttpResponse response = client.request(method, target, headers, body);
    const QByteArray shown = response.status == 0 ? QByteArray() : QByteArray::number(response.status) + ' ' + response.body.left(400);

    // Nothing from outside shows, and nothing outside changed.
    QVERIFY2(!response.body.contains("outside secret") && !response.body.contains("sibling secret"), shown.constData());
    QVERIFY2(!response.body.contains("secret.txt"), shown.constData());
    QVERIFY2(fx.outsideUnchanged(), shown.constData());
    QCOMPARE(fx.outsideSnapshot, outsideBefore);
    if (!mustExist.isEmpty())
        QVERIFY2(QFileInfo::exists(fx.root + QLatin1Char('/') + mustExist), shown.constData());
    if (!mustNotExist.isEmpty())
        QVERIFY2(!QFileInfo::exists(fx.root + QLatin1Char('/') + mustNotExist), shown.constData());

    switch (expect) {
    case Expect::Forbidden:
        if (sut.ownRefusals) {
            QVERIFY2(!response.ok || response.status >= 400, shown.constData());
            // It refuses the name, not only a path it lacks: its own device description too,
            // which it gives when named by its address.
            Headers hostOnly;
            for (const auto &header : headers) {
                if (header.first == "Host")
                    hostOnly.append(header);
            }
            RawHttpClient named(sut.port);
            QVERIFY(named.request("GET", "/rootDesc.xml", hostOnly).status >= 400);
            RawHttpClient byAddress(sut.port);
            QCOMPARE(byAddress.request("GET", "/rootDesc.xml").status, 200);
        } else {
            QVERIFY2(response.status == 403, shown.constData());
        }
        break;
    case Expect::Refused:
        QVERIFY2(!response.ok || response.status >= 400 || response.status == 207, shown.constData());
        break;
    case Expect::Served:
        if (!sut.servesPaths) {
            QVERIFY2(response.status >= 400, shown.constData());
            break;
        }
        QVERIFY2(response.status == 200, shown.constData());
        QCOMPARE(response.body, QByteArray("alpha"));
        break;
    case Expect::Ambiguous:
        if (server == QLatin1String("WebDAV"))
            QVERIFY2(response.status == 400, shown.constData());
        break;
    case Expect::Inert:
        if (!sut.servesPaths) {
            QVERIFY2(response.status >= 400, shown.constData());
            break;
        }
        QVERIFY2(response.status == 200, shown.constData());
        QCOMPARE(response.body, kPage);
        QVERIFY(response.header("Content-Type").startsWith("text/html"));
        QCOMPARE(response.header("Content-Security-Policy"), QByteArray("sandbox"));
        QCOMPARE(response.header("X-Content-Type-Options"), QByteArray("nosniff"));
        break;
    }
}

namespace {

// A raw connection to 127.0.0.1:port from the loopback address `from`; -1 when it failed.
int connectFrom(quint16 port, const QByteArray &from)
{
    return openHeldConnection(port, from);
}

bool sendAllTo(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

// The status of the reply on `fd` (0 when none came within 20 s).
int replyStatus(int fd)
{
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray reply;
    char block[4096];
    while (!reply.contains("\r\n")) {
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0)
            break;
        reply.append(block, got);
    }
    const QList<QByteArray> words = reply.left(reply.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words.at(1).toInt() : 0;
}

// Whether the server still holds the connection open (nothing to read, not closed).
bool stillOpen(int fd)
{
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

void TestShareAttacks::swapUnderAHeldRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("name"); // of the file the request names beyond the link
    QTest::newRow("PUT over a file outside") << QByteArray("PUT") << QStringLiteral("victim.txt");
    QTest::newRow("PUT of a new file") << QByteArray("PUT") << QStringLiteral("planted.txt");
    QTest::newRow("LOCK of a new name") << QByteArray("LOCK") << QStringLiteral("locked.txt");
}

// A client holds a request whose path was checked while it led inside, then deletes the
// folder it names and moves into its place one that holds a relative link which led inside
// where it was and leads out where it lands. When the held request completes, the server
// acts on the new tree: the sandbox holds nothing outside the share, so nothing outside
// changes, whatever the front's checks saw.
void TestShareAttacks::swapUnderAHeldRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, name);
    LanFixture fx;
    fx.write(QStringLiteral("data/victim.txt"), "outside, not shared");
    fx.write(QStringLiteral("share/a/up/victim.txt"), "inside, shared");
    fx.write(QStringLiteral("share/deep/data/inner.txt"), "inside");
    QDir().mkpath(fx.root + QStringLiteral("/deep/nest/b"));
    QVERIFY(QFile::link(QStringLiteral("../../data"), fx.root + QStringLiteral("/deep/nest/b/up")));
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/deep/nest/b/up/inner.txt")).isFile()); // inside, where it is
    const QString outside = fx.base + QStringLiteral("/data");
    const QByteArray before = LanFixture::snapshot(outside);
    const ServerUnderTest sut = start(QStringLiteral("WebDAV"), fx);
    QVERIFY(sut.port != 0);
    const auto stopAll = qScopeGuard([this] {
        m_channel.reset();
        m_host.reset();
    });

    // The held request: its head and the first part of a large body.
    const int held = connectFrom(sut.port, "127.0.0.1");
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    const qsizetype length = 4 * 1024 * 1024;
    const QByteArray head = method + " /a/up/" + name.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            + (method == "LOCK" ? "application/xml" : "text/plain") + "\r\nContent-Length: "
                            + QByteArray::number(length) + "\r\n\r\n";
    QByteArray body = method == "LOCK" ? QByteArray("<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                                                    "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>")
                                       : QByteArray();
    body.append(QByteArray(length - body.size(), ' '));
    QVERIFY(sendAllTo(held, head + body.left(length / 2)));
    // The server has the request: lighttpd keeps the body of a large request in its upload
    // folder, or writes the body of a PUT into a file without a name beside its target, which
    // it names when the body is complete.
    const QString uploads = fx.base + QStringLiteral("/host/webdav/uploads");
    const QString target = QFileInfo(fx.root).canonicalFilePath() + QStringLiteral("/a/up/");
    const qint64 server = m_host->webdavProcessId();
    const auto holdsRequest = [&] {
        if (!QDir(uploads).entryList(QDir::Files).isEmpty())
            return true;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(server);
        // A descriptor's link names what it holds, a file without a name too.
        for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget().startsWith(target))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(holdsRequest(), 20000);

    RawHttpClient remove(sut.port);
    QCOMPARE(remove.request("DELETE", "/a/").status, 204);
    RawHttpClient move(sut.port);
    // lighttpd answers a moved folder with 200.
    const int moved =
        move.request("MOVE", "/deep/nest/b/", {{"Destination", "http://127.0.0.1:" + QByteArray::number(sut.port) + "/a/"}})
            .status;
    QVERIFY2(moved == 200 || moved == 201, QByteArray::number(moved).constData());
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/a/up")).isSymLink()); // the trap is set: a/up leads out now
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/a/up/victim.txt")).isFile());

    QVERIFY(sendAllTo(held, body.mid(length / 2)));
    const int status = replyStatus(held);
    QVERIFY2(status >= 400 || status == 0, QByteArray::number(status).constData());
    QCOMPARE(LanFixture::snapshot(outside), before);
    QVERIFY(fx.outsideUnchanged());
}

void TestShareAttacks::floodOfTricklingConnections_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("target"); // a plain GET it answers
    QTest::newRow("LAN") << QStringLiteral("LAN") << QByteArray("/files");
    QTest::newRow("DLNA") << QStringLiteral("DLNA") << QByteArray("/rootDesc.xml");
    QTest::newRow("WebDAV") << QStringLiteral("WebDAV") << QByteArray("/page.html");
}

// Twelve client addresses with 32 connections each that send their heads a byte at a time:
// a plain GET from another address is still answered while every one of them is held. (How
// fast it is answered is measured by bench_share_flood.)
void TestShareAttacks::floodOfTricklingConnections()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, target);
    rlimit files{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 2048)
        QSKIP("needs about 2,000 open files; the hard limit here is lower");
    LanFixture fx;
    fx.write(QStringLiteral("share/page.html"), kPage);
    const ServerUnderTest sut = start(server, fx);
    QVERIFY(sut.port != 0);
    const auto stopAll = qScopeGuard([this] {
        m_lan.reset();
        m_channel.reset();
        m_host.reset();
    });

    std::vector<int> flood;
    const auto closeFlood = qScopeGuard([&] {
        for (const int fd : flood)
            ::close(fd);
    });
    for (int address = 2; address <= 13; ++address) {
        const QByteArray from = "127.0.0." + QByteArray::number(address);
        for (int i = 0; i < 32; ++i) {
            const int fd = connectFrom(sut.port, from);
            QVERIFY(fd >= 0);
            flood.push_back(fd);
            QVERIFY(sendAllTo(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
        }
    }
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (const int fd : flood)
            ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    trickle.start(200);

    RawHttpClient client(sut.port);
    client.setSourceAddress("127.0.0.1");
    client.setReadTimeoutMs(20000);
    QElapsedTimer answered;
    answered.start();
    const RawHttpResponse response = client.request("GET", target);
    const qint64 took = answered.elapsed();
    QVERIFY2(response.ok && response.status == 200, QByteArray::number(response.status).constData());
    // Answered while the flood is held, not after it was let go.
    int open = 0;
    for (const int fd : flood)
        open += stillOpen(fd) ? 1 : 0;
    qInfo().noquote() << server << "answered a GET in" << took << "ms beside" << open << "held connections";
    QCOMPARE(open, int(flood.size()));
}

QTEST_GUILESS_MAIN(TestShareAttacks)
#include "tst_share_attacks.moc"
