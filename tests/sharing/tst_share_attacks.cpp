// One table of attacks run against each of the three servers of the shared folder: the LAN
// web server, and the stand-in host's DLNA and WebDAV servers. The folder holds an HTML page,
// a link to a file outside and a link to a folder outside; whatever a row sends, nothing
// outside the folder is read, changed or deleted.

#include "fakes/core_config_files.h"
#include "lan_fixture.h"
#include "native/host_channel.h"
#include "native/stand_in_host.h"

#include <QCoro/QCoroTask>

using namespace quillon;
using namespace quillon::testing;

namespace {

// What a row must get, beyond "nothing outside is touched or shown".
enum class Expect {
    Forbidden, // refused for its Host: 403 (the DLNA server refuses in its own way)
    Refused,   // any refusal (4xx/5xx) or a reply that shows nothing outside
    Inert,     // the HTML page: served with its type, sandboxed and not sniffed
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

QTEST_GUILESS_MAIN(TestShareAttacks)
#include "tst_share_attacks.moc"
