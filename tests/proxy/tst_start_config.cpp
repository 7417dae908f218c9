#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/platform/file_work_queue.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_ip_services.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/sm4_cipher.h"
#include "native/stand_in_host.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/server_core_manager_start.h"
#include "proxy/net/http_server_service.h"
#include "proxy/proxy_service.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QHostAddress>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include "fakes/config_file_support.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

using namespace quillon;
using json = nlohmann::ordered_json;
using namespace quillon::testing;

namespace {

const QString kDeviceId = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");

const char *kStandardServer = R"({"relayIndex":0,"id":"1","suf":"tw","num":"2","nameen":"Taiwan of China 01",
    "namecn":"Taiwan of China 01","vip":"0","notcp":"1","flag":"1","type":"4","kcptun":"0","shake":"0",
    "port":"443","flagImg":"tw","domain":"tw1.servers.test"})";

const char *kRelayServer = R"({"relayIndex":"6","id":"100001","suf":"rs","num":"1","nameen":"China Taipei",
    "sort":1,"namecn":"China Taipei","vip":0,"notcp":1,"flag":"tw","type":4,"kcptun":0,"shake":0,"port":443,
    "flagImg":"tw","relayHost":"relay.servers.test","relayPort":"10190","relayUser":7,"relayPass":"p",
    "domain":"rs1.servers.test"})";

json parse(const char *text)
{
    return json::parse(text, nullptr, false);
}

QString js(const json &value)
{
    return QString::fromStdString(value.dump());
}

// Permission bits as the file mode has them (without Qt's bits for the current user).
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString dataPath(const QString &name)
{
    return QDir(CommonUtil::getMydataDirectory()).filePath(name);
}

QCoro::Task<QString> failureOf(QCoro::Task<QString> task)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

QStringList keysOf(const json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

// The keys the builder adds after the record's own, with their values.
json tailAfterRecord(const json &config, const json &record)
{
    json tail = json::object();
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (!record.contains(it.key()))
            tail[it.key()] = *it;
    }
    return tail;
}

// The stand-in host with every start map it was sent kept for the test.
class RecordingHost : public NativeHost {
public:
    explicit RecordingHost(StandInHost &host) : m_host(host) {}
    QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap args) override
    {
        if (method == QLatin1String("startProxy"))
            starts.append(args);
        co_return co_await m_host.handleCall(method, args);
    }
    QList<ChannelMap> starts;

private:
    StandInHost &m_host;
};

// The whole start's machinery on this machine: a stand-in host on a folder of its own,
// reached through the in-process channel as the app reaches the native host (every start's
// map is kept), and two distinct free loopback ports for the core's listeners.
struct StandInStart {
    static StandInHost::Options optionsIn(const QTemporaryDir &dir)
    {
        StandInHost::Options options;
        options.dataDir = dir.path();
        return options;
    }
    StandInStart() : host(optionsIn(hostDir)), recorder(host), channel(MethodChannel::kProxyChannelName, &recorder)
    {
        MethodChannel::setProxyChannel(&channel);
        socks = fakes::freeLoopbackPort();
        http = fakes::freeLoopbackPort();
        while (http == socks)
            http = fakes::freeLoopbackPort();
    }

    QTemporaryDir hostDir;
    StandInHost host;
    RecordingHost recorder;
    HostChannel channel;
    quint16 socks = 0;
    quint16 http = 0;
};

QString textIn(const json &object, const char *key)
{
    if (!object.contains(key))
        return QStringLiteral("<missing>");
    const json &v = object[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

json extraOf(const json &config)
{
    if (!config.contains("extern_json_base64"))
        return json::object();
    return parse(QByteArray::fromBase64(QByteArray::fromStdString(config["extern_json_base64"].get<std::string>())));
}

// The listen-address line of an HTTP filter configuration.
QString listenAddressIn(const QString &path)
{
    const QList<QByteArray> lines = readRaw(path).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("listen-address "))
            return QString::fromUtf8(line.mid(15));
    }
    return {};
}

} // namespace

class TestStartConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void proxyConfigDocument();
    void accountAndRelay_data();
    void accountAndRelay();
    void settingsKeys_data();
    void settingsKeys();
    void dnsRemoteFirst();
    void canBackRunning_data();
    void canBackRunning();
    void startInOrderWithOneKey();
    void startDocument();
    void proxyConfigFallback();
    void failuresReachTheCaller();
    void filesAreWrittenOffTheCallersThread();
    void startThroughStandInHost();
    void loopbackServerOnAnyFreePort();
    void oneRecordPerStart();
    void listeningAndSharingAgree_data();
    void listeningAndSharingAgree();

private:
    void useServer(const char *record);
    json buildProxy(const QString &httpPath = QStringLiteral("/data/http_2022.conf"));

    std::unique_ptr<testing::ScopedSettings> m_settings;
    QTemporaryDir m_machine;
    ServerEntry m_server;
};

void TestStartConfig::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(CommonUtil::getMydataDirectory()).removeRecursively();
    CoreConfigHooks::reset();
    useServer(kStandardServer);
    QFile id(m_machine.filePath(QStringLiteral("machine-id")));
    QVERIFY(id.open(QIODevice::WriteOnly));
    id.write("0123456789abcdef0123456789abcdef\n");
    id.close();
    CommonUtil::setMachineIdPaths({id.fileName()});
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
}

void TestStartConfig::cleanup()
{
    MethodChannel::setProxyChannel(nullptr);
    AuthService::instance().setInitializedForTesting(false);
    CoreConfigHooks::reset();
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    m_settings.reset();
}

void TestStartConfig::useServer(const char *record)
{
    const json server = parse(record);
    QVERIFY(server.is_object());
    m_server = ServerEntry::fromJson(server);
}

json TestStartConfig::buildProxy(const QString &httpPath)
{
    const QString path = QCoro::waitFor(ServerCoreManager::buildProxyConfig(httpPath, m_server, CoreListenSettings::current()));
    return parse(readFile(path));
}

void TestStartConfig::proxyConfigDocument()
{
    const QString path = QCoro::waitFor(ServerCoreManager::buildProxyConfig(QStringLiteral("/data/http_2022.conf"), m_server, CoreListenSettings::current()));
    QCOMPARE(path, dataPath(QStringLiteral("proxy_config_1088.json")));
    json expected = parse(kStandardServer);
    const json tail = parse(R"({"usepac":1,"httpCfgPath":"/data/http_2022.conf","listenHost":"127.0.0.1",
        "httpPort":2022,"socksPort":1088,"enableSharing":false,"shareHost":"",
        "macID":"01234567-89AB-CDEF-0123-456789ABCDEF","sessionToken":"0","canBackRunning":0,
        "ot_domain":"tw1.servers.test"})");
    for (auto it = tail.begin(); it != tail.end(); ++it)
        expected[it.key()] = *it;
    // Ordered: the record's keys in its own order, then the builder's.
    QCOMPARE(js(parse(readFile(path))), js(expected));
    QCOMPARE(modeOf(path), kOwnerOnly);
}

void TestStartConfig::accountAndRelay_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("relay");
    QTest::addColumn<QString>("macId");
    QTest::addColumn<QString>("extra"); // empty: no extern_json_base64

    const QString relay = QStringLiteral(
        R"("relay":{"host":"relay.servers.test","port":"10190","user":"7","pass":"p","idx":"6"})");
    QTest::newRow("nobody signed in, standard server") << "0" << "tok" << false << kDeviceId << QString();
    QTest::newRow("nobody signed in, relay server") << "0" << "tok" << true << kDeviceId << "{" + relay + "}";
    QTest::newRow("short user id")
        << "abc" << "tok" << false << kDeviceId << R"({"userid":"01234567-89AB-CDEF-0123-456789ABCDEF","token":"tok"})";
    QTest::newRow("user with relay")
        << "user-1234" << "tok" << true << "user-1234" << R"({"userid":"user-1234","token":"tok",)" + relay + "}";
    QTest::newRow("user without token") << "user-1234" << "" << false << "user-1234" << R"({"userid":"user-1234"})";
}

void TestStartConfig::accountAndRelay()
{
    QFETCH(QString, userId);
    QFETCH(QString, token);
    QFETCH(bool, relay);
    QFETCH(QString, macId);
    QFETCH(QString, extra);
    AuthService::instance().setUserIdForTesting(userId);
    AppSetting::setUserStringConfig(QStringLiteral("session_token"), token);
    if (relay)
        useServer(kRelayServer);
    const json config = buildProxy();
    QCOMPARE(js(config["macID"]), js(macId.toStdString()));
    QCOMPARE(js(config["sessionToken"]), js(token.toStdString()));
    if (extra.isEmpty()) {
        QVERIFY(!config.contains("extern_json_base64"));
        return;
    }
    const QByteArray decoded =
        QByteArray::fromBase64(QByteArray::fromStdString(config["extern_json_base64"].get<std::string>()),
                               QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(js(parse(decoded)), js(parse(extra.toUtf8())));
    // The extra object comes right before the original domain.
    const QStringList keys = keysOf(config);
    QCOMPARE(keys.mid(keys.size() - 2), QStringList({"extern_json_base64", "ot_domain"}));
}

void TestStartConfig::settingsKeys_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("encryptedPass");
    QTest::addColumn<QString>("httpPath");
    QTest::addColumn<QString>("tail");

    const QString ids = QStringLiteral(
        R"("macID":"01234567-89AB-CDEF-0123-456789ABCDEF","sessionToken":"0","canBackRunning":0,"ot_domain":"tw1.servers.test")");
    // A listening address off loopback is not used without authenticated sharing.
    QTest::newRow("PAC off, short HTTP path")
        << QVariantMap{{"usePac", false}, {"listenHost", "0.0.0.0"}, {"httpPort", 3033}, {"socksPort", 4044}}
        << QString() << "/a.c"
        << R"({"usepac":0,"listenHost":"127.0.0.1","httpPort":3033,"socksPort":4044,"enableSharing":false,"shareHost":"",)"
               + ids + "}";
    // Unauthenticated sharing on every address would be an open proxy: it stays off.
    QTest::newRow("sharing on every address without authentication")
        << QVariantMap{{"enableSharing", true}, {"shareHost", "0.0.0.0"}, {"sharePort", 9099}, {"shareUser", "u"}}
        << "secret" << "/a.co"
        << R"({"usepac":1,"httpCfgPath":"/a.co","listenHost":"127.0.0.1","httpPort":2022,"socksPort":1088,
               "enableSharing":false,"shareHost":"",)"
               + ids + "}";
    QTest::newRow("sharing on the LAN without authentication")
        << QVariantMap{{"enableSharing", true}, {"shareHost", "192.168.1.20"}, {"sharePort", 9099}, {"shareUser", "u"}}
        << "secret" << "/a.co"
        << R"({"usepac":1,"httpCfgPath":"/a.co","listenHost":"127.0.0.1","httpPort":2022,"socksPort":1088,
               "enableSharing":true,"shareHost":"192.168.1.20","sharePort":9099,"requireAuth":false,)"
               + ids + "}";
    QTest::newRow("sharing with sign-in")
        << QVariantMap{{"enableSharing", true}, {"requireAuth", true}, {"shareUser", "u"}}
        << "secret" << "/a.co"
        << R"({"usepac":1,"httpCfgPath":"/a.co","listenHost":"127.0.0.1","httpPort":2022,"socksPort":1088,
               "enableSharing":true,"shareHost":"","sharePort":8088,"requireAuth":true,"shareUser":"u",
               "sharePass":"secret",)"
               + ids + "}";
}

void TestStartConfig::settingsKeys()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, encryptedPass);
    QFETCH(QString, httpPath);
    QFETCH(QString, tail);
    applySettings(settings);
    if (!encryptedPass.isEmpty())
        QVERIFY(AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), encryptedPass));
    const QString path = QCoro::waitFor(ServerCoreManager::buildProxyConfig(httpPath, m_server, CoreListenSettings::current()));
    const json config = parse(readFile(path));
    QCOMPARE(js(tailAfterRecord(config, parse(kStandardServer))), js(parse(tail.toUtf8())));
    const qint64 socksPort = AppSetting::getUserIntConfig(QStringLiteral("socksPort"), 1088);
    QCOMPARE(path, dataPath(QStringLiteral("proxy_config_%1.json").arg(socksPort)));
}

void TestStartConfig::dnsRemoteFirst()
{
    fakes::FakeDohServer doh;
    QVERIFY(doh.listen());
    doh.setAnswers(QStringLiteral("tw1.servers.test"),
                   QJsonArray{fakes::FakeDohServer::record(QStringLiteral("tw1.servers.test"), 1, QStringLiteral("127.0.0.9"))});
    AppSetting::setUserStringConfig(QStringLiteral("dns_servers"), doh.url());

    json config = buildProxy();
    QCOMPARE(doh.queriedNames(), QStringList());
    QCOMPARE(js(config["domain"]), js("tw1.servers.test"));

    AppSetting::setUserBoolConfig(QStringLiteral("dns_remote_first"), true);
    config = buildProxy();
    QCOMPARE(doh.queriedNames(), QStringList{QStringLiteral("tw1.servers.test")});
    QCOMPARE(js(config["domain"]), js("127.0.0.9"));
    QCOMPARE(js(config["ot_domain"]), js("tw1.servers.test"));
    // The domain keeps its place among the record's keys.
    QCOMPARE(keysOf(config).indexOf(QStringLiteral("domain")), keysOf(parse(kStandardServer)).indexOf("domain"));

    // Nothing resolves: the name stays.
    doh.setAnswers(QStringLiteral("tw1.servers.test"), QJsonArray());
    config = buildProxy();
    QCOMPARE(js(config["domain"]), js("tw1.servers.test"));
}

void TestStartConfig::canBackRunning_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("startValue");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
}

void TestStartConfig::canBackRunning()
{
    QFETCH(int, stored);
    QFETCH(bool, startValue);
    AppSetting::setUserIntConfig(QStringLiteral("canBackRunning"), stored);
    const QString startPath = QCoro::waitFor(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current()));
    const json start = parse(readFile(startPath));
    const json proxy = parse(readFile(QString::fromStdString(start["ssrCfgPath"].get<std::string>())));
    QCOMPARE(js(proxy["canBackRunning"]), js(stored));
    QCOMPARE(js(start["canBackRunning"]), js(startValue));
}

void TestStartConfig::startInOrderWithOneKey()
{
    AuthService::instance().setUserIdForTesting(QStringLiteral("user-1234"));
    QStringList steps;
    QStringList keys;
    CoreConfigHooks &hooks = CoreConfigHooks::instance();
    hooks.buildHttpConfig = [&steps](CoreListenSettings) -> QCoro::Task<QString> {
        steps.append(QStringLiteral("http"));
        co_return QStringLiteral("/data/http_2022.conf");
    };
    hooks.sm4Encrypt = [&](QString plain, QString key) -> QCoro::Task<QVariantMap> {
        const json doc = json::parse(plain.toStdString());
        steps.append(doc.contains("ot_domain") ? "proxy" : doc.contains("inbounds") ? "tun" : doc.contains("tunCfgPath") ? "start" : "?");
        keys.append(key);
        co_return QVariantMap{{"success", true}, {"cipherHex", QString::fromLatin1(plain.toUtf8().toHex())}};
    };
    const QString startPath = QCoro::waitFor(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current()));
    QCOMPARE(steps, QStringList({"http", "proxy", "tun", "start"}));
    QCOMPARE(keys, QStringList({"user-1234", "user-1234", "user-1234"}));
    // Every file holds the host's ciphertext, and the start configuration leads to the others.
    const json start = parse(QByteArray::fromHex(readRaw(startPath)));
    QVERIFY(start.is_object());
    for (const char *key : {"tunCfgPath", "ssrCfgPath"}) {
        const QString path = QString::fromStdString(start[key].get<std::string>());
        QVERIFY2(parse(QByteArray::fromHex(readRaw(path))).is_object(), key);
    }
    QCOMPARE(js(start["userId"]), js("user-1234"));
}

void TestStartConfig::startDocument()
{
    applySettings({{"socksPort", 4044}, {"valid_port", 18999}, {"session_token", "tok-1"}});
    const QString startPath = QCoro::waitFor(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current()));
    QCOMPARE(startPath, dataPath(QStringLiteral("start_cfg.json")));
    json expected = json::object();
    expected["tunCfgPath"] = dataPath(QStringLiteral("tunconfig.json")).toStdString();
    expected["ssrCfgPath"] = dataPath(QStringLiteral("proxy_config_4044.json")).toStdString();
    expected["listenPort"] = 4044;
    expected["canBackRunning"] = false;
    expected["userId"] = kDeviceId.toStdString();
    expected["httpValidPort"] = 18999;
    expected["sessionToken"] = "tok-1";
    QCOMPARE(js(parse(readFile(startPath))), js(expected));
    QCOMPARE(modeOf(startPath), kOwnerOnly);
    // The HTTP filter files are written first and the proxy configuration points at them.
    QVERIFY(QFile::exists(dataPath(QStringLiteral("Default.acl"))));
    const json proxy = parse(readFile(dataPath(QStringLiteral("proxy_config_4044.json"))));
    QCOMPARE(js(proxy["httpCfgPath"]), js(dataPath(QStringLiteral("http_2022.conf")).toStdString()));
    QVERIFY(QFile::exists(dataPath(QStringLiteral("http_2022.conf"))));
}

void TestStartConfig::proxyConfigFallback()
{
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("proxy_config_1088.json"))));
    const QString startPath = QCoro::waitFor(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current()));
    const json start = parse(readFile(startPath));
    const QString proxyPath = QString::fromStdString(start["ssrCfgPath"].get<std::string>());
    QCOMPARE(proxyPath, QDir(CoreConfigFile::fallbackDirectory()).filePath(QStringLiteral("morvex_proxy_config.json")));
    QVERIFY(parse(readFile(proxyPath)).contains("ot_domain"));
    QCOMPARE(modeOf(proxyPath), kOwnerOnly);
}

void TestStartConfig::failuresReachTheCaller()
{
    // The start configuration has no fallback.
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("start_cfg.json"))));
    QString failure = QCoro::waitFor(failureOf(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current())));
    QVERIFY2(failure.contains(QStringLiteral("start_cfg.json")), qPrintable(failure));

    // A failure of the HTTP filter files stops the start before anything else is written.
    QVERIFY(QDir(CommonUtil::getMydataDirectory()).removeRecursively());
    CoreConfigHooks::instance().buildHttpConfig = [](CoreListenSettings) -> QCoro::Task<QString> {
        throw std::runtime_error("disk full");
        co_return QString();
    };
    failure = QCoro::waitFor(failureOf(ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current())));
    QCOMPARE(failure, QStringLiteral("disk full"));
    QVERIFY(!QFile::exists(dataPath(QStringLiteral("proxy_config_1088.json"))));
    QVERIFY(!QFile::exists(dataPath(QStringLiteral("start_cfg.json"))));
}

void TestStartConfig::filesAreWrittenOffTheCallersThread()
{
    // The file queue's one thread is held, as a disk that takes its time to sync would hold
    // it; the builders must go on waiting for it, not write on the caller's thread.
    struct HeldQueue {
        QSemaphore gate;
        HeldQueue() { FileWorkQueue::run([this] { gate.acquire(); }); }
        ~HeldQueue() { gate.release(); }
    };
    QStringList encrypted;
    CoreConfigHooks &hooks = CoreConfigHooks::instance();
    hooks.sm4Encrypt = [&encrypted](QString plain, QString) -> QCoro::Task<QVariantMap> {
        const json doc = json::parse(plain.toStdString());
        encrypted.append(doc.contains("ot_domain") ? "proxy" : doc.contains("inbounds") ? "tun" : "start");
        co_return QVariantMap{{"success", false}};
    };
    bool done = false;
    QString startPath;
    const auto build = [&]() -> QCoro::Task<> {
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<QString> starting = ServerCoreManager::buildMorvexConfig(m_server, CoreListenSettings::current());
        startPath = co_await starting;
        done = true;
    };
    const QStringList files{QStringLiteral("http_2022.conf"), QStringLiteral("Default.acl"),
                            QStringLiteral("defdb/geoip.dat"), QStringLiteral("proxy_config_1088.json"),
                            QStringLiteral("tunconfig.json"), QStringLiteral("start_cfg.json")};
    std::optional<QCoro::Task<>> building;
    {
        // The whole start, the rule databases' first extraction included.
        HeldQueue held;
        building.emplace(build());
        QVERIFY(!done);
        for (const QString &name : files)
            QVERIFY2(!QFile::exists(dataPath(name)), qPrintable(name));
        QVERIFY(encrypted.isEmpty());
    }
    QTRY_VERIFY(done);
    QCOMPARE(startPath, dataPath(QStringLiteral("start_cfg.json")));
    for (const QString &name : files)
        QVERIFY2(QFile::exists(dataPath(name)), qPrintable(name));
    QCOMPARE(encrypted, QStringList({"proxy", "tun", "start"}));

    // With the filter files at hand, the proxy configuration is the first write to wait.
    hooks.buildHttpConfig = [](CoreListenSettings) -> QCoro::Task<QString> {
        co_return QStringLiteral("/data/http_2022.conf");
    };
    encrypted.clear();
    done = false;
    QVERIFY(QFile::remove(dataPath(QStringLiteral("proxy_config_1088.json"))));
    {
        HeldQueue held;
        building.emplace(build());
        QTRY_COMPARE(encrypted, QStringList{"proxy"});
        QVERIFY(!QFile::exists(dataPath(QStringLiteral("proxy_config_1088.json"))));
        QVERIFY(!done);
    }
    QTRY_VERIFY(done);
    QCOMPARE(encrypted, QStringList({"proxy", "tun", "start"}));
    QVERIFY(QFile::exists(dataPath(QStringLiteral("proxy_config_1088.json"))));
}

// The whole start on this machine: the service, the in-process channel, the stand-in host,
// the catalogue's current server and every builder with its real encryption.
void TestStartConfig::startThroughStandInHost()
{
    CoreConfigHooks::reset();
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("user-1234"));
    StandInStart standIn;
    const quint16 socks = standIn.socks;
    const quint16 http = standIn.http;
    applySettings({{"socksPort", int(socks)}, {"httpPort", int(http)}, {"session_token", "tok"}});

    ProxyService &service = ProxyService::instance();
    const std::optional<ServerEntry> server = QCoro::waitFor(ServerCoreManager::getCurrentServer());
    QVERIFY(server.has_value());
    const QVariantMap reply = QCoro::waitFor(service.startProxy(*server));
    const bool started = reply.value(QStringLiteral("success")).toBool();
    if (started)
        QVERIFY(QCoro::waitFor(service.stopProxy()));
    QVERIFY2(started, qPrintable(reply.value(QStringLiteral("error")).toString()));

    const QStringList written{QStringLiteral("http_%1.conf").arg(http), QStringLiteral("Default.acl"),
                              QStringLiteral("proxy_config_%1.json").arg(socks), QStringLiteral("tunconfig.json"),
                              QStringLiteral("start_cfg.json")};
    for (const QString &name : written)
        QVERIFY2(QFile::exists(dataPath(name)), qPrintable(name));

    // The start configuration is the host's ciphertext under the user id; it leads to the
    // other two, which decrypt to JSON under the same key.
    const QByteArray startText = readRaw(dataPath(QStringLiteral("start_cfg.json")));
    QVERIFY(!nlohmann::json::accept(startText.toStdString()));
    const json start = parse(sm4::decryptFromHex(QString::fromLatin1(startText), QStringLiteral("user-1234")).toUtf8());
    QCOMPARE(js(start["userId"]), js("user-1234"));
    for (const char *key : {"ssrCfgPath", "tunCfgPath"}) {
        const QString path = QString::fromStdString(start[key].get<std::string>());
        const json doc = parse(sm4::decryptFromHex(QString::fromLatin1(readRaw(path)), QStringLiteral("user-1234")).toUtf8());
        QVERIFY2(doc.is_object(), key);
    }
    const json proxy = parse(readFile(dataPath(QStringLiteral("proxy_config_%1.json").arg(socks))));
    QCOMPARE(js(proxy["id"]), js(server->json()["id"]));
    QCOMPARE(js(proxy["httpCfgPath"]), js(dataPath(QStringLiteral("http_%1.conf").arg(http)).toStdString()));
}

// With setting valid_port 0 the loopback server listens on a free port of the system's
// choosing: the start configuration, the start map and the PAC address carry that port, and
// the core accepts the start. Without the server there is no port to name, and the refusal
// says why.
void TestStartConfig::loopbackServerOnAnyFreePort()
{
    CoreConfigHooks::reset();
    // The account service is ready (nobody signed in): the start does not wait it out, a wait
    // in which tests running beside this one could take the ports drawn below.
    AuthService::instance().setInitializedForTesting(true);
    StandInStart standIn;
    const quint16 socks = standIn.socks;
    const quint16 http = standIn.http;
    applySettings({{"socksPort", int(socks)}, {"httpPort", int(http)}, {"valid_port", 0}, {"usePac", true}});

    HttpServerService &loopback = HttpServerService::instance();
    QVERIFY(loopback.startServer());
    const quint16 bound = loopback.port();
    QVERIFY(bound != 0);
    ProxyService &service = ProxyService::instance();
    std::optional<ServerEntry> server = QCoro::waitFor(ServerCoreManager::getCurrentServer());
    QVERIFY(server.has_value());
    QVariantMap reply = QCoro::waitFor(service.startProxy(*server));
    const bool started = reply.value(QStringLiteral("success")).toBool();
    if (started)
        QVERIFY(QCoro::waitFor(service.stopProxy()));
    loopback.stopServer();
    QVERIFY2(started, qPrintable(reply.value(QStringLiteral("error")).toString()));
    const json start = parse(
            sm4::decryptFromHex(QString::fromLatin1(readRaw(dataPath(QStringLiteral("start_cfg.json")))), kDeviceId).toUtf8());
    QCOMPARE(js(start["httpValidPort"]), js(int(bound)));
    QCOMPARE(standIn.recorder.starts.size(), 1);
    QCOMPARE(standIn.recorder.starts.last().value(QStringLiteral("valid_port")).toLongLong(), qint64(bound));
    QCOMPARE(standIn.recorder.starts.last().value(QStringLiteral("pacFilePath")).toString(),
             QStringLiteral("http://127.0.0.1:%1").arg(bound));

    // The server is not running now: nothing can be named, the core refuses, and the answer
    // says that the loopback server is down.
    QVERIFY(!loopback.isRunning());
    server = QCoro::waitFor(ServerCoreManager::getCurrentServer());
    QVERIFY(server.has_value());
    reply = QCoro::waitFor(service.startProxy(*server));
    QVERIFY(!reply.value(QStringLiteral("success")).toBool());
    QCOMPARE(reply.value(QStringLiteral("error")).toString(), StandInHost::kConfigInvalid);
    QCOMPARE(reply.value(ProxyService::kErrorDetail).toString(), ProxyService::kHttpServerNotRunning);
}

// Relay lookups draw the instance count, the port offset and the user suffix at random: every
// file of one start and its start map must carry the same draw.
void TestStartConfig::oneRecordPerStart()
{
    CoreConfigHooks::reset();
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("user-1234"));
    StandInStart standIn;
    const quint16 socks = standIn.socks;
    const quint16 http = standIn.http;
    applySettings({{"socksPort", int(socks)},
                   {"httpPort", int(http)},
                   {"session_token", "tok"},
                   {"tavoroserver", "100001"},
                   {"dynamicResidentialServersmust", "100001,rs,1,Test,测试,6,relay.test,10000,50,user-%s,p,tw,1"},
                   {"relayServers", "3;7;11;13"},
                   {"res_rotating_port", true}});

    ProxyService &service = ProxyService::instance();
    QSet<QString> domains, ports, users;
    for (int i = 0; i < 20; ++i) {
        const std::optional<ServerEntry> server = QCoro::waitFor(ServerCoreManager::getCurrentServer());
        QVERIFY(server.has_value());
        const QVariantMap reply = QCoro::waitFor(service.startProxy(*server));
        QVERIFY2(reply.value(QStringLiteral("success")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
        QCOMPARE(standIn.recorder.starts.size(), i + 1);
        const ChannelMap &map = standIn.recorder.starts.last();
        const json proxy = parse(sm4::decryptFromHex(
            QString::fromLatin1(readRaw(dataPath(QStringLiteral("proxy_config_%1.json").arg(socks)))),
            QStringLiteral("user-1234")).toUtf8());
        const json relay = extraOf(proxy)["relay"];
        const QString domain = map.value(QStringLiteral("domain")).toString();
        const QString port = map.value(QStringLiteral("relayPort")).toString();
        const QString user = map.value(QStringLiteral("relayUser")).toString();
        QCOMPARE(textIn(proxy, "domain"), domain);
        QCOMPARE(textIn(proxy, "ot_domain"), domain);
        QCOMPARE(textIn(proxy, "relayPort"), port);
        QCOMPARE(textIn(proxy, "relayUser"), user);
        QCOMPARE(textIn(relay, "port"), port);
        QCOMPARE(textIn(relay, "user"), user);
        QCOMPARE(textIn(relay, "host"), map.value(QStringLiteral("relayHost")).toString());
        domains.insert(domain);
        ports.insert(port);
        users.insert(user);
    }
    QVERIFY(QCoro::waitFor(service.stopProxy()));
    // The draws did differ between starts, so agreement within each start means something.
    QVERIFY(domains.size() > 1);
    QVERIFY(ports.size() > 1);
    QVERIFY(users.size() > 1);
}

void TestStartConfig::listeningAndSharingAgree_data()
{
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("shareHost");
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<bool>("sharedAfter");
    QTest::addColumn<QString>("listensOn");

    const QList<QPair<const char *, QString>> shareHosts{
        {"loopback", "127.0.0.1"}, {"private", "192.168.1.20"}, {"public", "203.0.113.9"}, {"every", "0.0.0.0"}};
    const QList<QPair<const char *, QString>> listenHosts{
        {"loopback", "127.0.0.1"}, {"every", "0.0.0.0"}, {"public", "198.51.100.7"}};
    for (const bool sharing : {false, true}) {
        for (const bool auth : {false, true}) {
            for (const auto &[shareName, shareHost] : shareHosts) {
                for (const auto &[listenName, listenHost] : listenHosts) {
                    const bool onLan = shareHost == QLatin1String("127.0.0.1") || shareHost == QLatin1String("192.168.1.20");
                    const bool sharedAfter = sharing && (auth || onLan);
                    const QString listensOn = sharedAfter && auth ? listenHost : QStringLiteral("127.0.0.1");
                    const QByteArray name = QByteArray(sharing ? "sharing" : "no sharing") + (auth ? ", auth" : ", no auth")
                                            + ", share " + shareName + ", listen " + listenName;
                    QTest::newRow(name.constData()) << sharing << auth << shareHost << listenHost << sharedAfter << listensOn;
                }
            }
        }
    }
}

// The start map, the proxy configuration and the HTTP filter configuration take the same
// listening and sharing values, and none opens a port beyond the local network without
// authentication.
void TestStartConfig::listeningAndSharingAgree()
{
    QFETCH(bool, sharing);
    QFETCH(bool, auth);
    QFETCH(QString, shareHost);
    QFETCH(QString, listenHost);
    QFETCH(bool, sharedAfter);
    QFETCH(QString, listensOn);
    applySettings({{"enableSharing", sharing},
                   {"requireAuth", auth},
                   {"shareHost", shareHost},
                   {"listenHost", listenHost},
                   {"shareUser", "user"},
                   {"sharePort", 9099}});
    QVERIFY(AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("pass")));

    FakeChannel channel;
    channel.setReply(QStringLiteral("startProxy"), FakeChannel::Script::value(QVariantMap{{"success", true}}));
    ProxyService service(&channel);
    QCOMPARE(QCoro::waitFor(service.startProxy(m_server)).value(QStringLiteral("success")), QVariant(true));
    const ChannelMap map = channel.callsTo(QStringLiteral("startProxy")).value(0).args;
    const json proxy = parse(readFile(dataPath(QStringLiteral("proxy_config_1088.json"))));
    const QString httpConfig = textIn(proxy, "httpCfgPath");

    QCOMPARE(map.value(QStringLiteral("listenHost")).toString(), listensOn);
    QCOMPARE(textIn(proxy, "listenHost"), listensOn);
    QCOMPARE(listenAddressIn(httpConfig), listensOn + QStringLiteral(":2022"));
    QCOMPARE(map.value(QStringLiteral("enableSharing")).toBool(), sharedAfter);
    QCOMPARE(textIn(proxy, "enableSharing"), sharedAfter ? QStringLiteral("true") : QStringLiteral("false"));
    QCOMPARE(map.value(QStringLiteral("shareHost")).toString(), sharedAfter ? shareHost : QString());
    QCOMPARE(textIn(proxy, "shareHost"), map.value(QStringLiteral("shareHost")).toString());
    for (const char *key : {"sharePort", "requireAuth", "shareUser", "sharePass"}) {
        const QString k = QString::fromLatin1(key);
        QCOMPARE(map.contains(k), proxy.contains(key));
        if (map.contains(k))
            QCOMPARE(textIn(proxy, key), map.value(k).toString());
    }

    // Without authentication nothing listens beyond loopback and nothing is shared beyond the
    // local network.
    const bool authenticated = map.value(QStringLiteral("requireAuth")).toBool();
    if (!authenticated) {
        QVERIFY(QHostAddress(textIn(proxy, "listenHost")).isLoopback());
        if (sharedAfter)
            QVERIFY(shareHost == QLatin1String("127.0.0.1") || shareHost == QLatin1String("192.168.1.20"));
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestStartConfig test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_start_config.moc"
