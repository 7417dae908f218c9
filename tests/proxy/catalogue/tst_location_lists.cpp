// The residential location lists of both pools (cache, fallbacks, decoding, order) and the
// country-name table, against a loopback stand-in of the service host.
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_location_service.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/location_data_manager_dodezi.h"
#include "proxy/catalogue/location_data_manager_pelmar.h"
#include "proxy/catalogue/location_list_cache.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

Q_DECLARE_METATYPE(quillon::fakes::FakeHttpResponse)

namespace {

constexpr qint64 kNow = 1'800'000'000'000;
constexpr qint64 kHour = 3'600'000;

const QByteArray kPool1 = R"([{"name":"Germany","countryCode":"DE","cities":["Berlin","Munich"]},
{"name":"United States","countryCode":"US","cities":["New York"]},
{"name":"Hong Kong","countryCode":"HK"}])";

QString cachePath(const QString &name)
{
    return QDir(CommonUtil::getMydataDirectory()).filePath(name);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList codesOf(const QList<LocationDataDodezi> &list)
{
    QStringList out;
    for (const auto &l : list)
        out << l.countryCode;
    return out;
}

QStringList describe(const QList<LocationDataPelmar> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << QStringLiteral("%1:%2:%3").arg(c.code, c.name).arg(c.count);
    return out;
}

LocationDataDodezi location(const QString &code, const QString &name)
{
    return {name, code, {}};
}

QJsonObject countries(std::initializer_list<std::pair<const char *, int>> entries)
{
    QJsonObject o;
    for (const auto &[code, count] : entries)
        o.insert(QString::fromLatin1(code), count);
    return o;
}

} // namespace

class TestLocationLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void countryNames_data();
    void countryNames();
    void countryTableIsComplete();
    void allCodesInDisplayOrder();

    void locationJson();

    void pool1CacheAge_data();
    void pool1CacheAge();
    void pool1FirstRunWithoutNetwork();
    void pool1StaleCacheWhenDownloadFails_data();
    void pool1StaleCacheWhenDownloadFails();
    void pool1ZeroTimestampDownloadsAgain();
    void pool1BrokenAnswerIsNotCached();
    void pool1Order_data();
    void pool1Order();
    void pool1CitiesByExactCode();

    void pool2OrderAndNames();
    void pool2CacheIsPerPlanAndFresh();
    void pool2FailedRequestIgnoresStaleCache();
    void pool2RequestHasATimeLimit();
    void pool2BadAnswers_data();
    void pool2BadAnswers();
    void pool2EmptyAnswers_data();
    void pool2EmptyAnswers();

private:
    QTemporaryDir m_home;
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeLocationService> m_service;
    qint64 m_now = kNow;
};

void TestLocationLists::initTestCase()
{
    // A private application-support folder: parallel runs never share cache files.
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("share")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

void TestLocationLists::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QFile::remove(cachePath(LocationDataManagerDodezi::kCacheFileName));
    QFile::remove(cachePath(LocationDataManagerPelmar::kCacheFileName));
    m_service = std::make_unique<FakeLocationService>();
    QVERIFY(m_service->listen());
    AppSetting::setUserStringConfig(LocationListCache::kBaseUrlSetting, m_service->base());
    m_now = kNow;
    LocationListCache::setClock([this] { return m_now; });
}

void TestLocationLists::cleanup()
{
    LocationListCache::setClock({});
    LocationListCache::setRequestTimeoutForTesting(std::chrono::milliseconds{0});
    m_service.reset();
    QFile::remove(cachePath(LocationDataManagerDodezi::kCacheFileName));
    QFile::remove(cachePath(LocationDataManagerPelmar::kCacheFileName));
    m_settings.reset();
}

void TestLocationLists::countryNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::newRow("hk zh_CN") << "hk" << "zh_CN" << QStringLiteral("中国香港");
    QTest::newRow("hk en") << "hk" << "en" << "Hong Kong of China";
    QTest::newRow("unknown kept as given") << "zz" << "en" << "zz";
    QTest::newRow("unknown in Chinese") << "zz" << "zh" << "zz";
    QTest::newRow("language lower-cased") << "KR" << "ZH-Hans" << QStringLiteral("韩国");
    QTest::newRow("cn") << "tw" << "cn" << QStringLiteral("中国台湾");
    QTest::newRow("other language is English") << "mo" << "de" << "Macau of China";
    QTest::newRow("kosovo") << "XK" << "zh" << QStringLiteral("科索沃");
    QTest::newRow("congo brazzaville") << "CG" << "zh" << QStringLiteral("刚果(布)");
    QTest::newRow("congo kinshasa") << "CD" << "en" << "Democratic Republic of the Congo";
    QTest::newRow("from iso-codes") << "JP" << "en" << "Japan";
    QTest::newRow("iso-codes translation") << "DE" << "zh" << QStringLiteral("德国");
}

void TestLocationLists::countryNames()
{
    QFETCH(QString, code);
    QFETCH(QString, language);
    QFETCH(QString, name);
    QCOMPARE(CountryUtil::getCountryName(code, language), name);
}

void TestLocationLists::countryTableIsComplete()
{
    const QStringList codes = CountryUtil::allCodes();
    QCOMPARE(codes.size(), 227);
    QCOMPARE(codes.first(), QStringLiteral("US"));
    QCOMPARE(codes.last(), QStringLiteral("XK"));
    for (const QString &code : codes) {
        QVERIFY2(CountryUtil::getCountryName(code, QStringLiteral("en")) != code, qPrintable(code));
        const QString chinese = CountryUtil::getCountryName(code, QStringLiteral("zh"));
        QVERIFY2(chinese != code, qPrintable(code));
        // Every Chinese name has its transcription: lower-case syllables (and the name's
        // own punctuation), never the name itself.
        const QString pinyin = CountryUtil::pinyinOf(chinese);
        QVERIFY2(!pinyin.isEmpty() && pinyin != chinese, qPrintable(code + QLatin1Char(' ') + pinyin));
        QVERIFY2(!pinyin.endsWith(QLatin1Char(' ')), qPrintable(pinyin));
    }
    QCOMPARE(CountryUtil::pinyinOf(QStringLiteral("中国香港")), QStringLiteral("zhong guo xiang gang"));
    QCOMPARE(CountryUtil::pinyinOf(QStringLiteral("刚果(布)")), QStringLiteral("gang guo ( bu )"));
    // Readings that depend on the word, and ü written as v.
    QCOMPARE(CountryUtil::pinyinOf(CountryUtil::getCountryName(QStringLiteral("BR"), QStringLiteral("zh"))),
             QStringLiteral("ba xi"));
    QCOMPARE(CountryUtil::pinyinOf(QStringLiteral("Spain")), QStringLiteral("Spain"));
}

void TestLocationLists::allCodesInDisplayOrder()
{
    const QStringList english = CountryUtil::getSortedCountryCodes(QStringLiteral("en"));
    const QStringList chinese = CountryUtil::getSortedCountryCodes(QStringLiteral("zh_CN"));
    QCOMPARE(english.size(), 227);
    QCOMPARE(chinese.size(), 227);
    // No priority group: plain name order, compared by UTF-16 code units.
    QCOMPARE(english.first(), QStringLiteral("AF"));
    QCOMPARE(english.last(), QStringLiteral("AX")); // "Å" after every ASCII letter
    QCOMPARE(chinese.first(), QStringLiteral("AL")); // a er ba ni ya
    for (int i = 1; i < english.size(); ++i) {
        QVERIFY(CountryUtil::getCountryName(english[i - 1], QStringLiteral("en"))
                < CountryUtil::getCountryName(english[i], QStringLiteral("en")));
        const auto key = [](const QString &code) {
            return CountryUtil::pinyinOf(CountryUtil::getCountryName(code, QStringLiteral("zh")));
        };
        QVERIFY2(key(chinese[i - 1]) <= key(chinese[i]), qPrintable(chinese[i - 1] + QLatin1Char(' ') + chinese[i]));
    }
}

void TestLocationLists::locationJson()
{
    const QList<LocationDataDodezi> parsed = LocationDataManagerDodezi::parse(QStringLiteral(
        R"([{"name":"A","countryCode":"AA","cities":null},{"name":"B","countryCode":"BB"},
            {"name":"C","countryCode":"CC","cities":["x",7,true]}])")).value();
    QCOMPARE(parsed.size(), 3);
    QVERIFY(parsed[0].cities.isEmpty());
    QVERIFY(parsed[1].cities.isEmpty());
    QCOMPARE(parsed[2].cities, (QStringList{"x", "7", "true"}));
    QCOMPARE(LocationDataDodezi::fromJson(parsed[2].toJson()), parsed[2]);
    // A code that is not a text, an entry that is not an object, or not a list at all.
    QVERIFY(!LocationDataManagerDodezi::parse(QStringLiteral(R"([{"name":"A","countryCode":1}])")));
    QVERIFY(!LocationDataManagerDodezi::parse(QStringLiteral(R"([3])")));
    QVERIFY(!LocationDataManagerDodezi::parse(QStringLiteral(R"({"name":"A"})")));
    QCOMPARE((LocationDataPelmar{"US", "United States", 12}).toString(),
             QStringLiteral("LocationDataPelmar(code: US, name: United States, count: 12)"));
}

void TestLocationLists::pool1CacheAge_data()
{
    QTest::addColumn<double>("hours");
    QTest::addColumn<bool>("downloads");
    QTest::newRow("23.9 h: cache") << 23.9 << false;
    QTest::newRow("24.0 h: download") << 24.0 << true;
}

void TestLocationLists::pool1CacheAge()
{
    QFETCH(double, hours);
    QFETCH(bool, downloads);
    writeFile(cachePath(LocationDataManagerDodezi::kCacheFileName),
              R"([{"name":"Japan","countryCode":"JP","cities":["Tokyo"]}])");
    AppSetting::setUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, kNow - qint64(hours * kHour));
    m_service->setPool1Body(kPool1);

    testing::LogCapture log;
    const auto list = testing::await(LocationDataManagerDodezi::loadLocations());
    QVERIFY(log.contains(QStringLiteral("距离上次更新: %1 小时, 需要更新: %2")
                             .arg(QString::number(hours, 'f', 1), downloads ? "true" : "false")));
    QCOMPARE(m_service->pool1Hits(), downloads ? 1 : 0);
    QCOMPARE(codesOf(list), downloads ? (QStringList{"DE", "US", "HK"}) : (QStringList{"JP"}));
    if (downloads) {
        QCOMPARE(readFile(cachePath(LocationDataManagerDodezi::kCacheFileName)), kPool1);
        QCOMPARE(AppSetting::getUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, 0), kNow);
    }
}

void TestLocationLists::pool1FirstRunWithoutNetwork()
{
    // Nothing listens at the base address.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    AppSetting::setUserStringConfig(LocationListCache::kBaseUrlSetting, QStringLiteral("http://127.0.0.1:%1").arg(port));

    testing::LogCapture log;
    QVERIFY(testing::await(LocationDataManagerDodezi::loadLocations()).isEmpty());
    const QStringList lines = log.lines();
    const auto at = [&](const QString &text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(text))
                return i;
        return -1;
    };
    const int need = at(QStringLiteral("需要更新位置数据，开始下载..."));
    const int failed = at(QStringLiteral("下载位置数据失败: "));
    const int fallback = at(QStringLiteral("下载失败，尝试使用本地缓存数据"));
    const int none = at(QStringLiteral("无法加载位置数据"));
    QVERIFY2(need >= 0 && need < failed && failed < fallback && fallback < none, qPrintable(lines.join('\n')));
    QVERIFY(!QFile::exists(cachePath(LocationDataManagerDodezi::kCacheFileName)));
}

void TestLocationLists::pool1StaleCacheWhenDownloadFails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("status 503") << 503 << 0;
    QTest::newRow("time limit") << 200 << 3000;
}

void TestLocationLists::pool1StaleCacheWhenDownloadFails()
{
    QFETCH(int, status);
    QFETCH(int, delayMs);
    const QByteArray stale = R"([{"name":"Japan","countryCode":"JP","cities":["Tokyo"]}])";
    writeFile(cachePath(LocationDataManagerDodezi::kCacheFileName), stale);
    AppSetting::setUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, kNow - 48 * kHour);
    FakeHttpResponse reply = FakeHttpResponse::json(kPool1, status);
    reply.delayMs = delayMs;
    m_service->setPool1Reply(reply);
    LocationListCache::setRequestTimeoutForTesting(std::chrono::milliseconds{300});

    testing::LogCapture log;
    const auto list = testing::await(LocationDataManagerDodezi::loadLocations());
    QCOMPARE(codesOf(list), QStringList{"JP"});
    QCOMPARE(list.first().cities, QStringList{"Tokyo"});
    QVERIFY(log.contains(status == 200 ? QStringLiteral("下载位置数据失败: ") : QStringLiteral("下载失败，状态码: 503")));
    // The old copy and its time stay as they were.
    QCOMPARE(readFile(cachePath(LocationDataManagerDodezi::kCacheFileName)), stale);
    QCOMPARE(AppSetting::getUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, 0), kNow - 48 * kHour);
}

void TestLocationLists::pool1ZeroTimestampDownloadsAgain()
{
    writeFile(cachePath(LocationDataManagerDodezi::kCacheFileName), R"([{"name":"Japan","countryCode":"JP"}])");
    m_service->setPool1Body(kPool1);
    QCOMPARE(codesOf(testing::await(LocationDataManagerDodezi::loadLocations())), (QStringList{"DE", "US", "HK"}));
    QCOMPARE(m_service->pool1Hits(), 1);
    // Now fresh: the next call reads the file.
    m_now += 23 * kHour;
    QCOMPARE(testing::await(LocationDataManagerDodezi::loadLocations()).size(), 3);
    QCOMPARE(m_service->pool1Hits(), 1);
}

void TestLocationLists::pool1BrokenAnswerIsNotCached()
{
    // A 200 whose body is not a list of locations must not replace a good copy, nor stamp
    // the cache as fresh for the next 24 hours.
    const QByteArray good = R"([{"name":"Japan","countryCode":"JP"}])";
    writeFile(cachePath(LocationDataManagerDodezi::kCacheFileName), good);
    AppSetting::setUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, kNow - 30 * kHour);
    m_service->setPool1Reply(FakeHttpResponse::text("<html>maintenance</html>"));

    QCOMPARE(codesOf(testing::await(LocationDataManagerDodezi::loadLocations())), QStringList{"JP"});
    QCOMPARE(readFile(cachePath(LocationDataManagerDodezi::kCacheFileName)), good);
    QCOMPARE(AppSetting::getUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, 0), kNow - 30 * kHour);
    // Still stale: the next call asks again.
    m_service->setPool1Body(kPool1);
    QCOMPARE(testing::await(LocationDataManagerDodezi::loadLocations()).size(), 3);
    QCOMPARE(m_service->pool1Hits(), 2);

    // Without any copy a broken answer gives an empty list and leaves no file.
    QFile::remove(cachePath(LocationDataManagerDodezi::kCacheFileName));
    AppSetting::setUserIntConfig(LocationDataManagerDodezi::kTimestampSetting, 0);
    m_service->setPool1Body(R"({"countries":[]})");
    QVERIFY(testing::await(LocationDataManagerDodezi::loadLocations()).isEmpty());
    QVERIFY(!QFile::exists(cachePath(LocationDataManagerDodezi::kCacheFileName)));
}

void TestLocationLists::pool1Order_data()
{
    QTest::addColumn<QList<LocationDataDodezi>>("locations");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("codes");
    const QList<LocationDataDodezi> priority{location("DE", "Germany"), location("US", "United States"),
                                             location("HK", "Hong Kong")};
    QTest::newRow("priority order") << priority << "en" << QStringList{"HK", "US", "DE"};
    QTest::newRow("priority first") << QList{location("AT", "Austria"), location("SA", "Saudi Arabia")} << "en"
                                    << QStringList{"SA", "AT"};
    QTest::newRow("names for en") << QList{location("BE", "Belgium"), location("AT", "Austria")} << "en"
                                  << QStringList{"AT", "BE"};
    // Egypt before Ireland by name; 爱尔兰 (ai er lan) before 埃及 (ai ji) by pinyin.
    const QList<LocationDataDodezi> two{location("EG", "Egypt"), location("IE", "Ireland")};
    QTest::newRow("names for en, swapped by pinyin") << two << "en" << QStringList{"EG", "IE"};
    QTest::newRow("pinyin for zh") << two << "zh" << QStringList{"IE", "EG"};
    QTest::newRow("pinyin for cn") << two << "cn" << QStringList{"IE", "EG"};
    // The managers test the language as given.
    QTest::newRow("upper-case ZH is not Chinese") << two << "ZH" << QStringList{"EG", "IE"};
    // The provider's name is what counts outside Chinese, not the table's.
    QTest::newRow("provider names") << QList{location("BE", "Zeeland"), location("AT", "Österreich")} << "en"
                                    << QStringList{"BE", "AT"};
}

void TestLocationLists::pool1Order()
{
    QFETCH(QList<LocationDataDodezi>, locations);
    QFETCH(QString, language);
    QFETCH(QStringList, codes);
    QCOMPARE(LocationDataManagerDodezi::getSortedCountryCodes(locations, language), codes);
}

void TestLocationLists::pool1CitiesByExactCode()
{
    const QList<LocationDataDodezi> list{{"United States", "US", {"New York", "Dallas"}}, {"Japan", "JP", {}}};
    QCOMPARE(LocationDataManagerDodezi::getCitiesByCountryCode(list, QStringLiteral("US")),
             (QStringList{"New York", "Dallas"}));
    QVERIFY(LocationDataManagerDodezi::getCitiesByCountryCode(list, QStringLiteral("us")).isEmpty());
    QVERIFY(LocationDataManagerDodezi::getCitiesByCountryCode(list, QStringLiteral("FR")).isEmpty());
}

void TestLocationLists::pool2OrderAndNames()
{
    m_service->setPlanCountries(QStringLiteral("plan-a"), countries({{"US", 12}, {"AT", 3}, {"CN", 5}, {"IE", 1}, {"EG", 2}}));
    QCOMPARE(describe(testing::await(LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QStringLiteral("plan-a")))),
             (QStringList{"CN:China:5", "US:United States:12", "AT:Austria:3", "EG:Egypt:2", "IE:Ireland:1"}));
    QCOMPARE(m_service->lastPlan(), QStringLiteral("plan-a"));
    // The cache holds the countries object, compact.
    const QJsonObject cached = QJsonDocument::fromJson(readFile(cachePath(LocationDataManagerPelmar::kCacheFileName))).object();
    QCOMPARE(cached, countries({{"US", 12}, {"AT", 3}, {"CN", 5}, {"IE", 1}, {"EG", 2}}));
    QCOMPARE(AppSetting::getUserIntConfig(LocationDataManagerPelmar::kTimestampSetting, 0), kNow);

    // From the cache, in Chinese: names in Chinese, the others by pinyin (ai er lan, ai ji, ao di li).
    QCOMPARE(describe(testing::await(LocationDataManagerPelmar::getProxyCountries(QStringLiteral("zh"), QStringLiteral("plan-a")))),
             (QStringList{QStringLiteral("CN:中国:5"), QStringLiteral("US:美国:12"), QStringLiteral("IE:爱尔兰:1"),
                          QStringLiteral("EG:埃及:2"), QStringLiteral("AT:奥地利:3")}));
    QCOMPARE(m_service->pool2Hits(), 1);
}

void TestLocationLists::pool2CacheIsPerPlanAndFresh()
{
    m_service->setPlanCountries(QStringLiteral("plan-a"), countries({{"US", 12}}));
    m_service->setPlanCountries(QStringLiteral("plan-b"), countries({{"JP", 4}}));
    const auto ask = [](const char *plan) {
        return describe(testing::await(LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QString::fromLatin1(plan))));
    };
    QCOMPARE(ask("plan-a"), QStringList{"US:United States:12"});
    m_now += 23 * kHour;
    QCOMPARE(ask("plan-a"), QStringList{"US:United States:12"});
    QCOMPARE(m_service->pool2Hits(), 1);
    // Another plan's countries are never served from this plan's copy.
    QCOMPARE(ask("plan-b"), QStringList{"JP:Japan:4"});
    QCOMPARE(m_service->pool2Hits(), 2);
    QCOMPARE(m_service->lastPlan(), QStringLiteral("plan-b"));
    // 24 hours after the last write the same plan is fetched again.
    m_now += 24 * kHour;
    QCOMPARE(ask("plan-b"), QStringList{"JP:Japan:4"});
    QCOMPARE(m_service->pool2Hits(), 3);
}

void TestLocationLists::pool2FailedRequestIgnoresStaleCache()
{
    writeFile(cachePath(LocationDataManagerPelmar::kCacheFileName), R"({"US":12})");
    AppSetting::setUserIntConfig(LocationDataManagerPelmar::kTimestampSetting, kNow - 25 * kHour);
    AppSetting::setUserStringConfig(LocationDataManagerPelmar::kPlanSetting, QStringLiteral("plan-a"));
    m_service->setPool2Reply(FakeHttpResponse::json(R"({"error":"down"})", 502));
    const auto error = testing::awaitFailure<LocationListError>(
        LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QStringLiteral("plan-a")));
    QVERIFY(error);
    QVERIFY2(error->message().startsWith(QStringLiteral("获取代理国家列表失败: ")), qPrintable(error->message()));
    QCOMPARE(readFile(cachePath(LocationDataManagerPelmar::kCacheFileName)), QByteArray(R"({"US":12})"));
}

void TestLocationLists::pool2RequestHasATimeLimit()
{
    // A list service that never answers must not leave the allocation dialog loading.
    FakeHttpResponse reply = FakeHttpResponse::json(R"({"countries":{"US":1}})");
    reply.delayMs = 3000;
    m_service->setPool2Reply(reply);
    LocationListCache::setRequestTimeoutForTesting(std::chrono::milliseconds{300});
    const auto error = testing::awaitFailure<LocationListError>(
        LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QStringLiteral("plan-a")));
    QVERIFY(error);
    QVERIFY2(error->message().startsWith(QStringLiteral("获取代理国家列表失败: ")), qPrintable(error->message()));
}

void TestLocationLists::pool2BadAnswers_data()
{
    QTest::addColumn<FakeHttpResponse>("reply");
    QTest::newRow("body not an object") << FakeHttpResponse::json(R"([1,2])");
    QTest::newRow("body not JSON") << FakeHttpResponse::text("countries: US");
    QTest::newRow("countries not an object") << FakeHttpResponse::json(R"({"countries":["US"]})");
    QTest::newRow("count not an integer") << FakeHttpResponse::json(R"({"countries":{"US":"12"}})");
    QTest::newRow("count a fraction") << FakeHttpResponse::json(R"({"countries":{"US":1.5}})");
}

void TestLocationLists::pool2BadAnswers()
{
    QFETCH(FakeHttpResponse, reply);
    m_service->setPool2Reply(reply);
    const auto error = testing::awaitFailure<LocationListError>(
        LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QStringLiteral("plan-a")));
    QVERIFY(error);
    QVERIFY2(error->message().startsWith(QStringLiteral("解析代理国家数据失败: ")), qPrintable(error->message()));
    QVERIFY(!QFile::exists(cachePath(LocationDataManagerPelmar::kCacheFileName)));
    QCOMPARE(AppSetting::getUserIntConfig(LocationDataManagerPelmar::kTimestampSetting, 0), 0);
}

void TestLocationLists::pool2EmptyAnswers_data()
{
    QTest::addColumn<FakeHttpResponse>("reply");
    QTest::newRow("countries missing") << FakeHttpResponse::json(R"({"plan":"a"})");
    QTest::newRow("countries null") << FakeHttpResponse::json(R"({"countries":null})");
    QTest::newRow("status 204") << FakeHttpResponse::json("", 204);
    QTest::newRow("status 201") << FakeHttpResponse::json(R"({"countries":{"US":1}})", 201);
}

void TestLocationLists::pool2EmptyAnswers()
{
    QFETCH(FakeHttpResponse, reply);
    m_service->setPool2Reply(reply);
    QVERIFY(testing::await(LocationDataManagerPelmar::getProxyCountries(QStringLiteral("en"), QStringLiteral("p"))).isEmpty());
    QVERIFY(!QFile::exists(cachePath(LocationDataManagerPelmar::kCacheFileName)));
}

QTEST_GUILESS_MAIN(TestLocationLists)
#include "tst_location_lists.moc"
