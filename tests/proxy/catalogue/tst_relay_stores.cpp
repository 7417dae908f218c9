#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/kivora_manager.h"
#include "proxy/catalogue/relay_record_builder.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/catalogue/user_number.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace quillon;

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/data");
}

QString residentialPath()
{
    return dataDir() + QStringLiteral("/dynamic_residential_servers.json");
}

QString relayPath()
{
    return dataDir() + QStringLiteral("/kivora_servers.json");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(dataDir());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

DynamicResidentialManager::NewEntry allocation(const QString &code, const QString &name = QStringLiteral("Name"))
{
    return {code, QStringLiteral("Country ") + code, name, QStringLiteral("pool.test"), QStringLiteral("6"),
            QStringLiteral("-country-") + code + QStringLiteral("-session-%s")};
}

KivoraManager::RelayFields relay(const QString &parent, const QString &pass = QStringLiteral("s3cret!"))
{
    return {QStringLiteral("My relay"), parent, QStringLiteral("socks.test"), pass, QStringLiteral("1080"),
            QStringLiteral("me")};
}

QStringList ids(const QList<ServerEntry> &list)
{
    QStringList out;
    for (const ServerEntry &e : list)
        out.append(e.text(QStringLiteral("id")));
    return out;
}

// A stored residential entry with every value given.
QByteArray residentialJson(const QString &id, const QString &host, const QString &port, const QString &count,
                           const QString &user, const QString &sort = QStringLiteral("0"))
{
    nlohmann::ordered_json e = {
        {"id", id.toStdString()},         {"suf", "relay"},      {"num", "1"},
        {"noteName", "Note"},             {"displayName", "Shown"}, {"relayIndex", "6#7#8"},
        {"relayHost", host.toStdString()}, {"relayPort", port.toStdString()},
        {"relayPortCount", count.toStdString()}, {"relayUser", user.toStdString()},
        {"relayPass", "US"},              {"flag", "US"},       {"sort", sort.toStdString()},
    };
    return QByteArray::fromStdString(e.dump());
}

QByteArray jsonList(const QList<QByteArray> &items)
{
    return '[' + items.toVector().toList().join(',') + ']';
}

} // namespace

class TestRelayStores : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void residentialFirstAdd();
    void residentialReadsBadFilesAsEmpty_data();
    void residentialReadsBadFilesAsEmpty();
    void residentialIds();
    void residentialNames();
    void residentialDeletes();
    void residentialExpansion();
    void residentialExpansionAtZero();
    void residentialExpansionSkipsUnusableEntries();
    void residentialOrderAndCatalogue();
    void residentialAlternatives_data();
    void residentialAlternatives();
    void writeFailureReachesCaller();

    void relayAddAndPassword();
    void relayUpdate();
    void relayDelete();
    void parentServers();
    void relayCatalogue();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestRelayStores::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestRelayStores::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(dataDir()).removeRecursively();
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    UserNumber::setAccountWait(std::chrono::milliseconds(1), std::chrono::milliseconds(200));
}

void TestRelayStores::cleanup()
{
    UserNumber::setAccountWait(UserNumber::kDefaultPollInterval, UserNumber::kDefaultWaitBound);
    QDir(dataDir()).removeRecursively();
    m_settings.reset();
}

void TestRelayStores::residentialFirstAdd()
{
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());
    QVERIFY(run(DynamicResidentialManager::getAllForHash()).isEmpty());

    AppSetting::setUserStringConfig(QStringLiteral("dynamicResidentialPrefix"), QStringLiteral("rp"));
    const ResidentialEntry e = DynamicResidentialManager::add(allocation(QStringLiteral("US")));
    QCOMPARE(e.text("id"), QStringLiteral("101000"));
    const QByteArray bytes = readFile(residentialPath());
    QVERIFY(!bytes.contains('\n') && !bytes.contains(": "));
    const auto json = nlohmann::ordered_json::parse(bytes.toStdString());
    QCOMPARE(json.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(json[0].dump()),
             QByteArray(R"({"id":"101000","suf":"rp","num":"1","noteName":"Name","displayName":"Name",)"
                        R"("relayIndex":"6","relayHost":"pool.test","relayPort":"80","relayPortCount":"1",)"
                        R"("relayUser":"-country-US-session-%s","relayPass":"US","flag":"US","sort":"0"})"));
    QCOMPARE(AppSetting::getUserStringConfig(DynamicResidentialManager::kMirrorKey, QString()),
             QStringLiteral("101000,rp,1,Name,Name,6,pool.test,80,1,-country-US-session-%s,US,US,0"));
    QCOMPARE(DynamicResidentialManager::getById(QStringLiteral("101000")).value(), e);
    QVERIFY(!DynamicResidentialManager::getById(QStringLiteral("5")));
}

void TestRelayStores::residentialReadsBadFilesAsEmpty_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("malformed") << QByteArray("[{\"id\":\"101000\",");
    QTest::newRow("object") << QByteArray("{\"id\":\"1\"}");
    QTest::newRow("not UTF-8") << QByteArray("[\"\xff\xfe\"]");
}

void TestRelayStores::residentialReadsBadFilesAsEmpty()
{
    QFETCH(QByteArray, content);
    writeFile(residentialPath(), content);
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());
    QVERIFY(run(DynamicResidentialManager::getAllForHash()).isEmpty());
    DynamicResidentialManager::add(allocation(QStringLiteral("JP")));
    QCOMPARE(ids(DynamicResidentialManager::getAll()), QStringList{"101000"});
}

void TestRelayStores::residentialIds()
{
    writeFile(residentialPath(), R"([{"id":"99"}])");
    QCOMPARE(DynamicResidentialManager::add(allocation(QStringLiteral("US"))).text("id"), QStringLiteral("101000"));
    DynamicResidentialManager::add(allocation(QStringLiteral("US")));
    DynamicResidentialManager::add(allocation(QStringLiteral("US")));
    DynamicResidentialManager::deleteById(QStringLiteral("101001"));
    DynamicResidentialManager::deleteById(QStringLiteral("101002"));
    // The largest id was deleted: the next one is one more than the largest left.
    QCOMPARE(DynamicResidentialManager::add(allocation(QStringLiteral("US"))).text("id"), QStringLiteral("101001"));

    writeFile(residentialPath(), R"([{"id":"200000"},{"id":"abc"},{"suf":"x"},{"id":"150000"}])");
    QCOMPARE(DynamicResidentialManager::add(allocation(QStringLiteral("US"))).text("id"), QStringLiteral("200001"));
}

void TestRelayStores::residentialNames()
{
    const ResidentialEntry blank = DynamicResidentialManager::add(allocation(QStringLiteral("DE"), QStringLiteral("   ")));
    QCOMPARE(blank.text("noteName"), QStringLiteral("Country DE"));
    QCOMPARE(blank.text("displayName"), QStringLiteral("Country DE"));
    const ResidentialEntry named = DynamicResidentialManager::add(allocation(QStringLiteral("DE"), QStringLiteral(" Mine ")));
    QCOMPARE(named.text("noteName"), QStringLiteral(" Mine "));
}

void TestRelayStores::residentialDeletes()
{
    writeFile(residentialPath(),
              R"([{"id":"101000","flag":"US"},{"id":"101001","flag":"USA"},{"id":"101002"},)"
              R"({"id":"101003","flag":"GB"},{"id":"101004","flag":"us"}])");
    DynamicResidentialManager::deleteByCountry(QStringLiteral("US"));
    QCOMPARE(ids(DynamicResidentialManager::getAll()), (QStringList{"101002", "101003", "101004"}));

    const QByteArray before = readFile(residentialPath());
    AppSetting::setUserStringConfig(DynamicResidentialManager::kMirrorKey, QStringLiteral("stale"));
    DynamicResidentialManager::deleteById(QStringLiteral("999"));
    QCOMPARE(readFile(residentialPath()), before);
    // The mirror is rewritten from the file even when nothing was removed.
    QCOMPARE(AppSetting::getUserStringConfig(DynamicResidentialManager::kMirrorKey, QString()),
             QStringLiteral("101002,,,,,,,,,,,,;101003,,,,,,,,,,,GB,;101004,,,,,,,,,,,us,"));
}

void TestRelayStores::residentialExpansion()
{
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 42);
    const qint64 h = UserNumber::mix(42);
    writeFile(residentialPath(), jsonList({residentialJson("101000", "a.test#b.test#c.test", "80#81", "5", "%s")}));
    const QList<ServerEntry> list = run(DynamicResidentialManager::getAllForHash());
    QCOMPARE(list.size(), 1);
    const ServerEntry &e = list.first();
    const qint64 k = h % 3;
    const qint64 offset = h % 5;
    QCOMPARE(e.text("relayHost"), QStringList({"a.test", "b.test", "c.test"}).at(k));
    QCOMPARE(e.text("relayIndex"), QStringList({"6", "7", "8"}).at(k));
    QCOMPARE(e.text("relayPort"), QString::number((k == 0 ? 80 : 81) + offset));
    QCOMPARE(e.text("relayUser"), QString::number(h));
    QCOMPARE(e.text("namecn"), QStringLiteral("Note - Shown_%1").arg(offset + 1));
    QCOMPARE(e.text("flagImg"), QStringLiteral("US"));
    QCOMPARE(e.keys().first(), QStringLiteral("id"));
    QCOMPARE(e.keys().last(), QStringLiteral("relayPass"));

    // Signed in, the account's hash is mixed.
    AuthService::instance().setUserIdForTesting(QStringLiteral("abc"));
    QCOMPARE(run(DynamicResidentialManager::getAllForHash()).first().text("relayUser"),
             QStringLiteral("5093231654833298081"));
}

void TestRelayStores::residentialExpansionAtZero()
{
    // A stored first-use time of 0 mixes to 0: first pieces, no port offset.
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 0);
    writeFile(residentialPath(), jsonList({residentialJson("101000", "a#b", "80", "5", "x-%s-%d")}));
    const ServerEntry e = run(DynamicResidentialManager::getAllForHash()).value(0);
    QCOMPARE(e.text("relayHost"), QStringLiteral("a"));
    QCOMPARE(e.text("relayPort"), QStringLiteral("80"));
    QCOMPARE(e.text("relayUser"), QStringLiteral("x-0-0"));
    QCOMPARE(e.text("namecn"), QStringLiteral("Note - Shown"));
}

void TestRelayStores::residentialExpansionSkipsUnusableEntries()
{
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 7);
    writeFile(residentialPath(), jsonList({residentialJson("101000", "h", "80", "1", "u"),
                                           residentialJson("101001", "h", "80", "-1", "%d"),
                                           R"({"id":"101002","relayPort":80})",
                                           residentialJson("101003", "h", "80", "1", "u").replace(
                                               "\"num\":\"1\"", "\"num\":\"0\"")}));
    testing::LogCapture log;
    QCOMPARE(ids(run(DynamicResidentialManager::getAllForHash())), QStringList{"101000"});
    QVERIFY(log.contains(QStringLiteral("Residential server 101001 skipped: port count -1")));
    QVERIFY(log.contains(QStringLiteral("Residential server 101002 skipped: \"relayPort\" is not a text")));
    QVERIFY(log.contains(QStringLiteral("Residential server 101003 skipped: instance count 0")));
}

void TestRelayStores::residentialOrderAndCatalogue()
{
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 1);
    writeFile(residentialPath(),
              jsonList({residentialJson("101000", "h", "80", "1", "u", "1"), residentialJson("101001", "h", "80", "1", "u"),
                        residentialJson("x", "h", "80", "1", "u"), residentialJson("101005", "h", "80", "1", "u")}));
    const QList<ServerEntry> mine = run(DynamicResidentialManager::getAllForHash());
    QCOMPARE(ids(mine), (QStringList{"101005", "101001", "x", "101000"}));
    // Sort 1: one name, by the interface language.
    QCOMPARE(mine.last().text("namecn"), QStringLiteral("Note"));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("zh"));
    QCOMPARE(run(DynamicResidentialManager::getAllForHash()).last().text("namecn"), QStringLiteral("Shown"));

    const QList<ServerEntry> all = run(ServerCoreManager::getDynamicResidentialServers());
    QCOMPARE(all.size(), 4 + 11);
    QCOMPARE(ids(all).mid(3, 2), (QStringList{"101000", "100001"}));
    const auto found = run(ServerCoreManager::getServerById(QStringLiteral("101001")));
    QCOMPARE(found.value().text("id"), QStringLiteral("101001"));
    QVERIFY(found->text("domain").startsWith(QLatin1String("relay01.")));
}

void TestRelayStores::residentialAlternatives_data()
{
    QTest::addColumn<qint64>("h");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pickedHost");
    QTest::addColumn<QString>("relayPort");
    QTest::addColumn<QString>("relayUser");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("three hosts, h 7") << qint64(7) << "a#b#c" << "80#81" << "1" << "u" << "b" << "81" << "u" << "";
    QTest::newRow("count 5, h 12") << qint64(12) << "h" << "80" << "5" << "u" << "h" << "82" << "u" << "_3";
    QTest::newRow("count 3, h 7, %d") << qint64(7) << "h" << "80" << "3" << "%d" << "h" << "81" << "3" << "_2";
}

void TestRelayStores::residentialAlternatives()
{
    QFETCH(qint64, h);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, count);
    QFETCH(QString, user);
    QFETCH(QString, pickedHost);
    QFETCH(QString, relayPort);
    QFETCH(QString, relayUser);
    QFETCH(QString, suffix);
    RelayRecordBuilder::Fields f;
    f.id = QStringLiteral("101000");
    f.nameEn = QStringLiteral("N");
    f.nameLocal = QStringLiteral("N");
    f.relayIndex = QStringLiteral("6");
    f.relayHost = host;
    f.basePort = port;
    f.portCount = count;
    f.userTemplate = user;
    const auto e = RelayRecordBuilder::build(f, h, false, false, nullptr);
    QVERIFY(e);
    QCOMPARE(e->text("relayHost"), pickedHost);
    QCOMPARE(e->text("relayIndex"), QStringLiteral("6"));
    QCOMPARE(e->text("relayPort"), relayPort);
    QCOMPARE(e->text("relayUser"), relayUser);
    QCOMPARE(e->text("namecn"), QStringLiteral("N") + suffix);
}

void TestRelayStores::writeFailureReachesCaller()
{
    // A folder where the file should be: it cannot be read (empty list) nor replaced.
    QVERIFY(QDir().mkpath(residentialPath()));
    QVERIFY(QDir().mkpath(relayPath()));
    QVERIFY(DynamicResidentialManager::getAll().isEmpty());
    QVERIFY_THROWS_EXCEPTION(ServerStoreError, DynamicResidentialManager::add(allocation(QStringLiteral("US"))));
    QVERIFY_THROWS_EXCEPTION(ServerStoreError, DynamicResidentialManager::deleteByCountry(QStringLiteral("US")));
    QVERIFY_THROWS_EXCEPTION(ServerStoreError, KivoraManager::add(relay(QStringLiteral("1"))));
}

void TestRelayStores::relayAddAndPassword()
{
    QVERIFY(KivoraManager::getAll().isEmpty());
    QVERIFY(KivoraManager::getAllForHash().isEmpty());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const RelayEntry added = KivoraManager::add(relay(QStringLiteral("1")));
    QCOMPARE(added.text("id"), QStringLiteral("1000001"));
    QCOMPARE(added.text("relayPass"), QStringLiteral("s3cret!"));
    QCOMPARE(added.keys(), (QStringList{"id", "displayName", "parentId", "relayHost", "relayPort", "relayUser",
                                        "relayPass", "createdAt"}));
    QVERIFY(added.integer("createdAt").value() >= before);
    QVERIFY(added.json()["createdAt"].is_number_integer());

    // On disk the password is the encrypted-settings form, never the clear text.
    const QByteArray bytes = readFile(relayPath());
    QVERIFY(!bytes.contains("s3cret!"));
    const auto stored = nlohmann::ordered_json::parse(bytes.toStdString());
    QCOMPARE(QString::fromStdString(stored[0]["relayPass"].get<std::string>()),
             AES256::encryptToBase64(CommonUtil::getDeviceId(), QStringLiteral("s3cret!")));
    QCOMPARE(QFile::permissions(relayPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    QCOMPARE(KivoraManager::getAll().first().text("relayPass"), QStringLiteral("s3cret!"));
    QCOMPARE(KivoraManager::getById(QStringLiteral("1000001")).value().text("relayPass"), QStringLiteral("s3cret!"));
    QCOMPARE(KivoraManager::getAllForHash().first().text("relayPass"), QStringLiteral("s3cret!"));
    QCOMPARE(KivoraManager::add(relay(QStringLiteral("2"), QString())).text("id"), QStringLiteral("1000002"));
    QCOMPARE(KivoraManager::getById(QStringLiteral("1000002")).value().text("relayPass"), QString());

    // A value that does not decrypt answers the empty text; ids continue after the largest.
    writeFile(relayPath(), R"([{"id":"1000009","relayPass":"bm90IGEgY2lwaGVy"},{"id":"12"}])");
    QCOMPARE(KivoraManager::getAll().first().text("relayPass"), QString());
    QCOMPARE(KivoraManager::add(relay(QStringLiteral("1"))).text("id"), QStringLiteral("1000010"));
}

void TestRelayStores::relayUpdate()
{
    KivoraManager::add(relay(QStringLiteral("1")));
    const QByteArray before = readFile(relayPath());
    QVERIFY(!KivoraManager::update(QStringLiteral("42"), relay(QStringLiteral("2"))));
    QCOMPARE(readFile(relayPath()), before);

    KivoraManager::RelayFields changed = relay(QStringLiteral("2"), QStringLiteral("new pass"));
    changed.displayName = QStringLiteral("Renamed");
    QVERIFY(KivoraManager::update(QStringLiteral("1000001"), changed));
    const RelayEntry e = KivoraManager::getById(QStringLiteral("1000001")).value();
    QCOMPARE(e.keys().last(), QStringLiteral("updatedAt"));
    QCOMPARE(e.text("displayName"), QStringLiteral("Renamed"));
    QCOMPARE(e.text("parentId"), QStringLiteral("2"));
    QCOMPARE(e.text("relayPass"), QStringLiteral("new pass"));
    QVERIFY(!readFile(relayPath()).contains("new pass"));
}

void TestRelayStores::relayDelete()
{
    KivoraManager::add(relay(QStringLiteral("1")));
    KivoraManager::add(relay(QStringLiteral("1")));
    const QByteArray before = readFile(relayPath());
    QVERIFY(!KivoraManager::deleteById(QStringLiteral("1000009")));
    QCOMPARE(readFile(relayPath()), before);
    QVERIFY(KivoraManager::deleteById(QStringLiteral("1000001")));
    QCOMPARE(ids(KivoraManager::getAll()), QStringList{"1000002"});
}

void TestRelayStores::parentServers()
{
    QList<KivoraManager::ParentServer> parents = KivoraManager::getParentServers();
    QCOMPARE(parents.size(), 2);
    QCOMPARE(parents.at(1).id, QStringLiteral("2"));
    QCOMPARE(parents.at(1).nameen, QStringLiteral("USA"));

    AppSetting::setUserStringConfig(KivoraManager::kParentsKey,
                                    QStringLiteral(" 5 , px ,x,Five,五,ignored;6,py,3,Six;7,pz, 2 ,Seven,七"));
    testing::LogCapture log;
    parents = KivoraManager::getParentServers();
    QCOMPARE(parents.size(), 2);
    QCOMPARE(parents.at(0).id, QStringLiteral("5"));
    QCOMPARE(parents.at(0).suf, QStringLiteral("px"));
    QCOMPARE(parents.at(0).num, qint64(1));
    QCOMPARE(parents.at(1).num, qint64(2));
    QVERIFY(log.contains(QStringLiteral("fewer than 5 fields")));

    AppSetting::setUserStringConfig(KivoraManager::kParentsKey, QString());
    QVERIFY(KivoraManager::getParentServers().isEmpty());
}

void TestRelayStores::relayCatalogue()
{
    AppSetting::setUserStringConfig(KivoraManager::kParentsKey,
                                    QStringLiteral("1,pa,1,Alpha,甲;2,pb,2,Beta,乙;3,pc,0,Gamma,丙"));
    AppSetting::setUserStringConfig(QStringLiteral("srvdomains"), QStringLiteral("d.test"));
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 1);
    for (const QString &parent : {QStringLiteral("02"), QStringLiteral("9"), QStringLiteral("x"), QStringLiteral("0"),
                                  QStringLiteral("3"), QStringLiteral("1")})
        KivoraManager::add(relay(parent));

    testing::LogCapture log;
    const QList<ServerEntry> list = ServerCoreManager::getKivoraServers();
    // Relays without a listed parent stay in the file but not in the catalogue.
    QCOMPARE(ids(list), (QStringList{"1000001", "1000006"}));
    QCOMPARE(KivoraManager::getAll().size(), 6);
    QVERIFY(log.contains(QStringLiteral("User relay 1000005 skipped")));
    const ServerEntry &e = list.first();
    QCOMPARE(e.keys(), (QStringList{"id", "suf", "num", "nameen", "namecn", "relayIndex", "type", "vip", "notcp",
                                    "shake", "kcptun", "port", "isCustom", "parentid", "relayHost", "relayPort",
                                    "relayUser", "relayPass", "nameCustom"}));
    QCOMPARE(e.text("parentid"), QStringLiteral("2"));
    QCOMPARE(e.text("suf"), QStringLiteral("pb"));
    QVERIFY(e.json()["isCustom"].get<bool>());
    QCOMPARE(e.text("nameCustom"), QStringLiteral("My relay"));

    const auto found = run(ServerCoreManager::getServerById(QStringLiteral("1000001")));
    QCOMPARE(found.value().text("domain"), QStringLiteral("pb02.d.test"));
    QCOMPARE(run(ServerCoreManager::getServerById(QStringLiteral("1000003"))).value().text("id"),
             QStringLiteral("1000001"));
}

QTEST_GUILESS_MAIN(TestRelayStores)
#include "tst_relay_stores.moc"
