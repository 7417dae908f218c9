#include "core/settings/app_setting.h"
#include "fakes/fake_ip_services.h"
#include "fakes/fake_proxy_servers.h"
#include "fakes/test_support.h"
#include "proxy/net/cancel_token.h"
#include "proxy/net/ip_util.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using Echo = FakeIpEchoService::Format;
using Lookup = FakeIpLookupService::Format;

namespace {

const char *const kEchoKeys[] = {"ip_echo_json_url", "ip_echo_ipinfo_url", "ip_echo_trace_url", "ip_echo_plain_url",
                                 "ip_echo_aws_url"};
const char *const kLookupKeys[] = {"ip_lookup_geoip_url", "ip_lookup_apijson_url", "ip_lookup_ipinfo_url",
                                   "ip_lookup_thordata_url"};

void set(const char *key, const QString &value)
{
    AppSetting::setUserStringConfig(QString::fromLatin1(key), value);
}

void pointEchoServicesAt(const FakeIpEchoService &echo, const QString &host = QStringLiteral("127.0.0.1"))
{
    set("ip_echo_json_url", echo.url(Echo::Json, host));
    set("ip_echo_ipinfo_url", echo.url(Echo::Bare, host));
    set("ip_echo_trace_url", echo.url(Echo::Trace, host));
    set("ip_echo_plain_url", echo.url(Echo::Plain, host));
    set("ip_echo_aws_url", echo.url(Echo::Root, host));
}

void pointLookupServicesAt(const FakeIpLookupService &lookup)
{
    set("ip_lookup_geoip_url", lookup.url(Lookup::GeoIp));
    set("ip_lookup_apijson_url", lookup.url(Lookup::ApiJson));
    set("ip_lookup_ipinfo_url", lookup.url(Lookup::IpInfo));
    set("ip_lookup_thordata_url", lookup.url(Lookup::Thordata));
}

FakeHttpResponse failing(int status = 500)
{
    return FakeHttpResponse::json(R"({"error":"down"})", status);
}

FakeHttpResponse silent()
{
    FakeHttpResponse r;
    r.noAnswer = true;
    return r;
}

} // namespace

class TestIpUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void validIp_data();
    void validIp();
    void echoReply_data();
    void echoReply();
    void myIpThroughSocksFallsBack();
    void myIpDirectTriesEveryServiceOnce();
    void myIpNeedsAnAddressAsProxyHost();

    void resolveDomain_data();
    void resolveDomain();
    void resolverList_data();
    void resolverList();

    void ipInfoParsers_data();
    void ipInfoParsers();
    void ipInfoReportsTheLastError_data();
    void ipInfoReportsTheLastError();
    void ipInfoCancels();
    void ipInfoThroughSocks();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    QString m_nowhere; // a loopback address where nothing listens
};

void TestIpUtil::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_nowhere = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    // Nothing a test forgets to point at a fake may reach a real service.
    for (const char *key : kEchoKeys)
        set(key, m_nowhere + QStringLiteral("/echo"));
    for (const char *key : kLookupKeys)
        set(key, m_nowhere + QStringLiteral("/lookup"));
    set("dns_servers", m_nowhere + QStringLiteral("/resolve"));
    set("dns_servers_fallback", m_nowhere + QStringLiteral("/resolve"));
    const ClientTimeouts quick{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
    IpUtil::setTimeouts({quick, quick, quick});
}

void TestIpUtil::cleanup()
{
    IpUtil::setTimeouts({});
    m_settings.reset();
}

void TestIpUtil::validIp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ipv4") << "203.0.113.7" << true;
    QTest::newRow("ipv6") << "2001:db8::1" << true;
    QTest::newRow("ipv6 loopback") << "::1" << true;
    QTest::newRow("mapped ipv4") << "::ffff:192.0.2.1" << true;
    QTest::newRow("group above 255") << "256.1.1.1" << false;
    QTest::newRow("hex word") << "cafe" << false;
    QTest::newRow("two digits") << "12" << false;
    QTest::newRow("short form") << "127.1" << false;
    QTest::newRow("zone") << "fe80::1%eth0" << false;
    QTest::newRow("blank in front") << " 1.2.3.4" << false;
    QTest::newRow("colons only") << ":::" << false;
    QTest::newRow("empty") << "" << false;
    // "$" also matches before a final line feed, and QHostAddress reads these anyway.
    QTest::newRow("ipv4 with a final line feed") << "1.2.3.4\n" << false;
    QTest::newRow("ipv6 with a final line feed") << "::1\n" << false;
    // Read as octal by QHostAddress: 8.0.0.1, another address than the one written.
    QTest::newRow("group with a leading zero") << "010.0.0.1" << false;
    QTest::newRow("mapped group with a leading zero") << "::ffff:192.0.2.01" << false;
}

void TestIpUtil::validIp()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(IpUtil::_isValidIp(text), valid);
}

void TestIpUtil::echoReply_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("address");
    QTest::newRow("bare with newline") << "198.51.100.4\n" << "198.51.100.4";
    QTest::newRow("trace lines") << "fl=1\nip=198.51.100.4\nts=2" << "198.51.100.4";
    QTest::newRow("trace with blanks") << "h=x\n ip = 2001:db8::5 \n" << "2001:db8::5";
    QTest::newRow("two equals signs") << "ip=198.51.100.4=x" << "";
    QTest::newRow("trace without ip") << "fl=1\nloc=DE" << "";
    QTest::newRow("json with blanks") << R"({"ip":"  198.51.100.4 "})" << "198.51.100.4";
    QTest::newRow("json ipAddress") << R"({"ipAddress":"198.51.100.4"})" << "198.51.100.4";
    QTest::newRow("json query after null ip") << R"({"ip":null,"query":"198.51.100.4"})" << "198.51.100.4";
    QTest::newRow("json holding a word") << R"({"ip":"cafe"})" << "";
    QTest::newRow("broken json") << R"({"ip":)" << "";
    QTest::newRow("html page") << "<html>blocked</html>" << "";
}

void TestIpUtil::echoReply()
{
    QFETCH(QString, body);
    QFETCH(QString, address);
    QCOMPARE(IpUtil::parseEchoReply(body), address);
}

void TestIpUtil::myIpThroughSocksFallsBack()
{
    FakeIpEchoService echo;
    QVERIFY(echo.listen());
    echo.setAddress(QStringLiteral("198.51.100.23"));
    echo.setReply(Echo::Plain, failing());                                   // the caller's service
    echo.setReply(Echo::Json, silent());                                     // times out
    echo.setReply(Echo::Bare, FakeHttpResponse::text("rate limited"));       // no address
    pointEchoServicesAt(echo, QStringLiteral("echo.test"));
    FakeSocks5Proxy socks;
    socks.mapHost(QStringLiteral("echo.test"));
    QVERIFY(socks.listen());

    const QString ip = QCoro::waitFor(IpUtil::getMyIp(echo.url(Echo::Plain, QStringLiteral("echo.test")), socks.port()));
    QCOMPARE(ip, QStringLiteral("198.51.100.23"));
    QCOMPARE(echo.hits(Echo::Plain), 1);
    QCOMPARE(echo.hits(Echo::Json), 1);
    QCOMPARE(echo.hits(Echo::Bare), 1);
    QCOMPARE(echo.hits(Echo::Trace), 1);
    QCOMPARE(echo.hits(Echo::Root), 0);
    // Every try went through the proxy, by name.
    QCOMPARE(socks.targetHosts(), QStringList(4, QStringLiteral("echo.test")));
    QVERIFY(socks.refused().isEmpty());
    QCOMPARE(echo.server().requests().first().header("accept"), QByteArray("text/plain, application/json"));
}

void TestIpUtil::myIpDirectTriesEveryServiceOnce()
{
    FakeIpEchoService echo;
    QVERIFY(echo.listen());
    for (Echo f : {Echo::Json, Echo::Bare, Echo::Trace, Echo::Plain, Echo::Root})
        echo.setReply(f, failing(503));
    pointEchoServicesAt(echo);
    QCOMPARE(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), QString());
    QCOMPARE(echo.server().requests().size(), 5);

    // The last one answering is enough.
    echo.clearReplies();
    for (Echo f : {Echo::Json, Echo::Bare, Echo::Trace, Echo::Plain})
        echo.setReply(f, failing(503));
    QCOMPARE(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), echo.address());
}

void TestIpUtil::myIpNeedsAnAddressAsProxyHost()
{
    FakeIpEchoService echo;
    QVERIFY(echo.listen());
    pointEchoServicesAt(echo);
    FakeSocks5Proxy socks;
    QVERIFY(socks.listen());
    QCOMPARE(QCoro::waitFor(IpUtil::getMyIp(QString(), socks.port(), QStringLiteral("localhost"))), QString());
    QVERIFY(socks.targets().isEmpty());
    QVERIFY(echo.server().requests().isEmpty());
}

void TestIpUtil::resolveDomain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("firstType");
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<QJsonArray>("firstAnswers");
    QTest::addColumn<QJsonArray>("secondAnswers");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("firstQueries");
    QTest::addColumn<int>("secondQueries");

    const QString name = QStringLiteral("srv.example.test");
    const QJsonArray cnameThenA{FakeDohServer::record(name, 5, QStringLiteral("edge.example.test.")),
                                FakeDohServer::record(QStringLiteral("edge.example.test"), 5,
                                                      QStringLiteral("edge2.example.test.")),
                                FakeDohServer::record(QStringLiteral("edge2.example.test"), 1,
                                                      QStringLiteral("192.0.2.44"))};
    const QJsonArray other{FakeDohServer::record(name, 1, QStringLiteral("192.0.2.99"))};
    const QJsonArray badData{FakeDohServer::record(name, 1, QStringLiteral("not-an-ip")),
                             FakeDohServer::record(name, 28, QStringLiteral("2001:db8::9"))};

    QTest::newRow("alias answers before the address") << name << QByteArray("application/json") << 200 << cnameThenA
                                                      << other << "192.0.2.44" << 1 << 0;
    QTest::newRow("dns-json label counts") << name << QByteArray("application/dns-json") << 200 << cnameThenA
                                           << other << "192.0.2.44" << 1 << 0;
    QTest::newRow("other label moves on") << name << QByteArray("text/html") << 200 << cnameThenA << other
                                          << "192.0.2.99" << 1 << 1;
    QTest::newRow("error status moves on") << name << QByteArray("application/json") << 500 << cnameThenA << other
                                           << "192.0.2.99" << 1 << 1;
    QTest::newRow("only unusable records move on")
        << name << QByteArray("application/json") << 200 << badData << other << "192.0.2.99" << 1 << 1;
    QTest::newRow("no answer anywhere gives the name")
        << name << QByteArray("application/json") << 200 << QJsonArray() << QJsonArray() << name << 1 << 1;
    QTest::newRow("address needs no request") << "192.0.2.1" << QByteArray("application/json") << 200 << cnameThenA
                                              << other << "192.0.2.1" << 0 << 0;
    QTest::newRow("hex word is a name") << "cafe" << QByteArray("application/json") << 200 << QJsonArray() << other
                                        << "cafe" << 1 << 1;
}

void TestIpUtil::resolveDomain()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, firstType);
    QFETCH(int, firstStatus);
    QFETCH(QJsonArray, firstAnswers);
    QFETCH(QJsonArray, secondAnswers);
    QFETCH(QString, expected);
    QFETCH(int, firstQueries);
    QFETCH(int, secondQueries);
    FakeDohServer first;
    FakeDohServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    first.setContentType(firstType);
    first.setStatus(firstStatus);
    if (!firstAnswers.isEmpty())
        first.setAnswers(QStringLiteral("srv.example.test"), firstAnswers);
    second.setContentType("application/json");
    if (!secondAnswers.isEmpty())
        second.setAnswers(QStringLiteral("srv.example.test"), secondAnswers);
    set("dns_servers", first.url() + QStringLiteral(";") + second.url());

    testing::LogCapture log;
    QCOMPARE(QCoro::waitFor(IpUtil::resolveDomain(host)), expected);
    QCOMPARE(first.queriedNames().size(), firstQueries);
    QCOMPARE(second.queriedNames().size(), secondQueries);
    if (firstQueries > 0) {
        const FakeHttpRequest &q = first.server().requests().first();
        QCOMPARE(q.query.queryItemValue(QStringLiteral("name")), host);
        QCOMPARE(q.query.queryItemValue(QStringLiteral("type")), QStringLiteral("A"));
        QCOMPARE(q.header("accept"), QByteArray("application/dns-json"));
    }
    if (expected != host) {
        const QString resolver = secondQueries ? second.url() : first.url();
        QVERIFY(log.contains(QStringLiteral("get ip ") + expected + QStringLiteral(" with ") + resolver));
    }
}

void TestIpUtil::resolverList_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("trimmed, empties dropped") << " https://a.test/resolve ;; https://b.test/resolve;"
                                              << QStringList{"https://a.test/resolve", "https://b.test/resolve"};
    QTest::newRow("nothing left uses the fallback") << " ; " << QStringList{"https://fallback.test/resolve"};
}

void TestIpUtil::resolverList()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, expected);
    set("dns_servers", setting);
    set("dns_servers_fallback", QStringLiteral("https://fallback.test/resolve"));
    QCOMPARE(IpUtil::resolverAddresses(), expected);
}

void TestIpUtil::ipInfoParsers_data()
{
    QTest::addColumn<int>("answering"); // index of the first service that answers; 4 = the caller's
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("expectedCountry");
    QTest::newRow("geoip") << 0 << "DE" << "Germany" << "Germany";
    QTest::newRow("api json") << 1 << "FR" << "France" << "France";
    QTest::newRow("ipinfo TW") << 2 << "TW" << "" << "China";
    QTest::newRow("thordata CN") << 3 << "CN" << "" << "China";
    QTest::newRow("ipinfo other code") << 2 << "JP" << "" << "JP";
    QTest::newRow("caller's generic service") << 4 << "NL" << "Netherlands" << "Netherlands";
}

void TestIpUtil::ipInfoParsers()
{
    QFETCH(int, answering);
    QFETCH(QString, countryCode);
    QFETCH(QString, country);
    QFETCH(QString, expectedCountry);
    FakeIpLookupService lookup;
    QVERIFY(lookup.listen());
    FakeIpLookupService::Location where;
    where.ip = QStringLiteral("198.51.100.8");
    where.country = country;
    where.countryCode = countryCode;
    where.region = QStringLiteral("Region");
    where.city = QStringLiteral("City");
    lookup.setLocation(where);
    const Lookup formats[] = {Lookup::GeoIp, Lookup::ApiJson, Lookup::IpInfo, Lookup::Thordata};
    for (int i = 0; i < 4 && i < answering; ++i)
        lookup.setReply(formats[i], failing());
    if (answering == 4) {
        for (Lookup f : formats)
            lookup.setReply(f, FakeHttpResponse::json(R"({"status":"fail"})"));
    }
    lookup.server().route("GET", QStringLiteral("/generic"),
                          FakeHttpResponse::json(R"({"ip":null,"query":"198.51.100.8","country_name":"Netherlands",)"
                                                 R"("countryCode":"NL","regionName":"Region","cityName":"City"})"));
    pointLookupServicesAt(lookup);

    testing::LogCapture log;
    CancelToken token;
    const IpInfoResult r = QCoro::waitFor(
        IpUtil::getIpInfo(&token, lookup.server().url(QStringLiteral("/generic")).toString(), 0));
    QVERIFY(r.success);
    QCOMPARE(r.ip, QStringLiteral("198.51.100.8"));
    QCOMPARE(r.country, expectedCountry);
    QCOMPARE(r.country_code, countryCode);
    QCOMPARE(r.region, QStringLiteral("Region"));
    QCOMPARE(r.city, QStringLiteral("City"));
    QCOMPARE(r.error, QString());
    QCOMPARE(lookup.server().requests().first().header("accept"), QByteArray("application/json"));
    QVERIFY(log.contains(QStringLiteral("getIpInfo from ")));
}

void TestIpUtil::ipInfoReportsTheLastError_data()
{
    QTest::addColumn<bool>("callerRefuses");
    QTest::newRow("every reply without an address") << false;
    QTest::newRow("last service refuses the connection") << true;
}

void TestIpUtil::ipInfoReportsTheLastError()
{
    QFETCH(bool, callerRefuses);
    FakeIpLookupService lookup;
    QVERIFY(lookup.listen());
    for (Lookup f : {Lookup::GeoIp, Lookup::ApiJson, Lookup::IpInfo, Lookup::Thordata})
        lookup.setReply(f, FakeHttpResponse::json(R"({"ip":"","country":true})"));
    pointLookupServicesAt(lookup);
    const QString last = callerRefuses ? m_nowhere + QStringLiteral("/generic") : lookup.url(Lookup::Thordata);
    CancelToken token;
    const IpInfoResult r = QCoro::waitFor(IpUtil::getIpInfo(&token, callerRefuses ? last : QString(), 0));
    QVERIFY(!r.success);
    QCOMPARE(r.ip, QString());
    QCOMPARE(r.country, QString());
    if (callerRefuses)
        QVERIFY2(r.error.startsWith(last + QStringLiteral(": ")), qPrintable(r.error));
    else
        QCOMPARE(r.error, QStringLiteral("Empty response from ") + last);
    QCOMPARE(lookup.server().requests().size(), 4);
}

void TestIpUtil::ipInfoCancels()
{
    FakeIpLookupService lookup;
    QVERIFY(lookup.listen());
    lookup.setReply(Lookup::GeoIp, silent());
    pointLookupServicesAt(lookup);
    // Long limits: only the token can end the wait.
    const ClientTimeouts slow{std::chrono::seconds(60), std::chrono::seconds(60)};
    IpUtil::setTimeouts({slow, slow, slow});
    CancelToken token;
    connect(&lookup.server(), &FakeHttpServer::requestReceived, &token, [&token] { token.cancel(); });
    const IpInfoResult r = QCoro::waitFor(IpUtil::getIpInfo(&token, QString(), 0));
    QVERIFY(!r.success);
    QCOMPARE(r.error, QStringLiteral("cancelled"));
    QCOMPARE(lookup.server().requests().size(), 1);
}

void TestIpUtil::ipInfoThroughSocks()
{
    FakeIpLookupService lookup;
    QVERIFY(lookup.listen());
    set("ip_lookup_geoip_url", QStringLiteral("http://geo.test:%1/geoip").arg(lookup.server().port()));
    FakeSocks5Proxy socks;
    socks.mapHost(QStringLiteral("geo.test"));
    QVERIFY(socks.listen());
    const IpInfoResult r = QCoro::waitFor(IpUtil::getIpInfo(nullptr, QString(), socks.port()));
    QVERIFY(r.success);
    QCOMPARE(r.country, QStringLiteral("Germany"));
    QCOMPARE(socks.targetHosts(), QStringList{QStringLiteral("geo.test")});
}

QTEST_GUILESS_MAIN(TestIpUtil)
#include "tst_ip_util.moc"
