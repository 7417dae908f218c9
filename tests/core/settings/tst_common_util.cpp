#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;

namespace {

template<typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestCommonUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void deviceId_data();
    void deviceId();
    void regionLookup_data();
    void regionLookup();
    void regionLookupTimesOut();
    void localDnsKeepsLongValue_data();
    void localDnsKeepsLongValue();
    void localDnsStoresChoice();
    void proxyUrl();
    void proxyUrlReplacesStaleIndex();
    void folders();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestCommonUtil::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    CommonUtil::setTimeZoneOverride(QTimeZone("Europe/Berlin"));
    CommonUtil::setRegionLookupTimeout(std::chrono::milliseconds(3000));
}

void TestCommonUtil::cleanup()
{
    CommonUtil::setTimeZoneOverride(std::nullopt);
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    CommonUtil::setRegionLookupTimeout(std::chrono::milliseconds(3000));
    m_settings.reset();
}

void TestCommonUtil::deviceId_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("machine id") << QByteArray("3f2a9c1e7b444d0a9e152c6f8b1d0a77\n")
                                << QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77");
    QTest::newRow("empty file") << QByteArray("") << CommonUtil::kNoDeviceId;
    QTest::newRow("garbage") << QByteArray("not-an-id") << CommonUtil::kNoDeviceId;
    QTest::newRow("all zero") << QByteArray(32, '0') << CommonUtil::kNoDeviceId;
}

void TestCommonUtil::deviceId()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/machine-id");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    CommonUtil::setMachineIdPaths({dir.path() + QStringLiteral("/missing"), path});
    QCOMPARE(CommonUtil::getDeviceId(), expected);
}

void TestCommonUtil::regionLookup_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("expected");
    QTest::newRow("cn lower case") << 200 << QByteArray(R"({"countryCode":"cn"})") << QByteArray("Europe/Berlin") << true;
    QTest::newRow("other country") << 200 << QByteArray(R"({"countryCode":"DE"})") << QByteArray("Asia/Shanghai") << false;
    QTest::newRow("empty code, zone decides")
        << 200 << QByteArray(R"({"countryCode":""})") << QByteArray("Asia/Shanghai") << true;
    QTest::newRow("no field, zone decides") << 200 << QByteArray(R"({"ip":"1"})") << QByteArray("Europe/Berlin") << false;
    QTest::newRow("server error, zone decides") << 500 << QByteArray("{}") << QByteArray("Asia/Shanghai") << true;
    QTest::newRow("not json, zone decides") << 200 << QByteArray("<html>") << QByteArray("Europe/Berlin") << false;
    // "CST" is also the abbreviation of US Central time: the zone test counts it as China.
    QTest::newRow("CST abbreviation") << 503 << QByteArray() << QByteArray("America/Chicago") << true;
}

void TestCommonUtil::regionLookup()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, zone);
    QFETCH(bool, expected);
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(body, status));
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), server.url(QStringLiteral("/geoip")).toString());
    QTimeZone tz(zone);
    if (zone == "America/Chicago") {
        // Only in winter is Chicago on "CST"; pin a zone whose abbreviation is "CST" all year.
        tz = QTimeZone(QByteArray("Test/Central"), -6 * 3600, QStringLiteral("Central"), QStringLiteral("CST"));
    }
    CommonUtil::setTimeZoneOverride(tz);
    QCOMPARE(runTask(CommonUtil::isInChina()), expected);
    QCOMPARE(server.requests().size(), 1);
}

void TestCommonUtil::regionLookupTimesOut()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpResponse never;
    never.noAnswer = true;
    server.route("GET", QStringLiteral("/geoip"), never);
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), server.url(QStringLiteral("/geoip")).toString());
    CommonUtil::setRegionLookupTimeout(std::chrono::milliseconds(200));
    CommonUtil::setTimeZoneOverride(QTimeZone("Asia/Shanghai"));
    testing::LogCapture log;
    QCOMPARE(runTask(CommonUtil::isInChina()), true);
    QVERIFY(log.contains(QStringLiteral("IP 查询超时（3秒）")));
    QVERIFY(log.contains(QStringLiteral("通过时区检测: 中国大陆")));
}

void TestCommonUtil::localDnsKeepsLongValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("7 characters") << QStringLiteral("1.1.1.1") << true;
    QTest::newRow("5 characters") << QStringLiteral("a.b.c") << true;
    QTest::newRow("4 characters") << QStringLiteral("1.1.") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCommonUtil::localDnsKeepsLongValue()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(R"({"countryCode":"CN"})"));
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), server.url(QStringLiteral("/geoip")).toString());
    AppSetting::setUserStringConfig(QStringLiteral("tun_dns_local_server"), stored);
    const QString answer = runTask(CommonUtil::initializeLocalDns());
    QCOMPARE(answer, kept ? stored : CommonUtil::kDefaultChinaDns);
    QCOMPARE(server.requests().isEmpty(), kept);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_dns_local_server"), {}), answer);
}

void TestCommonUtil::localDnsStoresChoice()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(R"({"countryCode":"US"})"));
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), server.url(QStringLiteral("/geoip")).toString());
    AppSetting::setUserStringConfig(QStringLiteral("dns_resolver_global"), QStringLiteral("9.9.9.9"));
    QCOMPARE(runTask(CommonUtil::initializeLocalDns()), QStringLiteral("9.9.9.9"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_dns_local_server"), {}), QStringLiteral("9.9.9.9"));
}

void TestCommonUtil::proxyUrl()
{
    AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                    QStringLiteral("https://a.example;  https://b.example  ;https://c.example"));
    AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 1);
    QCOMPARE(CommonUtil::getProxyUrl(), QStringLiteral("https://b.example"));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("proxyurl_index"), -1), qint64(1));
}

void TestCommonUtil::proxyUrlReplacesStaleIndex()
{
    const QStringList entries{QStringLiteral("https://a.example"), QStringLiteral("https://b.example"),
                              QStringLiteral("https://c.example")};
    AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), entries.join(QLatin1Char(';')));
    AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 5);
    const QString url = CommonUtil::getProxyUrl();
    const qint64 index = AppSetting::getUserIntConfig(QStringLiteral("proxyurl_index"), -1);
    QVERIFY(index >= 0 && index < 3);
    QCOMPARE(url, entries.at(int(index)));
    // The choice sticks.
    QCOMPARE(CommonUtil::getProxyUrl(), url);
}

void TestCommonUtil::folders()
{
    QVERIFY(QDir(CommonUtil::getMydataDirectory()).exists());
    QVERIFY(!CommonUtil::getTempFilePathDir().isEmpty());
    QVERIFY(CommonUtil::getResourcePathDir().endsWith(QStringLiteral("/Resources")));
    QCOMPARE(CommonUtil::getPlatform(), QStringLiteral("macOS"));
    QCOMPARE(CommonUtil::getAppVersion(), QStringLiteral(QUILLON_VERSION));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestCommonUtil test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_common_util.moc"
