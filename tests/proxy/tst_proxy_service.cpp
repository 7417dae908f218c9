#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/task_outcome.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "proxy/net/proxy_client_adapter.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_connection_state.h"
#include "proxy/proxy_service.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using Script = FakeChannel::Script;

namespace {

const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap out;
    for (const auto &[k, v] : entries)
        out.insert(k, v);
    return out;
}

ServerEntry sampleServer()
{
    return ServerEntry::fromJson(nlohmann::ordered_json::parse(
        R"({"relayIndex":0,"id":"1","suf":"tw","num":"2","nameen":"Taiwan of China 01","port":"443","domain":"tw01.example.net"})"));
}

// A reply no caller expects: the wrapper's own failure text is not fixed.
const QString kAnyError = QStringLiteral("<any error>");

} // namespace

Q_DECLARE_METATYPE(FakeChannel::Script)

class TestProxyService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void wrappers_data();
    void wrappers();
    void startMapOrder();
    void startMapVariants_data();
    void startMapVariants();
    void configurationFailureReachesCaller();
    void reconnectOnlyWhileRunning();
    void reconnectWithoutAnyServerFails();
    void currentServerConfigSwallowsFailure();
    void proxyIpAsksThroughLocalSocksPort();
    void localClientsFollowTheListeningDecision_data();
    void localClientsFollowTheListeningDecision();
    void againstStandInHost();

    void eventBusCounts();
    void connectionStateText();

private:
    TaskOutcome<QVariant> runWrapper(const QString &wrapper);
    void makeRunning(bool running);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
    QList<std::chrono::milliseconds> m_delays;
    QString m_pacAddress;
};

void TestProxyService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    m_channel = std::make_unique<FakeChannel>();
    m_service = std::make_unique<ProxyService>(m_channel.get());
    m_delays.clear();
    m_pacAddress = QStringLiteral("http://127.0.0.1:18082");
    ProxyService::Hooks hooks;
    hooks.buildMorvexConfig = [](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        co_return QStringLiteral("/data/start_cfg.json");
    };
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return sampleServer(); };
    hooks.pacFileAddress = [this](const ServerEntry &) { return m_pacAddress; };
    hooks.delay = [this](std::chrono::milliseconds pause) -> QCoro::Task<void> {
        m_delays.append(pause);
        co_return;
    };
    m_service->setHooks(hooks);
}

void TestProxyService::cleanup()
{
    m_service.reset();
    m_channel.reset();
    m_settings.reset();
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
}

void TestProxyService::makeRunning(bool running)
{
    m_channel->enqueue(QStringLiteral("getProxyStats"), Script::value(map({{kSuccess, true}})));
    QVERIFY(waitOutcome(m_service->getProxyStats()).value.has_value());
    if (!running) {
        m_channel->enqueue(QStringLiteral("stopProxy"), Script::value(true));
        QVERIFY(QCoro::waitFor(m_service->stopProxy()));
    }
    QCOMPARE(m_service->isRunning(), running);
    m_channel->clearCalls();
}

TaskOutcome<QVariant> TestProxyService::runWrapper(const QString &wrapper)
{
    auto toVariant = [](auto outcome) {
        TaskOutcome<QVariant> out;
        out.failure = outcome.failure;
        if (outcome.value)
            out.value = QVariant::fromValue(*outcome.value);
        return out;
    };
    ProxyService &s = *m_service;
    if (wrapper == QLatin1String("startProxy"))
        return toVariant(waitOutcome(s.startProxy(sampleServer())));
    if (wrapper == QLatin1String("stopProxy"))
        return toVariant(waitOutcome(s.stopProxy()));
    if (wrapper == QLatin1String("checkResetProxyConfig"))
        return toVariant(waitOutcome(s.checkResetProxyConfig()));
    if (wrapper == QLatin1String("getProxyStats"))
        return toVariant(waitOutcome(s.getProxyStats()));
    if (wrapper == QLatin1String("getNetworkStats"))
        return toVariant(waitOutcome(s.getNetworkStats()));
    if (wrapper == QLatin1String("getDNSList"))
        return toVariant(waitOutcome(s.getDNSList()));
    if (wrapper == QLatin1String("sm4Encrypt"))
        return toVariant(waitOutcome(s.sm4Encrypt(QStringLiteral("{}"), QStringLiteral("key"))));
    if (wrapper == QLatin1String("getOldUserStatus"))
        return toVariant(waitOutcome(s.oldUserCheckAndUpdate(wrapper)));
    if (wrapper == QLatin1String("startDLNAServer"))
        return toVariant(waitOutcome(s.startShareServer(map({{QStringLiteral("serverPort"), QStringLiteral("8200")}}), wrapper)));
    if (wrapper == QLatin1String("stopWebdavServer"))
        return toVariant(waitOutcome(s.stopShareServer(wrapper)));
    if (wrapper == QLatin1String("getDLNAServerStatus"))
        return toVariant(waitOutcome(s.getShareServerStatus(wrapper)));
    qFatal("unknown wrapper");
}

void TestProxyService::wrappers_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<QVariant>("expected"); // invalid: the wrapper fails to its caller
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<int>("menuRebuilds");

    const QVariant fails;
    const Script wrong = Script::wrongType();
    const Script noAnswer = Script::noAnswer();
    const Script error = Script::error(QStringLiteral("E_CORE"), QStringLiteral("core crashed"));
    const Script bareError = Script::error(QStringLiteral("E_BARE"), QString());
    const QVariantMap ok = map({{kSuccess, true}});
    const QVariantMap notOk = map({{kSuccess, false}});
    const QVariantMap platform = map({{kSuccess, false}, {kError, QStringLiteral("core crashed")}, {QStringLiteral("code"), QStringLiteral("E_CORE")}});

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // startProxy: isRunning follows `success`; no answer is a failure; a platform error or a
    // reply of the wrong type gives a failure map without rebuilding the tray menu.
    row("start ok") << QStringLiteral("startProxy") << Script::value(ok) << false << QVariant(ok) << true << 1;
    row("start refused") << QStringLiteral("startProxy") << Script::value(map({{kSuccess, false}, {kError, QStringLiteral("port_in_use")}}))
                         << true << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("port_in_use")}})) << false << 1;
    row("start pending") << QStringLiteral("startProxy") << Script::pendingStart() << false
                         << QVariant(map({{kSuccess, false}, {QStringLiteral("wait"), true}})) << false << 1;
    row("start success as text") << QStringLiteral("startProxy") << Script::value(map({{kSuccess, QStringLiteral("true")}})) << false
                                 << QVariant(map({{kSuccess, QStringLiteral("true")}})) << false << 1;
    row("start no answer") << QStringLiteral("startProxy") << noAnswer << true << QVariant(notOk) << false << 1;
    row("start platform error") << QStringLiteral("startProxy") << error << true << QVariant(platform) << false << 0;
    row("start bare platform error") << QStringLiteral("startProxy") << bareError << false
                                     << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("Unknown error")}, {QStringLiteral("code"), QStringLiteral("E_BARE")}}))
                                     << false << 0;
    row("start wrong type") << QStringLiteral("startProxy") << wrong << true << QVariant(kAnyError) << false << 0;
    row("start channel failure") << QStringLiteral("startProxy") << Script::failure(QStringLiteral("no such method")) << true
                                 << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("no such method")}})) << false << 0;

    // stopProxy: no answer is a stop; a platform error leaves isRunning alone.
    row("stop confirmed") << QStringLiteral("stopProxy") << Script::value(true) << true << QVariant(true) << false << 1;
    row("stop denied") << QStringLiteral("stopProxy") << Script::value(false) << false << QVariant(false) << true << 1;
    row("stop no answer") << QStringLiteral("stopProxy") << noAnswer << true << QVariant(true) << false << 1;
    row("stop platform error") << QStringLiteral("stopProxy") << error << true << QVariant(false) << true << 0;
    row("stop wrong type") << QStringLiteral("stopProxy") << wrong << true << fails << true << 0;

    row("reset true") << QStringLiteral("checkResetProxyConfig") << Script::value(true) << true << QVariant(true) << true << 0;
    row("reset no answer") << QStringLiteral("checkResetProxyConfig") << noAnswer << false << QVariant(false) << false << 0;
    row("reset platform error") << QStringLiteral("checkResetProxyConfig") << error << false << QVariant(false) << false << 0;
    row("reset wrong type") << QStringLiteral("checkResetProxyConfig") << wrong << false << fails << false << 0;

    // getProxyStats sets isRunning on success and never clears it; no answer is an error.
    row("stats running") << QStringLiteral("getProxyStats") << Script::value(ok) << false << QVariant(ok) << true << 0;
    row("stats stopped keeps flag") << QStringLiteral("getProxyStats") << Script::value(notOk) << true << QVariant(notOk) << true << 0;
    row("stats no answer") << QStringLiteral("getProxyStats") << noAnswer << false << fails << false << 0;
    row("stats without success") << QStringLiteral("getProxyStats") << Script::value(map({{QStringLiteral("x"), 1}})) << false << fails << false << 0;
    row("stats success as int") << QStringLiteral("getProxyStats") << Script::value(map({{kSuccess, 1}})) << false << fails << false << 0;
    row("stats platform error") << QStringLiteral("getProxyStats") << error << true << QVariant(platform) << true << 0;
    row("stats wrong type") << QStringLiteral("getProxyStats") << wrong << false << fails << false << 0;

    const QVariantMap speeds = map({{kSuccess, true}, {QStringLiteral("uploadSpeed"), 10}, {QStringLiteral("downloadSpeed"), 20}});
    row("network speeds") << QStringLiteral("getNetworkStats") << Script::value(speeds) << false << QVariant(speeds) << false << 0;
    row("network no answer") << QStringLiteral("getNetworkStats") << noAnswer << true << QVariant(notOk) << true << 0;
    row("network platform error") << QStringLiteral("getNetworkStats") << error << false << QVariant(platform) << false << 0;
    row("network wrong type") << QStringLiteral("getNetworkStats") << wrong << false << fails << false << 0;

    const QVariantMap dns = map({{kSuccess, true}, {QStringLiteral("dnsEntries"), QStringLiteral("127.0.0.53")}});
    QVariantMap dnsPlatform = platform;
    dnsPlatform.insert(QStringLiteral("dnsEntries"), QString());
    row("dns list") << QStringLiteral("getDNSList") << Script::value(dns) << false << QVariant(dns) << false << 0;
    row("dns no answer") << QStringLiteral("getDNSList") << noAnswer << false
                         << QVariant(map({{kSuccess, false}, {QStringLiteral("dnsEntries"), QString()}})) << false << 0;
    row("dns platform error") << QStringLiteral("getDNSList") << error << false << QVariant(dnsPlatform) << false << 0;
    row("dns wrong type") << QStringLiteral("getDNSList") << wrong << false << fails << false << 0;

    // sm4Encrypt never fails to its caller.
    const QVariantMap cipher = map({{kSuccess, true}, {QStringLiteral("cipherHex"), QStringLiteral("00ff")}});
    row("sm4 cipher") << "sm4Encrypt" << Script::value(cipher) << false << QVariant(cipher) << false << 0;
    row("sm4 no answer") << "sm4Encrypt" << noAnswer << false << QVariant(notOk) << false << 0;
    row("sm4 platform error") << "sm4Encrypt" << error << false
                              << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("core crashed")}})) << false << 0;
    row("sm4 bare platform error") << "sm4Encrypt" << bareError << false
                                   << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("PlatformException")}})) << false << 0;
    row("sm4 wrong type") << "sm4Encrypt" << wrong << false << QVariant(kAnyError) << false << 0;
    row("sm4 channel failure") << "sm4Encrypt" << Script::failure(QStringLiteral("host gone")) << false
                               << QVariant(map({{kSuccess, false}, {kError, QStringLiteral("host gone")}})) << false << 0;

    const QVariantMap account = map({{kSuccess, true}, {QStringLiteral("email"), QStringLiteral("old@example.com")}, {QStringLiteral("toke"), QStringLiteral("t")}});
    row("legacy account") << QStringLiteral("getOldUserStatus") << Script::value(account) << false << QVariant(account) << false << 0;
    row("legacy no answer") << QStringLiteral("getOldUserStatus") << noAnswer << false << QVariant(notOk) << false << 0;
    row("legacy platform error") << QStringLiteral("getOldUserStatus") << error << false << QVariant(notOk) << false << 0;
    row("legacy wrong type") << QStringLiteral("getOldUserStatus") << wrong << false << fails << false << 0;

    // Starting and stopping the sharing servers count a missing answer as done.
    for (const char *method : {"startDLNAServer", "stopWebdavServer"}) {
        const QByteArray m(method);
        QTest::newRow((m + " true").constData()) << QString::fromLatin1(m) << Script::value(true) << false << QVariant(true) << false << 0;
        QTest::newRow((m + " false").constData()) << QString::fromLatin1(m) << Script::value(false) << false << QVariant(false) << false << 0;
        QTest::newRow((m + " no answer").constData()) << QString::fromLatin1(m) << noAnswer << false << QVariant(true) << false << 0;
        QTest::newRow((m + " platform error").constData()) << QString::fromLatin1(m) << error << false << QVariant(false) << false << 0;
        QTest::newRow((m + " wrong type").constData()) << QString::fromLatin1(m) << wrong << false << fails << false << 0;
    }
    const QVariantMap share = map({{kSuccess, true}, {QStringLiteral("sharePath"), QStringLiteral("/srv")}, {QStringLiteral("shareHost"), QStringLiteral("127.0.0.1")}});
    row("share status") << QStringLiteral("getDLNAServerStatus") << Script::value(share) << false << QVariant(share) << false << 0;
    row("share status no answer") << QStringLiteral("getDLNAServerStatus") << noAnswer << false << QVariant(notOk) << false << 0;
    row("share status platform error") << QStringLiteral("getDLNAServerStatus") << error << false << QVariant(notOk) << false << 0;
    row("share status wrong type") << QStringLiteral("getDLNAServerStatus") << wrong << false << fails << false << 0;
}

void TestProxyService::wrappers()
{
    QFETCH(QString, wrapper);
    QFETCH(Script, script);
    QFETCH(bool, runningBefore);
    QFETCH(QVariant, expected);
    QFETCH(bool, runningAfter);
    QFETCH(int, menuRebuilds);

    makeRunning(runningBefore);
    QSignalSpy menus(m_service.get(), &ProxyService::buildMenuRequested);
    const QString method = wrapper;
    m_channel->enqueue(method, script);

    testing::LogCapture log;
    const TaskOutcome<QVariant> outcome = runWrapper(wrapper);
    QCOMPARE(m_channel->methods(), QStringList{method});
    if (!expected.isValid()) {
        QVERIFY2(outcome.failed(), "the failure should reach the caller");
    } else if (expected == QVariant(kAnyError)) {
        QVERIFY(!outcome.failed());
        const QVariantMap result = outcome.value->toMap();
        QCOMPARE(result.value(kSuccess), QVariant(false));
        QVERIFY(result.value(kError).toString().contains(QStringLiteral("unexpected reply"))
                || result.value(kError).toString().contains(QStringLiteral("not a map")));
    } else {
        QVERIFY2(!outcome.failed(), qPrintable(outcome.failure.value_or(QString())));
        QCOMPARE(*outcome.value, expected);
    }
    QCOMPARE(m_service->isRunning(), runningAfter);
    QCOMPARE(menus.size(), menuRebuilds);
    if (wrapper == QLatin1String("startProxy") && script.reply.isError())
        QVERIFY(log.contains(QStringLiteral("Failed to start proxy: ")));
}

void TestProxyService::startMapOrder()
{
    m_channel->setReply(QStringLiteral("startProxy"), Script::value(map({{kSuccess, true}})));
    QCoro::waitFor(m_service->startProxy(sampleServer()));
    const ChannelMap sent = m_channel->callsTo(QStringLiteral("startProxy")).value(0).args;
    const QStringList expectedKeys{"relayIndex", "id", "suf", "num", "nameen", "port", "domain",
                                   "appConfigPath", "usepac", "listenHost", "httpPort", "socksPort", "enableSharing",
                                   "shareHost", "pacFilePath", "macID", "sessionToken", "proxyMode",
                                   "tun_proxy_two_process", "valid_port", "canBackRunning"};
    QCOMPARE(sent.keys(), expectedKeys);
    QCOMPARE(sent.value(QStringLiteral("relayIndex")), QVariant(qint64(0)));
    QCOMPARE(sent.value(QStringLiteral("appConfigPath")), QVariant(QStringLiteral("/data/start_cfg.json")));
    QCOMPARE(sent.value(QStringLiteral("usepac")), QVariant(1));
    QCOMPARE(sent.value(QStringLiteral("listenHost")), QVariant(QStringLiteral("127.0.0.1")));
    QCOMPARE(sent.value(QStringLiteral("httpPort")).toLongLong(), 2022);
    QCOMPARE(sent.value(QStringLiteral("socksPort")).toLongLong(), 1088);
    QCOMPARE(sent.value(QStringLiteral("enableSharing")), QVariant(false));
    QCOMPARE(sent.value(QStringLiteral("shareHost")), QVariant(QString()));
    QCOMPARE(sent.value(QStringLiteral("pacFilePath")), QVariant(m_pacAddress));
    QCOMPARE(sent.value(QStringLiteral("macID")), QVariant(CommonUtil::getDeviceId()));
    QCOMPARE(sent.value(QStringLiteral("sessionToken")), QVariant(QStringLiteral("0")));
    QCOMPARE(sent.value(QStringLiteral("proxyMode")), QVariant(QStringLiteral("tun")));
    QCOMPARE(sent.value(QStringLiteral("tun_proxy_two_process")).toLongLong(), 0);
    QCOMPARE(sent.value(QStringLiteral("valid_port")).toLongLong(), 18082);
    QCOMPARE(sent.value(QStringLiteral("canBackRunning")).toLongLong(), 0);
}

void TestProxyService::startMapVariants_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("pacAddress");
    QTest::addColumn<QStringList>("tailKeys"); // the keys after socksPort, up to macID
    QTest::addColumn<QVariantMap>("values");

    const QStringList noShare{"enableSharing", "shareHost", "pacFilePath", "macID"};
    QTest::newRow("pac off") << map({{"usePac", false}}) << QStringLiteral("0") << QStringLiteral("http://127.0.0.1:18082")
                             << QStringList{"enableSharing", "shareHost", "macID"} << map({{"usepac", 0}});
    // The script's address is sent only while the loopback server listens.
    QTest::newRow("pac server down") << QVariantMap() << QStringLiteral("0") << QString()
                                     << QStringList{"enableSharing", "shareHost", "macID"} << map({{"usepac", 1}});
    QTest::newRow("short user id") << QVariantMap() << QStringLiteral("abc") << QStringLiteral("http://127.0.0.1:18082") << noShare
                                   << map({{"macID", CommonUtil::getDeviceId()}});
    QTest::newRow("user id") << QVariantMap() << QStringLiteral("user-1234") << QStringLiteral("http://127.0.0.1:18082") << noShare
                             << map({{"macID", "user-1234"}});
    QTest::newRow("sharing on LAN, no auth")
        << map({{"enableSharing", true}, {"shareHost", "192.168.1.20"}, {"sharePort", 9000}}) << QStringLiteral("0") << QString()
        << QStringList{"enableSharing", "shareHost", "sharePort", "requireAuth", "macID"}
        << map({{"enableSharing", true}, {"shareHost", "192.168.1.20"}, {"sharePort", 9000}, {"requireAuth", false}});
    QTest::newRow("sharing with auth")
        << map({{"enableSharing", true}, {"shareHost", "203.0.113.9"}, {"requireAuth", true}, {"shareUser", "me"}}) << QStringLiteral("0")
        << QString() << QStringList{"enableSharing", "shareHost", "sharePort", "requireAuth", "shareUser", "sharePass", "macID"}
        << map({{"shareHost", "203.0.113.9"}, {"sharePort", 8088}, {"shareUser", "me"}, {"sharePass", "s3cret"}});
    // An open proxy on a public address is not enabled.
    QTest::newRow("sharing on public address, no auth")
        << map({{"enableSharing", true}, {"shareHost", "203.0.113.9"}}) << QStringLiteral("0") << QString()
        << QStringList{"enableSharing", "shareHost", "macID"} << map({{"enableSharing", false}, {"shareHost", QString()}});
    QTest::newRow("sharing without address, no auth")
        << map({{"enableSharing", true}}) << QStringLiteral("0") << QString() << QStringList{"enableSharing", "shareHost", "macID"}
        << map({{"enableSharing", false}});
}

void TestProxyService::startMapVariants()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, userId);
    QFETCH(QString, pacAddress);
    QFETCH(QStringList, tailKeys);
    QFETCH(QVariantMap, values);
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        if (it.value().typeId() == QMetaType::Bool)
            AppSetting::setUserBoolConfig(it.key(), it.value().toBool());
        else if (it.value().typeId() == QMetaType::Int)
            AppSetting::setUserIntConfig(it.key(), it.value().toInt());
        else
            AppSetting::setUserStringConfig(it.key(), it.value().toString());
    }
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("s3cret"));
    AuthService::instance().setUserIdForTesting(userId);
    m_pacAddress = pacAddress;

    const ChannelMap sent = m_service->buildStartMap(sampleServer(), QStringLiteral("/data/start_cfg.json"));
    const QStringList keys = sent.keys();
    const qsizetype from = keys.indexOf(QStringLiteral("socksPort")) + 1;
    const qsizetype to = keys.indexOf(QStringLiteral("macID")) + 1;
    QCOMPARE(keys.mid(from, to - from), tailKeys);
    for (auto it = values.begin(); it != values.end(); ++it)
        QCOMPARE(sent.value(it.key()).toString(), it.value().toString());
}

void TestProxyService::configurationFailureReachesCaller()
{
    ProxyService::Hooks hooks = m_service->hooks();
    hooks.buildMorvexConfig = [](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        throw std::runtime_error("cannot write start_cfg.json");
        co_return QString();
    };
    m_service->setHooks(hooks);
    const auto outcome = waitOutcome(m_service->startProxy(sampleServer()));
    QVERIFY(outcome.failed());
    QVERIFY(outcome.failure->contains(QStringLiteral("start_cfg.json")));
    QVERIFY(m_channel->calls().isEmpty());
}

void TestProxyService::reconnectOnlyWhileRunning()
{
    QCoro::waitFor(m_service->checkToReconnect());
    QVERIFY(m_channel->calls().isEmpty());
    QVERIFY(m_delays.isEmpty());

    makeRunning(true);
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true));
    m_channel->setReply(QStringLiteral("startProxy"), Script::value(map({{kSuccess, true}})));
    QCoro::waitFor(m_service->checkToReconnect());
    QCOMPARE(m_delays, QList<std::chrono::milliseconds>{std::chrono::milliseconds{500}});
    // The start was requested, not awaited: it completes afterwards.
    QTRY_COMPARE(m_channel->methods(), (QStringList{"stopProxy", "startProxy"}));
    QTRY_VERIFY(m_service->isRunning());
    QCOMPARE(m_channel->callsTo(QStringLiteral("startProxy")).value(0).args.value(QStringLiteral("domain")),
             QVariant(QStringLiteral("tw01.example.net")));
}

// No catalogue holds a server: the running core is neither stopped nor started with an
// empty record, and the failure says why.
void TestProxyService::reconnectWithoutAnyServerFails()
{
    ProxyService::Hooks hooks = m_service->hooks();
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return std::nullopt; };
    m_service->setHooks(hooks);
    makeRunning(true);
    testing::LogCapture log;
    const auto outcome = waitOutcome(m_service->checkToReconnect());
    QVERIFY(outcome.failed());
    QVERIFY2(outcome.failure->contains(QStringLiteral("no server catalogue holds a server")), qPrintable(*outcome.failure));
    QVERIFY(log.contains(QStringLiteral("Cannot reconnect: no server catalogue holds a server")));
    QVERIFY(m_channel->calls().isEmpty());
    QVERIFY(m_delays.isEmpty());
    QVERIFY(m_service->isRunning());
}

void TestProxyService::currentServerConfigSwallowsFailure()
{
    QCOMPARE(QCoro::waitFor(m_service->getCurrentServerConfig()), sampleServer());
    ProxyService::Hooks hooks = m_service->hooks();
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> {
        throw std::runtime_error("catalogue broken");
        co_return std::nullopt;
    };
    m_service->setHooks(hooks);
    testing::LogCapture log;
    QVERIFY(QCoro::waitFor(m_service->getCurrentServerConfig()).isEmpty());
    QVERIFY(log.contains(QStringLiteral("Error getting current server config: catalogue broken")));
}

void TestProxyService::proxyIpAsksThroughLocalSocksPort()
{
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), 1999);
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), QStringLiteral("http://127.0.0.1:1/ip"));
    QStringList asked;
    ProxyService::Hooks hooks = m_service->hooks();
    hooks.getMyIp = [&asked](QString url, int port, QString host) -> QCoro::Task<QString> {
        asked << url << QString::number(port) << host;
        co_return QStringLiteral("198.51.100.4");
    };
    m_service->setHooks(hooks);
    QCOMPARE(QCoro::waitFor(m_service->getProxyIP()), QStringLiteral("198.51.100.4"));
    QCOMPARE(asked, (QStringList{"http://127.0.0.1:1/ip", "1999", "127.0.0.1"}));
}

void TestProxyService::localClientsFollowTheListeningDecision_data()
{
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<bool>("sharingWithAuth");
    QTest::addColumn<QString>("reachedAt");
    QTest::newRow("loopback") << "127.0.0.1" << false << "127.0.0.1";
    // A listenHost that the core does not use must not send local requests elsewhere.
    QTest::newRow("public address, not sharing") << "203.0.113.5" << false << "127.0.0.1";
    QTest::newRow("public address, sharing with authentication") << "203.0.113.5" << true << "203.0.113.5";
    QTest::newRow("every address, sharing with authentication") << "0.0.0.0" << true << "127.0.0.1";
}

// The exit-address check and the AI chat's HTTP client reach the core where it listens.
void TestProxyService::localClientsFollowTheListeningDecision()
{
    QFETCH(QString, listenHost);
    QFETCH(bool, sharingWithAuth);
    QFETCH(QString, reachedAt);
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), listenHost);
    if (sharingWithAuth) {
        AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), true);
        AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), true);
        AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("user"));
        AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("pass"));
    }
    QString askedHost;
    ProxyService::Hooks hooks = m_service->hooks();
    hooks.getMyIp = [&askedHost](QString, int, QString host) -> QCoro::Task<QString> {
        askedHost = host;
        co_return QString();
    };
    m_service->setHooks(hooks);
    QCoro::waitFor(m_service->getProxyIP());
    QCOMPARE(askedHost, reachedAt);
    QCOMPARE(ProxyClientAdapter::localProxyDirective(), QStringLiteral("PROXY %1:2022").arg(reachedAt));
}

// The whole road on this machine: the service, the in-process channel and the stand-in host.
void TestProxyService::againstStandInHost()
{
    QTemporaryDir dir;
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    ProxyService service(&channel);

    const quint16 socks = freeLoopbackPort();
    quint16 http = freeLoopbackPort();
    while (http == socks)
        http = freeLoopbackPort();
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socks);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), http);
    FakeHttpServer echo;
    QVERIFY(echo.listen());
    echo.route("GET", QStringLiteral("/ip"), FakeHttpResponse::text("198.51.100.23\n"));
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), echo.url(QStringLiteral("/ip")).toString());

    // The engine's own IP utilities, with only the configuration writer replaced.
    ProxyService::Hooks hooks;
    hooks.buildMorvexConfig = [&dir, socks, http](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        CoreConfigOptions files;
        files.key = CommonUtil::getDeviceId();
        files.socksPort = socks;
        files.httpPort = http;
        co_return writeCoreConfigFiles(dir.path(), files).startPath;
    };
    service.setHooks(hooks);

    QCOMPARE(QCoro::waitFor(service.startProxy(sampleServer())), map({{kSuccess, true}}));
    QVERIFY(service.isRunning());
    QCOMPARE(QCoro::waitFor(service.getProxyIP()), QStringLiteral("198.51.100.23"));
    QCOMPARE(echo.requestsTo(QStringLiteral("/ip")).size(), 1);
    const QVariantMap speeds = QCoro::waitFor(service.getNetworkStats());
    QVERIFY(speeds.value(QStringLiteral("downloadSpeed")).toLongLong() > 0);

    // A second start on the same ports while running restarts, it is not "port_in_use".
    QCOMPARE(QCoro::waitFor(service.startProxy(sampleServer())), map({{kSuccess, true}}));
    QVERIFY(QCoro::waitFor(service.stopProxy()));
    QVERIFY(!service.isRunning());
    QCOMPARE(QCoro::waitFor(service.getProxyStats()).value(kSuccess), QVariant(false));
    QCOMPARE(QCoro::waitFor(service.getProxyIP()), QString());
}

void TestProxyService::eventBusCounts()
{
    NetControllerEventBus::reset();
    QCOMPARE(NetControllerEventBus::eventType(), 0);
    QSignalSpy spy(NetControllerEventBus::notifier(), &NetControllerEventBus::eventTypeChanged);
    for (int i = 0; i < 3; ++i)
        NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).toInt(), 1001);
    QCOMPARE(spy.at(1).at(0).toInt(), 1002);
    QCOMPARE(spy.at(2).at(0).toInt(), 1003);
    for (int i = 3; i < 1000; ++i)
        NetControllerEventBus::notifyEvent(1);
    QCOMPARE(NetControllerEventBus::eventType(), 1000);
    NetControllerEventBus::notifyEvent(1);
    QCOMPARE(NetControllerEventBus::eventType(), 1001);
    NetControllerEventBus::reset();
}

void TestProxyService::connectionStateText()
{
    QCOMPARE(toString(ProxyConnectionState::connecting), QStringLiteral("ProxyConnectionState.connecting"));
    QCOMPARE(toString(ProxyConnectionState::connected), QStringLiteral("ProxyConnectionState.connected"));
    QCOMPARE(toString(ProxyConnectionState::disconnecting), QStringLiteral("ProxyConnectionState.disconnecting"));
    QCOMPARE(toString(ProxyConnectionState::disconnected), QStringLiteral("ProxyConnectionState.disconnected"));
}

QTEST_GUILESS_MAIN(TestProxyService)
#include "tst_proxy_service.moc"
