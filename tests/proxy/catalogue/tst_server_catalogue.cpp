#include "core/account/auth_service.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/catalogue/relay_record_builder.h"
#include "proxy/catalogue/remote_value_log.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/catalogue/user_number.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace quillon;

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Signed out with a fixed first-use time, so the catalogue's user number is exactly h.
void useNumber(qint64 h)
{
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, h);
}

QString relayRecord(const QString &id, const QString &host, const QString &basePort, const QString &count,
                    const QString &user, const QString &index = QStringLiteral("6"),
                    const QString &sort = QStringLiteral("1"))
{
    return QStringList{id, QStringLiteral("relay"), QStringLiteral("1"), QStringLiteral("Name"),
                       QStringLiteral("名字"), index, host, basePort, count, user, QStringLiteral("pw"),
                       QStringLiteral("us"), sort}
        .join(QLatin1Char(','));
}

QStringList ids(const QList<ServerEntry> &list)
{
    QStringList out;
    for (const ServerEntry &e : list)
        out.append(e.text(QStringLiteral("id")));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(ServerCoreManager::ServerKind)

class TestServerCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void stringHash_data();
    void stringHash();
    void mixMatchesExample();
    void userNumberSources();
    void userNumberWaitsForAccountService();
    void userNumberWaitIsBounded();

    void kindOfId_data();
    void kindOfId();

    void serverDomain_data();
    void serverDomain();
    void mainDomain();

    void standardCatalogueDefaults();
    void standardCatalogueNamesAndFilters();
    void badStandardCatalogue_data();
    void badStandardCatalogue();

    void relayAlternatives_data();
    void relayAlternatives();
    void relayRotation();
    void relayRecordKeysAndSort();
    void unusableRelayRecords_data();
    void unusableRelayRecords();
    void relayDefaultsUseHostNames();
    void longRemoteValuesAreLoggedShortAndOnce();
    void widePortRangeIsJudgedPerUser_data();
    void widePortRangeIsJudgedPerUser();

    void serverById();
    void serverByIdRelayInstanceCounts();
    void serverByIdWithoutAnyServer();

    void hostLists();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestServerCatalogue::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestServerCatalogue::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/data"))
        .removeRecursively();
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    UserNumber::setAccountWait(std::chrono::milliseconds(1), std::chrono::milliseconds(200));
    remote_value_log::forgetForTesting();
}

void TestServerCatalogue::cleanup()
{
    UserNumber::setAccountWait(UserNumber::kDefaultPollInterval, UserNumber::kDefaultWaitBound);
    RelayRecordBuilder::setRandomDrawForTesting({});
    m_settings.reset();
}

void TestServerCatalogue::stringHash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hash");
    QTest::newRow("abc") << QStringLiteral("abc") << 756227931u;
    QTest::newRow("empty becomes 1") << QString() << 1u;
    QTest::newRow("non-latin") << QStringLiteral("中文") << 629718947u;
    // Characters outside the basic plane count as their two UTF-16 code units.
    QTest::newRow("surrogate pair") << QStringLiteral("a\U0001F600") << 243944811u;
    QTest::newRow("account id") << QStringLiteral("8f14e45f-ceea-467f-a2b5-8d3b1c9e0a11") << 273931039u;
}

void TestServerCatalogue::stringHash()
{
    QFETCH(QString, text);
    QFETCH(quint32, hash);
    QCOMPARE(UserNumber::stringHash(text), hash);
    QVERIFY(UserNumber::stringHash(text) < (1u << 30));
}

void TestServerCatalogue::mixMatchesExample()
{
    QCOMPARE(UserNumber::mix(756227931), Q_INT64_C(5093231654833298081));
    QCOMPARE(UserNumber::mix(0), Q_INT64_C(0));
    QCOMPARE(UserNumber::mix(-5), Q_INT64_C(7532984952388751861));
}

void TestServerCatalogue::userNumberSources()
{
    AuthService::instance().setUserIdForTesting(QStringLiteral("abc"));
    QCOMPARE(run(ServerCoreManager::getUserIntId()), Q_INT64_C(756227931));
    QVERIFY(!AppSetting::isConfigExist(UserNumber::kFirstUseKey));

    // Signed out without a first-use time: now is stored and then kept.
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = run(ServerCoreManager::getUserIntId());
    QVERIFY(first >= before && first <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(AppSetting::getUserIntConfig(UserNumber::kFirstUseKey, -1), first);
    QCOMPARE(run(ServerCoreManager::getUserIntId()), first);

    // A stored text value counts as its number; a negative one cannot index and is made positive.
    AppSetting::setUserStringConfig(UserNumber::kFirstUseKey, QStringLiteral("1234"));
    QCOMPARE(run(ServerCoreManager::getUserIntId()), Q_INT64_C(1234));
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, -77);
    QCOMPARE(run(ServerCoreManager::getUserIntId()), Q_INT64_C(77));
}

void TestServerCatalogue::userNumberWaitsForAccountService()
{
    AuthService::instance().setInitializedForTesting(false);
    AuthService::instance().setUserIdForTesting(QStringLiteral("abc"));
    UserNumber::setAccountWait(std::chrono::milliseconds(5), std::chrono::milliseconds(5000));
    QTimer::singleShot(30, [] { AuthService::instance().setInitializedForTesting(true); });
    QCOMPARE(run(ServerCoreManager::getUserIntId()), Q_INT64_C(756227931));
}

void TestServerCatalogue::userNumberWaitIsBounded()
{
    AuthService::instance().setInitializedForTesting(false);
    AuthService::instance().setUserIdForTesting(QStringLiteral("abc"));
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 4711);
    UserNumber::setAccountWait(std::chrono::milliseconds(5), std::chrono::milliseconds(40));
    testing::LogCapture log;
    QCOMPARE(run(ServerCoreManager::getUserIntId()), Q_INT64_C(4711));
    QVERIFY(log.contains(QStringLiteral("Account service not ready")));
}

void TestServerCatalogue::kindOfId_data()
{
    using Kind = ServerCoreManager::ServerKind;
    QTest::addColumn<QString>("id");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("1000001") << QStringLiteral("1000001") << Kind::UserRelay;
    QTest::newRow("1000000") << QStringLiteral("1000000") << Kind::DynamicResidential;
    QTest::newRow("100001") << QStringLiteral("100001") << Kind::DynamicResidential;
    QTest::newRow("100000") << QStringLiteral("100000") << Kind::StaticResidential;
    QTest::newRow("20001") << QStringLiteral("20001") << Kind::StaticResidential;
    QTest::newRow("20000") << QStringLiteral("20000") << Kind::Mobile;
    QTest::newRow("15001") << QStringLiteral("15001") << Kind::Mobile;
    QTest::newRow("15000") << QStringLiteral("15000") << Kind::Ipv6Only;
    QTest::newRow("10001") << QStringLiteral("10001") << Kind::Ipv6Only;
    QTest::newRow("10000") << QStringLiteral("10000") << Kind::Standard;
    QTest::newRow("abc") << QStringLiteral("abc") << Kind::Standard;
    QTest::newRow("empty") << QString() << Kind::Standard;
    QTest::newRow("hex is not a number") << QStringLiteral("0x200000") << Kind::Standard;
}

void TestServerCatalogue::kindOfId()
{
    QFETCH(QString, id);
    QFETCH(ServerCoreManager::ServerKind, kind);
    QCOMPARE(ServerCoreManager::kindOfId(id), kind);
}

void TestServerCatalogue::serverDomain_data()
{
    QTest::addColumn<qint64>("h");
    QTest::addColumn<QString>("domains");
    QTest::addColumn<QString>("usedDomain");
    QTest::addColumn<QString>("suf");
    QTest::addColumn<QString>("num");
    QTest::addColumn<QString>("host");
    const QString two = QStringLiteral("a.test;b.test");
    QTest::newRow("hash of abc, num 3") << qint64(756227931) << two << QString() << QStringLiteral("tw")
                                        << QStringLiteral("3") << QStringLiteral("tw01.b.test");
    QTest::newRow("num 10, offset 9") << qint64(19) << two << QString() << QStringLiteral("tw")
                                      << QStringLiteral("10") << QStringLiteral("tw10.b.test");
    QTest::newRow("three digits") << qint64(150) << two << QString() << QStringLiteral("tw")
                                  << QStringLiteral("200") << QStringLiteral("tw151.a.test");
    QTest::newRow("not a number") << qint64(5) << two << QString() << QStringLiteral("hk")
                                  << QStringLiteral("x") << QStringLiteral("hk01.b.test");
    QTest::newRow("host name kept") << qint64(5) << two << QString() << QStringLiteral("cdn.example.test")
                                    << QStringLiteral("7") << QStringLiteral("cdn.example.test");
    QTest::newRow("used domain wins") << qint64(4) << two << QStringLiteral("mine.test") << QStringLiteral("jp")
                                      << QStringLiteral("2") << QStringLiteral("jp01.mine.test");
    QTest::newRow("untrimmed item") << qint64(1) << QStringLiteral("a.test; b.test") << QString()
                                    << QStringLiteral("de") << QStringLiteral("1") << QStringLiteral("de01. b.test");
    QTest::newRow("zero instances") << qint64(5) << two << QString() << QStringLiteral("us") << QStringLiteral("0")
                                    << QStringLiteral("us01.b.test");
    QTest::newRow("empty domains fall back") << qint64(0) << QString() << QString() << QStringLiteral("us")
                                             << QStringLiteral("1") << QStringLiteral("us01.vantrel.net");
}

void TestServerCatalogue::serverDomain()
{
    QFETCH(qint64, h);
    QFETCH(QString, domains);
    QFETCH(QString, usedDomain);
    QFETCH(QString, suf);
    QFETCH(QString, num);
    QFETCH(QString, host);
    useNumber(h);
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), domains);
    if (!usedDomain.isEmpty())
        ServerCoreManager::setServerMainDomain(usedDomain);
    QCOMPARE(run(ServerCoreManager::getServerDomain(suf, num)), host);
}

void TestServerCatalogue::mainDomain()
{
    useNumber(756227931);
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral("a.test;b.test"));
    QCOMPARE(run(ServerCoreManager::getInitServerMainDomain()), QStringLiteral("b.test"));
    QCOMPARE(run(ServerCoreManager::getServerMainDomain()), QStringLiteral("b.test"));
    // Any stored value replaces the choice, even an empty one.
    QVERIFY(ServerCoreManager::setServerMainDomain(QString()));
    QCOMPARE(run(ServerCoreManager::getServerMainDomain()), QString());
    QCOMPARE(run(ServerCoreManager::getInitServerMainDomain()), QStringLiteral("b.test"));
}

void TestServerCatalogue::standardCatalogueDefaults()
{
    const QList<ServerEntry> all = ServerCoreManager::getAllServersList();
    QCOMPARE(all.size(), 26);
    QCOMPARE(ids(all).mid(0, 4), (QStringList{"16", "24", "1", "2"}));
    QCOMPARE(all.last().text("id"), QStringLiteral("26"));
    QVERIFY(all.last().text("suf").contains(QLatin1Char('.')));
    const ServerEntry first = all.first();
    QCOMPARE(first.keys(), (QStringList{"relayIndex", "id", "suf", "num", "nameen", "namecn", "vip", "notcp",
                                        "flag", "type", "kcptun", "shake", "port", "flagImg"}));
    QVERIFY(first.json()["relayIndex"].is_number_integer());
    QVERIFY(first.json()["port"].is_string());
    QCOMPARE(first.text("port"), QStringLiteral("8888"));
    QCOMPARE(first.text("flagImg"), QStringLiteral("tw"));
    QCOMPARE(ServerCoreManager::getStandardServers().size() + ServerCoreManager::getAdvancedServers().size()
                 + ServerCoreManager::getSuperServers().size(),
             26);
    QCOMPARE(ids(ServerCoreManager::getSuperServers()).first(), QStringLiteral("12"));
}

void TestServerCatalogue::standardCatalogueNamesAndFilters()
{
    AppSetting::setUserStringConfig(QStringLiteral("tavorosrvlists"),
                                    QStringLiteral("1,ab,1,One,一,0,1,1,4,0,0,443;"
                                                   "2,cd,1,Two,二,1 ,1,1,4,0,0,443,extra;"
                                                   "3,ef,1,Three,三,2,1,1,4,0,0,443"));
    QList<ServerEntry> all = ServerCoreManager::getAllServersList();
    QCOMPARE(ids(all), (QStringList{"1", "2", "3"}));
    QCOMPARE(all.first().text("namecn"), QStringLiteral("One"));
    // A trailing blank in "vip" belongs to no service level.
    QCOMPARE(ids(ServerCoreManager::getStandardServers()), QStringList{"1"});
    QCOMPARE(ids(ServerCoreManager::getAdvancedServers()), QStringList());
    QCOMPARE(ids(ServerCoreManager::getSuperServers()), QStringList{"3"});

    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("zh_CN"));
    all = ServerCoreManager::getAllServersList();
    QCOMPARE(all.first().text("namecn"), QStringLiteral("一"));
    QCOMPARE(all.first().text("nameen"), QStringLiteral("One"));
}

void TestServerCatalogue::badStandardCatalogue_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("garbage") << QStringLiteral("not a catalogue") << QStringList()
                             << QStringLiteral("holds no usable server record");
    QTest::newRow("empty") << QString() << QStringList() << QStringLiteral("holds no usable server record");
    QTest::newRow("short record") << QStringLiteral("1,ab,1,One,一,0,1,1,4,0,0;2,cd,1,Two,二,0,1,1,4,0,0,443")
                                  << QStringList{"2"} << QStringLiteral("fewer than 12 fields");
    QTest::newRow("zero instances") << QStringLiteral("1,ab,0,One,一,0,1,1,4,0,0,443;2,cd,x,Two,二,0,1,1,4,0,0,443")
                                    << QStringList{"2"} << QStringLiteral("instance count 0 is below 1");
}

void TestServerCatalogue::badStandardCatalogue()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, ids);
    QFETCH(QString, logLine);
    AppSetting::setUserStringConfig(QStringLiteral("tavorosrvlists"), setting);
    testing::LogCapture log;
    QCOMPARE(::ids(ServerCoreManager::getAllServersList()), ids);
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestServerCatalogue::relayAlternatives_data()
{
    QTest::addColumn<qint64>("h");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("namecn");

    const QString twoHosts = relayRecord("10001", "h1.test#h2.test", "10#20", "1", "u1#u2#u3", "3#4");
    QTest::newRow("two hosts, odd h") << qint64(7) << twoHosts << "h2.test" << "4" << "20" << "u2" << "Name";
    QTest::newRow("two hosts, even h") << qint64(8) << twoHosts << "h1.test" << "3" << "10" << "u1" << "Name";
    QTest::newRow("fewer alternatives take the first")
        << qint64(7) << relayRecord("10001", "h1#h2", "10", "1", "u1", "3#") << "h2" << "3" << "10" << "u1" << "Name";
    QTest::newRow("user picks without host alternatives")
        << qint64(7) << relayRecord("10001", "host", "10#20#30", "1", "a#b#c") << "host" << "6" << "20" << "b"
        << "Name";
    QTest::newRow("empty alternatives are skipped")
        << qint64(1) << relayRecord("10001", "#x##y#", "80", "1", "u") << "y" << "6" << "80" << "u" << "Name";
    QTest::newRow("only separators keep the field")
        << qint64(3) << relayRecord("10001", "host", "#", "#", "#", "#") << "host" << "#" << "80" << "#" << "Name";
    QTest::newRow("port offset") << qint64(12) << relayRecord("10001", "host", "10190", "5", "u") << "host" << "6"
                                 << "10192" << "u" << "Name_3";
    QTest::newRow("h 0: no offset") << qint64(0) << relayRecord("10001", "a#b", "10190", "5", "s-%s") << "a" << "6"
                                    << "10190" << "s-0" << "Name";
    QTest::newRow("session and count placeholders")
        << qint64(7) << relayRecord("10001", "host", "80", "3", "%s-%d-%s") << "host" << "6" << "81" << "7-3-7"
        << "Name_2";
    QTest::newRow("not numbers default") << qint64(7) << relayRecord("10001", "host", "x", "y", "%d") << "host"
                                         << "6" << "80" << "1" << "Name";
    QTest::newRow("IPv6 default shape") << qint64(4)
                                        << relayRecord("10001", "v6.test", "10190#10171", "5#4", "u", "13")
                                        << "v6.test" << "13" << "10194" << "u" << "Name_5";
}

void TestServerCatalogue::relayAlternatives()
{
    QFETCH(qint64, h);
    QFETCH(QString, record);
    QFETCH(QString, host);
    QFETCH(QString, index);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, namecn);
    useNumber(h);
    AppSetting::setUserStringConfig(QStringLiteral("ipv6OnlyServers"), record);
    const QList<ServerEntry> list = run(ServerCoreManager::getOnlyIPV6Servers());
    QCOMPARE(list.size(), 1);
    const ServerEntry &e = list.first();
    QCOMPARE(e.text("relayHost"), host);
    QCOMPARE(e.text("relayIndex"), index);
    QCOMPARE(e.text("relayPort"), port);
    QCOMPARE(e.text("relayUser"), user);
    QCOMPARE(e.text("namecn"), namecn);
}

void TestServerCatalogue::relayRotation()
{
    useNumber(4711);
    AppSetting::setUserBoolConfig(QStringLiteral("res_rotating_port"), true);
    AppSetting::setUserStringConfig(QStringLiteral("mobileServers"),
                                    relayRecord("15001", "host", "1000", "10", "-session-%s") + QLatin1Char(';')
                                        + relayRecord("15002", "host", "80", "1", "%d"));
    // Real random draws: the shapes hold whatever is drawn.
    for (int i = 0; i < 20; ++i) {
        const QList<ServerEntry> list = run(ServerCoreManager::getMobileServers());
        QCOMPARE(list.size(), 2);
        const QString user = list.at(0).text("relayUser");
        QVERIFY2(QRegularExpression(QStringLiteral("^-session-4711\\d{1,4}$")).match(user).hasMatch(),
                 qPrintable(user));
        const int port = list.at(0).text("relayPort").toInt();
        QVERIFY(port >= 1000 && port <= 1009);
        QVERIFY(list.at(0).text("namecn").endsWith(QStringLiteral("_%1").arg(port - 1000 + 1)));
        QVERIFY(QStringList({"0", "1"}).contains(list.at(1).text("relayUser")));
    }
    // With a fixed draw the exact values follow from it.
    RelayRecordBuilder::setRandomDrawForTesting([](qint64 highest) { return highest; });
    const QList<ServerEntry> list = run(ServerCoreManager::getMobileServers());
    QCOMPARE(list.at(0).text("relayUser"), QStringLiteral("-session-47119999"));
    QCOMPARE(list.at(0).text("relayPort"), QStringLiteral("1009"));
    QCOMPARE(list.at(1).text("relayUser"), QStringLiteral("1"));
}

void TestServerCatalogue::relayRecordKeysAndSort()
{
    useNumber(1);
    AppSetting::setUserStringConfig(
        QStringLiteral("staticResidentialServers"),
        QStringList{relayRecord("20001", "h", "80", "1", "u", "1", "2"), relayRecord("20002", "h", "80", "1", "u", "1", "x"),
                    relayRecord("20003", "h", "80", "1", "u", "1", "1"), relayRecord("20004", "h", "80", "1", "u", "1", "0")}
            .join(QLatin1Char(';')));
    const QList<ServerEntry> list = run(ServerCoreManager::getStaticResidentialServers());
    // Ascending by sort, equal sorts in catalogue order; a sort that is not a number is 0.
    QCOMPARE(ids(list), (QStringList{"20002", "20004", "20003", "20001"}));
    const ServerEntry &e = list.first();
    QCOMPARE(e.keys(), (QStringList{"id", "suf", "num", "nameen", "sort", "namecn", "vip", "notcp", "flag", "type",
                                    "kcptun", "shake", "port", "flagImg", "relayHost", "relayIndex", "relayPort",
                                    "relayUser", "relayPass"}));
    QVERIFY(e.json()["port"].is_number_integer());
    QCOMPARE(e.json()["port"].get<int>(), 443);
    QVERIFY(e.json()["relayPort"].is_string());
    // Sort 1 shows one name; other sorts show both.
    QCOMPARE(list.at(2).text("namecn"), QStringLiteral("Name"));
    QCOMPARE(e.text("namecn"), QStringLiteral("Name - 名字"));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("zh_TW"));
    QCOMPARE(run(ServerCoreManager::getStaticResidentialServers()).at(2).text("namecn"), QStringLiteral("名字"));
}

void TestServerCatalogue::unusableRelayRecords_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("zero instances") << relayRecord("10001", "h", "80", "1", "u").replace(",relay,1,", ",relay,0,")
                                    << QStringLiteral("instance count 0 is below 1");
    QTest::newRow("zero ports") << relayRecord("10001", "h", "80", "0", "u") << QStringLiteral("port count 0");
    QTest::newRow("count -1 with %d") << relayRecord("10001", "h", "80", "-1", "%d") << QStringLiteral("port count -1");
    QTest::newRow("picked count 0") << relayRecord("10001", "a#b", "80", "3#0", "u")
                                    << QStringLiteral("port count 0");
    QTest::newRow("port overflow") << relayRecord("10001", "h", "9223372036854775807", "5", "u")
                                   << QStringLiteral("overflows");
    QTest::newRow("largest count with %d") << relayRecord("10001", "h", "80", "9223372036854775807", "%d")
                                           << QStringLiteral("overflows");
    QTest::newRow("port past 65535 after the offset") << relayRecord("10001", "h", "65535", "2", "u")
                                                     << QStringLiteral("relay port 65536 is outside 1 to 65535");
    QTest::newRow("port 0") << relayRecord("10001", "h", "0", "1", "u") << QStringLiteral("relay port 0 is outside");
    QTest::newRow("host only separators") << relayRecord("10001", "##", "80", "1", "u")
                                          << QStringLiteral("relay host \"##\" is not a valid host name or address");
    QTest::newRow("host with a blank") << relayRecord("10001", "relay host.test", "80", "1", "u")
                                       << QStringLiteral("is not a valid host name or address");
    QTest::newRow("host label ends in a hyphen") << relayRecord("10001", "relay-.test", "80", "1", "u")
                                                 << QStringLiteral("is not a valid host name or address");
    QTest::newRow("empty host") << relayRecord("10001", "", "80", "1", "u")
                                << QStringLiteral("is not a valid host name or address");
    QTest::newRow("short record") << QStringLiteral("10001,relay,1,Name,名字,6,h,80,1,u,pw,us")
                                  << QStringLiteral("fewer than 13 fields");
}

void TestServerCatalogue::unusableRelayRecords()
{
    QFETCH(QString, record);
    QFETCH(QString, logLine);
    useNumber(3);
    AppSetting::setUserStringConfig(QStringLiteral("ipv6OnlyServers"),
                                    record + QLatin1Char(';') + relayRecord("10002", "h", "80", "2", "u"));
    testing::LogCapture log;
    QCOMPARE(ids(run(ServerCoreManager::getOnlyIPV6Servers())), QStringList{"10002"});
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestServerCatalogue::longRemoteValuesAreLoggedShortAndOnce()
{
    useNumber(3);
    const QString key = QStringLiteral("staticResidentialServers");
    const QString longHost = QString(200000, u'x') + QStringLiteral(" y");
    const QString longRecord = QString(200000, u'z');
    AppSetting::setUserStringConfig(key, relayRecord("20001", longHost, "80", "1", "u") + QLatin1Char(';') + longRecord
                                             + QLatin1Char(';') + relayRecord("20002", "h.test", "80", "1", "u"));
    testing::LogCapture log;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ids(run(ServerCoreManager::getStaticResidentialServers())), QStringList{"20002"});
    QStringList lines;
    for (const QString &line : log.lines()) {
        if (line.contains(key))
            lines.append(line);
    }
    QCOMPARE(lines.size(), 2);
    for (const QString &line : std::as_const(lines))
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
    QVERIFY(lines.at(0).contains(QStringLiteral("server 20001 skipped: relay host \"xxx")));
    QVERIFY(lines.at(0).contains(QStringLiteral("200002 characters")));
    QVERIFY2(lines.at(1).contains(QStringLiteral("fewer than 13 fields): zzz")), qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestServerCatalogue::relayDefaultsUseHostNames()
{
    useNumber(3);
    const QList<ServerEntry> v6 = run(ServerCoreManager::getOnlyIPV6Servers());
    const QList<ServerEntry> fixed = run(ServerCoreManager::getStaticResidentialServers());
    const QList<ServerEntry> dynamic = run(ServerCoreManager::getDynamicResidentialServers());
    QCOMPARE(v6.size(), 5);
    QCOMPARE(fixed.size(), 31);
    QCOMPARE(dynamic.size(), 11);
    QVERIFY(run(ServerCoreManager::getMobileServers()).isEmpty());
    QCOMPARE(ids(fixed).mid(0, 4), (QStringList{"21001", "20001", "21002", "20002"}));
    // Static users: h = 3 picks the fourth of 76..95.
    QCOMPARE(fixed.at(1).text("relayUser"), QStringLiteral("79"));
    QCOMPARE(dynamic.at(2).text("relayUser"), QStringLiteral("-rotation-0-country-HK-session-3"));
    for (const auto *list : {&v6, &fixed, &dynamic}) {
        for (const ServerEntry &e : *list) {
            const QString host = e.text("relayHost");
            QVERIFY2(QHostAddress(host).isNull() && host.contains(QLatin1Char('.')), qPrintable(host));
        }
    }
}

void TestServerCatalogue::widePortRangeIsJudgedPerUser_data()
{
    QTest::addColumn<qint64>("h");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("port");
    // Record 100010 spreads users over 200000 ports from 80: only some users get a real port.
    QTest::newRow("last usable port") << qint64(65455) << true << QStringLiteral("65535");
    QTest::newRow("first port past the range") << qint64(65456) << false << QString();
    QTest::newRow("wraps back into the range") << qint64(200000 + 5) << true << QStringLiteral("85");
}

// A record whose port is out of range for this user is dropped alone; the rest of the list
// stays.
void TestServerCatalogue::widePortRangeIsJudgedPerUser()
{
    QFETCH(qint64, h);
    QFETCH(bool, listed);
    QFETCH(QString, port);
    useNumber(h);
    testing::LogCapture log;
    const QList<ServerEntry> list = run(ServerCoreManager::getDynamicResidentialServers());
    QCOMPARE(list.size(), listed ? 11 : 10);
    QCOMPARE(ids(list).contains(QStringLiteral("100010")), listed);
    QVERIFY(ids(list).contains(QStringLiteral("100011")));
    if (listed) {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [](const ServerEntry &e) { return e.text("id") == QLatin1String("100010"); });
        QCOMPARE(it->text("relayPort"), port);
    } else {
        QVERIFY(log.contains(QStringLiteral("server 100010 skipped: relay port 65536 is outside 1 to 65535")));
    }
}

void TestServerCatalogue::serverById()
{
    useNumber(756227931);
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral("a.test;b.test"));
    AppSetting::setUserStringConfig(QStringLiteral("tavorosrvlists"),
                                    QStringLiteral("7,tw,3,One,一,0,1,1,4,0,0,443;8,us,2,Two,二,1,1,2,4,0,0,443"));

    auto e = run(ServerCoreManager::getServerById(QStringLiteral("8")));
    QVERIFY(e);
    QCOMPARE(e->text("id"), QStringLiteral("8"));
    QCOMPARE(e->keys().last(), QStringLiteral("domain"));
    QCOMPARE(e->text("domain"), QStringLiteral("us02.b.test"));

    // Unknown id of a kind: the kind's first record (the IPv6 list is sorted, 10001 first).
    e = run(ServerCoreManager::getServerById(QStringLiteral("14999")));
    QCOMPARE(e->text("id"), QStringLiteral("10001"));
    QCOMPARE(e->text("domain"), QStringLiteral("relay01.b.test"));
    e = run(ServerCoreManager::getServerById(QStringLiteral("abc")));
    QCOMPARE(e->text("id"), QStringLiteral("7"));
    QCOMPARE(e->text("domain"), QStringLiteral("tw01.b.test"));
    // An empty kind (mobile by default) falls back to the first standard record.
    e = run(ServerCoreManager::getServerById(QStringLiteral("15001")));
    QCOMPARE(e->text("id"), QStringLiteral("7"));

    AppSetting::setUserStringConfig(QStringLiteral("tavoroserver"), QStringLiteral("100003"));
    e = run(ServerCoreManager::getCurrentServer());
    QCOMPARE(e->text("id"), QStringLiteral("100003"));
    QCOMPARE(e->text("relayUser"), QStringLiteral("-rotation-0-country-HK-session-756227931"));
    QCOMPARE(run(ServerCoreManager::getServerDomainWithSrv(*e)), QStringLiteral("relay01.b.test"));
}

void TestServerCatalogue::serverByIdRelayInstanceCounts()
{
    // h = 5: 5 mod 4 = 1 gives instance 02, 5 mod 16 = 5 gives 06, 5 mod 1 gives 01.
    useNumber(5);
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral("d.test"));
    AppSetting::setUserStringConfig(QStringLiteral("relayServers"), QStringLiteral("4;6"));
    QCOMPARE(run(ServerCoreManager::getServerById(QStringLiteral("10001"))).value().text("domain"),
             QStringLiteral("relay01.d.test"));

    AppSetting::setUserStringConfig(QStringLiteral("relayServers"), QStringLiteral("4;16"));
    QSet<QString> seen;
    for (int i = 0; i < 60; ++i)
        seen.insert(run(ServerCoreManager::getServerById(QStringLiteral("10001"))).value().text("domain"));
    QCOMPARE(seen, (QSet<QString>{"relay02.d.test", "relay06.d.test"}));
    // Standard records keep their own count.
    QCOMPARE(run(ServerCoreManager::getServerById(QStringLiteral("1"))).value().text("domain"),
             QStringLiteral("tws1-02.d.test"));

    // Counts below 1 are never chosen.
    AppSetting::setUserStringConfig(QStringLiteral("relayServers"), QStringLiteral("0;4;-2"));
    testing::LogCapture log;
    for (int i = 0; i < 20; ++i)
        QCOMPARE(run(ServerCoreManager::getServerById(QStringLiteral("10001"))).value().text("domain"),
                 QStringLiteral("relay02.d.test"));
    QVERIFY(log.contains(QStringLiteral("is below 1 and is not used")));
}

void TestServerCatalogue::serverByIdWithoutAnyServer()
{
    useNumber(1);
    AppSetting::setUserStringConfig(QStringLiteral("tavorosrvlists"), QString());
    testing::LogCapture log;
    QVERIFY(!run(ServerCoreManager::getServerById(QStringLiteral("15001"))));
    QVERIFY(!run(ServerCoreManager::getServerById(QStringLiteral("3"))));
    QVERIFY(log.contains(QStringLiteral("No server record")));
}

void TestServerCatalogue::hostLists()
{
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral(" a.test ;;b.test;a.test"));
    // Without a translation controller the label is the key itself.
    const QString host = QStringLiteral("network_acceleration.accelerator_settings.server_host_item");
    const QList<QPair<QString, QString>> hosts = ServerCoreManager::getServerHostList();
    // Numbers count empty items; a repeated item keeps its place and takes the later label.
    QCOMPARE(hosts, (QList<QPair<QString, QString>>{{"a.test", host + " 4"}, {"b.test", host + " 3"}}));

    const QList<QPair<QString, QString>> apis = ServerCoreManager::getAuthAPIHostList();
    QCOMPARE(apis.size(), 6);
    QCOMPARE(apis.last().second, QStringLiteral("network_acceleration.accelerator_settings.auth_api_host_item 6"));
    for (const auto &api : apis)
        QVERIFY(api.first.startsWith(QLatin1String("https://")));
}

QTEST_GUILESS_MAIN(TestServerCatalogue)
#include "tst_server_catalogue.moc"
