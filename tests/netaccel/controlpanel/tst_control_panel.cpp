// The control panel's logic: the connect road against the stand-in host and a scripted
// channel, the start result paths, the pending-start poll, the exit-address check, the
// selectors that reconnect, the notice and the copied command.

#include "core/account/auth_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "netaccel/controlpanel/control_panel_state.h"
#include "nettools/toolbox/speed_test_run.h"
#include "nettools/toolbox/toolbox_state.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace quillon;
using namespace quillon::fakes;
using Script = FakeChannel::Script;
using State = ProxyConnectionState;
using namespace std::chrono_literals;

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap out;
    for (const auto &[k, v] : entries)
        out.insert(k, v);
    return out;
}

ServerEntry server(const QString &id, const QString &name = QStringLiteral("Tokyo 01"))
{
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["suf"] = "jp";
    json["num"] = "1";
    json["namecn"] = name.toStdString();
    json["port"] = "443";
    return ServerEntry::fromJson(json);
}

const QVariantMap kRunning = map({{QStringLiteral("success"), true}});
const QVariantMap kStopped = map({{QStringLiteral("success"), false}});

// Lets a test hold one kind of pause until it opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The native host with its own SM4 and state, except that a start only reads what the core
// is told (the start configuration and the proxy configuration it names) and answers that
// the core runs, without opening a port: the core may be told to listen off loopback.
class ListenRecordingHost : public NativeHost {
public:
    explicit ListenRecordingHost(StandInHost &inner)
        : m_inner(inner)
    {
    }

    QVariantMap proxyConfig; // of the last start
    bool running = false;

    QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap args) override
    {
        if (method == QLatin1String("startProxy")) {
            const QString key = args.value(QStringLiteral("macID")).toString();
            const auto read = [&key](const QString &path) {
                QFile file(path);
                return file.open(QIODevice::ReadOnly) ? StandInHost::readConfigText(file.readAll(), key) : QVariantMap();
            };
            const QVariantMap start = read(args.value(QStringLiteral("appConfigPath")).toString());
            proxyConfig = read(start.value(QStringLiteral("ssrCfgPath")).toString());
            running = !proxyConfig.isEmpty();
            co_return ChannelReply::value(QVariantMap{{QStringLiteral("success"), running}});
        }
        if (method == QLatin1String("getProxyStats"))
            co_return ChannelReply::value(QVariantMap{{QStringLiteral("success"), running}});
        if (method == QLatin1String("stopProxy")) {
            running = false;
            co_return ChannelReply::value(true);
        }
        co_return co_await m_inner.handleCall(method, args);
    }

private:
    StandInHost &m_inner;
};

struct Message {
    QString text;
    ControlPanelState::MessageKind kind;
    int milliseconds;
};

} // namespace

class TestControlPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void connectAgainstStandInHost();
    void connectThroughTheWholeEngine();
    void successShowsRunningAddress();
    void pendingStartPolls_data();
    void pendingStartPolls();
    void refusedStart_data();
    void refusedStart();
    void configurationFailureEndsDisconnected();
    void tapWithoutServer();
    void exitAddressWarning_data();
    void exitAddressWarning();
    void toggleSilencesEarlierWarning();
    void stopRefusedStaysConnected();
    void stopFailureEndsDisconnected();
    void shownAddressIsTheListenAddress_data();
    void shownAddressIsTheListenAddress();
    void runningInfoSharing_data();
    void runningInfoSharing();
    void serverChange();
    void earlyStatusReadKeepsATap();
    void reconnectWaitIsInert();
    void reconnectKeepsAStateItDidNotStartFrom();
    void ruleAndProxyModeReconnect();
    void busListener();
    void noticeTap_data();
    void noticeTap();
    void noticeAndProxyModeLabel();
    void copyCommand();

private:
    // A panel state over the scripted channel, started, with its first status load done.
    void startState(bool withServer);
    ControlPanelState *makeState(bool withServer = true)
    {
        startState(withServer);
        return m_state.get();
    }
    ControlPanelState::Deps deps();
    void connectScripted(ControlPanelState *state);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
    std::unique_ptr<ControlPanelState> m_state;
    QList<std::chrono::milliseconds> m_delays;
    QStringList m_events;
    QList<Message> m_messages;
    QStringList m_dialogs;
    QList<QUrl> m_opened;
    QString m_clipboard;
    QStringList m_exitAddresses; // answers of the exit-address service, in order ("" after them)
    QString m_buildFailure;
    std::optional<ServerEntry> m_serverById;
    QHash<qint64, Gate *> m_gates; // pauses (ms) held until opened
    qint64 m_clock = 1000;
    std::unique_ptr<Gate> m_ipGate; // holds the exit-address answers until opened
};

void TestControlPanel::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    NetControllerEventBus::reset();
    m_channel = std::make_unique<FakeChannel>();
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kStopped));
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true));
    m_channel->setReply(QStringLiteral("checkResetProxyConfig"), Script::value(true));
    m_service = std::make_unique<ProxyService>(m_channel.get());
    ProxyService::Hooks hooks;
    hooks.buildMorvexConfig = [this](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        if (!m_buildFailure.isEmpty())
            throw std::runtime_error(m_buildFailure.toStdString());
        co_return QStringLiteral("/data/start_cfg.json");
    };
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return server("1"); };
    hooks.pacFileAddress = [](const ServerEntry &) { return QString(); };
    hooks.getMyIp = [this](QString, int, QString) -> QCoro::Task<QString> {
        if (m_ipGate && !m_ipGate->isOpen)
            co_await qCoro(m_ipGate.get(), &Gate::opened);
        co_return m_exitAddresses.isEmpty() ? QString() : m_exitAddresses.takeFirst();
    };
    hooks.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    m_service->setHooks(hooks);
    m_delays.clear();
    m_events.clear();
    m_messages.clear();
    m_dialogs.clear();
    m_opened.clear();
    m_clipboard.clear();
    m_exitAddresses = {QStringLiteral("203.0.113.9")};
    m_buildFailure.clear();
    m_serverById = server(QStringLiteral("1"));
    m_gates.clear();
}

void TestControlPanel::cleanup()
{
    m_state.reset();
    // Pauses still under way end now, before the objects they use go.
    QTest::qWait(20);
    MethodChannel::setProxyChannel(nullptr);
    AuthService::instance().setInitializedForTesting(false);
    if (QStandardPaths::isTestModeEnabled()) {
        QDir(CommonUtil::getMydataDirectory()).removeRecursively();
        QStandardPaths::setTestModeEnabled(false);
    }
    m_ipGate.reset();
    qDeleteAll(m_gates);
    m_gates.clear();
    m_service.reset();
    m_channel.reset();
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
    NetControllerEventBus::reset();
}

ControlPanelState::Deps TestControlPanel::deps()
{
    ControlPanelState::Deps d;
    d.proxy = m_service.get();
    d.getServerById = [this](QString id) -> QCoro::Task<std::optional<ServerEntry>> {
        if (!m_serverById)
            co_return std::nullopt;
        ServerEntry entry = *m_serverById;
        entry.setText(QStringLiteral("id"), id);
        co_return entry;
    };
    d.checkFirstRun = [this] { m_events << QStringLiteral("<checkFirstRun>"); };
    d.noticeMessage = []() -> QCoro::Task<QString> { co_return QString(); };
    d.logEvent = [this](const QString &name) { m_events << name; };
    d.delay = [this](std::chrono::milliseconds pause) -> QCoro::Task<void> {
        m_delays.append(pause);
        if (Gate *gate = m_gates.value(pause.count()); gate && !gate->isOpen)
            co_await qCoro(gate, &Gate::opened);
        else
            co_await QCoro::sleepFor(0ms);
    };
    d.now = [this] { return ++m_clock; };
    d.openUrl = [this](const QUrl &url) {
        m_opened << url;
        return true;
    };
    d.setClipboard = [this](const QString &text) { m_clipboard = text; };
    return d;
}

void TestControlPanel::startState(bool withServer)
{
    if (!withServer)
        m_serverById.reset();
    m_state = std::make_unique<ControlPanelState>(deps());
    connect(m_state.get(), &ControlPanelState::message, this,
            [this](const QString &text, ControlPanelState::MessageKind kind, int ms) { m_messages.append({text, kind, ms}); });
    connect(m_state.get(), &ControlPanelState::warningDialogRequested, this,
            [this](const QString &text) { m_dialogs << text; });
    m_state->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_state->isInitialized(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("getProxyStats")).size(), 1, 10000);
    QTRY_VERIFY(m_delays.contains(ControlPanelState::kInitialStatusDelay));
    m_channel->clearCalls();
    m_delays.clear();
    m_events.clear();
}

void TestControlPanel::connectScripted(ControlPanelState *state)
{
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kRunning));
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    QTRY_COMPARE(state->exitAddress(), QStringLiteral("203.0.113.9"));
    m_channel->clearCalls();
    m_delays.clear();
    m_events.clear();
}

void TestControlPanel::connectAgainstStandInHost()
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

    // The engine's own exit-address lookup; only the configuration writer is replaced.
    ProxyService::Hooks hooks = ProxyService::defaultHooks();
    hooks.buildMorvexConfig = [&dir, socks, http](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        CoreConfigOptions files;
        files.key = CommonUtil::getDeviceId();
        files.socksPort = socks;
        files.httpPort = http;
        co_return writeCoreConfigFiles(dir.path(), files).startPath;
    };
    service.setHooks(hooks);

    ControlPanelState::Deps d = deps();
    d.proxy = &service;
    ControlPanelState state(d);
    QSignalSpy checked(&state, &ControlPanelState::exitAddressChecked);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.isInitialized(), 10000);
    QTRY_VERIFY(m_delays.contains(ControlPanelState::kInitialStatusDelay));
    QCOMPARE(toString(state.connectionState()), toString(State::disconnected));

    state._toggleConnection();
    QCOMPARE(m_events, QStringList({QStringLiteral("<checkFirstRun>"), QStringLiteral("con")}));
    QCOMPARE(toString(state.connectionState()), toString(State::connecting));
    QTRY_COMPARE_WITH_TIMEOUT(toString(state.connectionState()), toString(State::connected), 15000);
    QVERIFY(host.isProxyRunning());
    QCOMPARE(state.runningInfo(), QStringLiteral("Running on 127.0.0.1:%1").arg(http));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(state.exitAddress(), QStringLiteral("198.51.100.23"));
    QCOMPARE(echo.requestsTo(QStringLiteral("/ip")).size(), 1);
    QVERIFY(m_messages.isEmpty());

    state._toggleConnection();
    QCOMPARE(toString(state.connectionState()), toString(State::disconnecting));
    QTRY_COMPARE_WITH_TIMEOUT(toString(state.connectionState()), toString(State::disconnected), 15000);
    QVERIFY(!host.isProxyRunning());
    for (quint16 port : {socks, http}) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!probe.waitForConnected(2000));
    }
    QVERIFY(m_events.contains(QStringLiteral("discon")));
}

// Nothing replaced below the panel: the catalogue's server, every configuration file
// written and SM4-encrypted through the channel, the stand-in host reading them back.
void TestControlPanel::connectThroughTheWholeEngine()
{
    QStandardPaths::setTestModeEnabled(true);
    QDir(CommonUtil::getMydataDirectory()).removeRecursively();
    AuthService::instance().setInitializedForTesting(true);
    QTemporaryDir dir;
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    MethodChannel::setProxyChannel(&channel);
    ProxyService service(&channel);

    const quint16 socks = freeLoopbackPort();
    quint16 http = freeLoopbackPort();
    while (http == socks)
        http = freeLoopbackPort();
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socks);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), http);
    AppSetting::setUserBoolConfig(QStringLiteral("usePac"), false);
    FakeHttpServer echo;
    QVERIFY(echo.listen());
    echo.route("GET", QStringLiteral("/ip"), FakeHttpResponse::text("198.51.100.77\n"));
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), echo.url(QStringLiteral("/ip")).toString());

    ControlPanelState::Deps d = deps();
    d.proxy = &service;
    d.getServerById = ControlPanelState::defaultDeps().getServerById;
    ControlPanelState state(d);
    QSignalSpy checked(&state, &ControlPanelState::exitAddressChecked);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.isInitialized(), 15000);
    QVERIFY(state.currentServer());
    state._toggleConnection();
    QTRY_VERIFY_WITH_TIMEOUT(state.connectionState() != State::connecting, 20000);
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char(' '))));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.isEmpty() ? QString() : m_messages.first().text));
    QCOMPARE(toString(state.connectionState()), toString(State::connected));
    QVERIFY(host.isProxyRunning());
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(state.exitAddress(), QStringLiteral("198.51.100.77"));

    state._toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state.connectionState()), toString(State::disconnected), 15000);
    QVERIFY(!host.isProxyRunning());
}

void TestControlPanel::successShowsRunningAddress()
{
    ControlPanelState *state = makeState();
    QCOMPARE(state->runningInfo(), QString());
    connectScripted(state);
    QCOMPARE(state->runningInfo(), QStringLiteral("Running on 127.0.0.1:2022"));
    QVERIFY(m_messages.isEmpty());
    const auto starts = m_channel->calls();
    QVERIFY(starts.isEmpty());
}

void TestControlPanel::pendingStartPolls_data()
{
    QTest::addColumn<int>("misses");
    QTest::addColumn<bool>("runs");
    QTest::newRow("running at the third query") << 2 << true;
    QTest::newRow("running at the tenth query") << 9 << true;
    QTest::newRow("never running") << 10 << false;
    QTest::newRow("queries failing") << -1 << false;
}

void TestControlPanel::pendingStartPolls()
{
    QFETCH(int, misses);
    QFETCH(bool, runs);
    ControlPanelState *state = makeState();
    QSignalSpy finished(state, &ControlPanelState::pollFinished);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::pendingStart());
    if (misses < 0) {
        // A state query that fails counts as a miss: the panel never stays "connecting".
        m_channel->setReply(QStringLiteral("getProxyStats"), Script::failure(QStringLiteral("channel closed")));
    } else {
        for (int i = 0; i < misses; ++i)
            m_channel->enqueue(QStringLiteral("getProxyStats"), Script::value(kStopped));
        m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(runs ? kRunning : kStopped));
    }

    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(finished.at(0).at(0).toBool(), runs);
    const int queries = runs ? misses + 1 : 10;
    QCOMPARE(m_channel->callsTo(QStringLiteral("getProxyStats")).size(), queries);
    if (runs) {
        QCOMPARE(toString(state->connectionState()), toString(State::connected));
        QCOMPARE(state->runningInfo(), QStringLiteral("Running on 127.0.0.1:2022"));
        QCOMPARE(m_delays.count(ControlPanelState::kPollInterval), misses);
        QCOMPARE(m_delays.count(ControlPanelState::kPollHitDelay), 1);
        QVERIFY(m_channel->callsTo(QStringLiteral("checkResetProxyConfig")).isEmpty());
    } else {
        QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
        QCOMPARE(state->runningInfo(), QString());
        QCOMPARE(m_delays.count(ControlPanelState::kPollInterval), 10);
        QTRY_COMPARE(m_channel->callsTo(QStringLiteral("checkResetProxyConfig")).size(), 1);
        QVERIFY(m_messages.isEmpty());
    }
    QVERIFY(m_dialogs.isEmpty());
}

void TestControlPanel::refusedStart_data()
{
    QTest::addColumn<Script>("reply");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("port in use") << Script::error(QStringLiteral("port_in_use"), QStringLiteral("port_in_use"))
                                 << QStringLiteral("A proxy port is already in use by another program.");
    QTest::newRow("refusal in the reply")
            << Script::value(map({{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("config_invalid")}}))
            << QStringLiteral("The start configuration could not be read.");
    QTest::newRow("code without a text") << Script::value(map({{QStringLiteral("success"), false},
                                                                {QStringLiteral("error"), QStringLiteral("odd_code")}}))
                                         << QStringLiteral("controlpanelpage_fix.odd_code");
    QTest::newRow("refusal without error") << Script::value(kStopped) << QString();
}

void TestControlPanel::refusedStart()
{
    QFETCH(Script, reply);
    QFETCH(QString, dialog);
    ControlPanelState *state = makeState();
    m_channel->enqueue(QStringLiteral("startProxy"), reply);
    QSignalSpy changes(state, &ControlPanelState::connectionStateChanged);
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
    QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
    QCOMPARE(m_dialogs, dialog.isEmpty() ? QStringList() : QStringList{dialog});
    QVERIFY(m_messages.isEmpty());
}

void TestControlPanel::configurationFailureEndsDisconnected()
{
    ControlPanelState *state = makeState();
    m_buildFailure = QStringLiteral("disk full");
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), 1, 10000);
    QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
    QCOMPARE(m_messages.at(0).text, QStringLiteral("Connection failed: disk full"));
    QCOMPARE(m_messages.at(0).kind, ControlPanelState::MessageKind::Failure);
    QCOMPARE(m_messages.at(0).milliseconds, 3000);
    QVERIFY(m_channel->callsTo(QStringLiteral("startProxy")).isEmpty());
    QVERIFY(m_dialogs.isEmpty());
}

void TestControlPanel::tapWithoutServer()
{
    ControlPanelState *state = makeState(false);
    QVERIFY(!state->currentServer());
    QCOMPARE(state->serverSubtitle(), QStringLiteral("Please select a server first"));
    const qint64 before = state->attemptStamp();
    state->_toggleConnection();
    QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
    QVERIFY(state->attemptStamp() > before);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).text, QStringLiteral("Please select a server first"));
    QCOMPARE(m_messages.at(0).milliseconds, 2000);
    QVERIFY(!m_events.contains(QStringLiteral("con")));
    QTest::qWait(20);
    QVERIFY(m_channel->callsTo(QStringLiteral("startProxy")).isEmpty());
}

void TestControlPanel::exitAddressWarning_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("lookups");
    QTest::addColumn<bool>("warns");
    QTest::newRow("empty twice") << QStringList{} << QString() << 2 << true;
    QTest::newRow("empty then found") << QStringList{QString(), QStringLiteral("203.0.113.7")}
                                      << QStringLiteral("203.0.113.7") << 2 << false;
    QTest::newRow("three characters") << QStringList{QStringLiteral("1.2")} << QStringLiteral("1.2") << 1 << true;
    QTest::newRow("four characters") << QStringList{QStringLiteral("::1a")} << QStringLiteral("::1a") << 1 << false;
}

void TestControlPanel::exitAddressWarning()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, address);
    QFETCH(int, lookups);
    QFETCH(bool, warns);
    ControlPanelState *state = makeState();
    m_exitAddresses = answers;
    const int before = int(m_exitAddresses.size());
    QSignalSpy checked(state, &ControlPanelState::exitAddressChecked);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    // The echo service answers once the panel shows "connected", as a remote one would.
    m_ipGate = std::make_unique<Gate>();
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    m_ipGate->open();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 10000);
    QCOMPARE(state->exitAddress(), address);
    QCOMPARE(m_delays.count(ControlPanelState::kIpRetryDelay), lookups - 1);
    QVERIFY(before - m_exitAddresses.size() <= lookups);
    if (warns) {
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).text,
                 QStringLiteral("The current server appears to be unavailable. Please try another server."));
        QCOMPARE(m_messages.at(0).milliseconds, 10000);
    } else {
        QVERIFY(m_messages.isEmpty());
    }
    QCOMPARE(toString(state->connectionState()), toString(State::connected));
}

void TestControlPanel::toggleSilencesEarlierWarning()
{
    ControlPanelState *state = makeState();
    m_exitAddresses.clear();
    auto *gate = new Gate;
    m_gates.insert(ControlPanelState::kIpRetryDelay.count(), gate);
    QSignalSpy checked(state, &ControlPanelState::exitAddressChecked);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    QVERIFY(m_delays.contains(ControlPanelState::kIpRetryDelay));
    // A disconnect while the retry waits: the late empty answer warns nobody.
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::disconnected), 10000);
    gate->open();
    QTRY_COMPARE(checked.size(), 1);
    QVERIFY(m_messages.isEmpty());
}

void TestControlPanel::stopRefusedStaysConnected()
{
    ControlPanelState *state = makeState();
    connectScripted(state);
    m_channel->enqueue(QStringLiteral("stopProxy"), Script::value(false));
    state->_toggleConnection();
    QCOMPARE(toString(state->connectionState()), toString(State::disconnecting));
    QVERIFY(state->shrinkAnimationOn());
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    QCOMPARE(m_delays.count(ControlPanelState::kShrinkStepDelay), 20);
    QVERIFY(!state->shrinkAnimationOn());
    QCOMPARE(state->buttonScale(), 1.0);
    QCOMPARE(m_events, QStringList{QStringLiteral("discon")});
}

void TestControlPanel::stopFailureEndsDisconnected()
{
    ControlPanelState *state = makeState();
    connectScripted(state);
    m_channel->enqueue(QStringLiteral("stopProxy"), Script::failure(QStringLiteral("host gone")));
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), 1, 10000);
    QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
    QVERIFY(m_messages.at(0).text.startsWith(QStringLiteral("Connection failed: ")));
    QVERIFY(m_messages.at(0).text.contains(QStringLiteral("host gone")));
}

void TestControlPanel::shownAddressIsTheListenAddress_data()
{
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<QString>("shareHost");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("password");
    QTest::newRow("defaults") << "127.0.0.1" << false << "" << false << "";
    QTest::newRow("LAN listenHost without sharing") << "192.168.7.5" << false << "" << false << "";
    QTest::newRow("sharing on a private host") << "127.0.0.1" << true << "192.168.7.5" << false << "";
    QTest::newRow("sharing without authentication on a public host") << "0.0.0.0" << true << "203.0.113.5" << false << "";
    QTest::newRow("authentication with an empty password") << "0.0.0.0" << true << "203.0.113.5" << true << "";
    QTest::newRow("authentication complete, every address") << "0.0.0.0" << true << "203.0.113.5" << true << "secret";
}

// Whatever the settings say, the panel's address, the copied command, the speed test's
// and the IP lookup's proxy are where the core was told to listen.
void TestControlPanel::shownAddressIsTheListenAddress()
{
    QFETCH(QString, listenHost);
    QFETCH(bool, sharing);
    QFETCH(QString, shareHost);
    QFETCH(bool, auth);
    QFETCH(QString, password);
    QStandardPaths::setTestModeEnabled(true);
    QDir(CommonUtil::getMydataDirectory()).removeRecursively();
    AuthService::instance().setInitializedForTesting(true);
    QTemporaryDir dir;
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost inner(options);
    ListenRecordingHost host(inner);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    MethodChannel::setProxyChannel(&channel);
    ProxyService service(&channel);
    ProxyService::Hooks hooks = ProxyService::defaultHooks();
    hooks.getMyIp = [](QString, int, QString) -> QCoro::Task<QString> { co_return QStringLiteral("203.0.113.9"); };
    service.setHooks(hooks);

    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), 3088);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 3022);
    AppSetting::setUserBoolConfig(QStringLiteral("usePac"), false);
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), listenHost);
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), sharing);
    AppSetting::setUserStringConfig(QStringLiteral("shareHost"), shareHost);
    AppSetting::setUserIntConfig(QStringLiteral("sharePort"), 9099);
    AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), auth);
    AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("friend"));
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), password);

    ControlPanelState::Deps d = deps();
    d.proxy = &service;
    ControlPanelState state(d);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(state.isInitialized(), 15000);
    state._toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state.connectionState()), toString(State::connected), 20000);
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char(' '))));

    // What the core was told.
    const QVariantMap told = host.proxyConfig;
    const QString heard = told.value(QStringLiteral("listenHost")).toString();
    QVERIFY(!heard.isEmpty());
    const QString httpPort = told.value(QStringLiteral("httpPort")).toString();
    const int socksPort = told.value(QStringLiteral("socksPort")).toInt();
    QString expected = QStringLiteral("Running on ") + heard + QLatin1Char(':') + httpPort;
    if (told.value(QStringLiteral("enableSharing")).toBool())
        expected += QLatin1Char('/') + told.value(QStringLiteral("shareHost")).toString() + QLatin1Char(':')
                    + told.value(QStringLiteral("sharePort")).toString();
    QCOMPARE(state.runningInfo(), expected);

    // A client on this machine reaches a core that listens on every address at 127.0.0.1.
    const QString reach = heard == QLatin1String("0.0.0.0") ? QStringLiteral("127.0.0.1") : heard;
    state.copyProxyCommand();
    const QString address = QStringLiteral("http://") + reach + QLatin1Char(':') + httpPort;
    QCOMPARE(m_clipboard, QStringLiteral("export https_proxy=") + address + QStringLiteral(" http_proxy=") + address);
    QCOMPARE(SpeedTestRun::proxiedLegProxy(), qMakePair(reach, socksPort));
    QCOMPARE(IpLookupRun::proxiedLookupProxy(), qMakePair(reach, socksPort));
}

void TestControlPanel::runningInfoSharing_data()
{
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<QString>("shareHost");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sharing off") << false << QStringLiteral("192.0.2.5") << QStringLiteral("Running on 127.0.0.1:3033");
    QTest::newRow("one character") << true << QStringLiteral("x") << QStringLiteral("Running on 127.0.0.1:3033");
    QTest::newRow("two characters") << true << QStringLiteral("ab") << QStringLiteral("Running on 127.0.0.1:3033/ab:9099");
}

void TestControlPanel::runningInfoSharing()
{
    QFETCH(bool, sharing);
    QFETCH(QString, shareHost);
    QFETCH(QString, expected);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 3033);
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), sharing);
    AppSetting::setUserStringConfig(QStringLiteral("shareHost"), shareHost);
    AppSetting::setUserIntConfig(QStringLiteral("sharePort"), 9099);
    // With authentication the engine keeps sharing on any host it is given.
    AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), true);
    AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("friend"));
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("secret"));
    ControlPanelState state(deps());
    QCOMPARE(state._getRunningInfo(), expected);
}

void TestControlPanel::serverChange()
{
    ControlPanelState *state = makeState();
    QCOMPARE(state->serverSubtitle(), QStringLiteral("Current server: Tokyo 01"));
    ServerEntry custom = server(QStringLiteral("1"));
    custom.setText(QStringLiteral("nameCustom"), QStringLiteral("Home"));
    QCOMPARE(ControlPanelState::serverDisplayName(custom), QStringLiteral("Home ⇄ Tokyo 01"));

    // The same server again, or none: only the page closes (or stays by keepOpen).
    state->switchToServerListPage();
    QVERIFY(state->serverPageOpen());
    QCoro::waitFor(state->_selectNewServer(server(QStringLiteral("1")), true));
    QVERIFY(state->serverPageOpen());
    QCoro::waitFor(state->_selectNewServer(std::nullopt, false));
    QVERIFY(!state->serverPageOpen());

    // Another server while disconnected: stored, no stop, no start.
    state->switchToServerListPage();
    QCoro::waitFor(state->_selectNewServer(server(QStringLiteral("7")), false));
    QVERIFY(!state->serverPageOpen());
    QCOMPARE(state->currentServer()->text(QStringLiteral("id")), QStringLiteral("7"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tavoroserver"), QString()), QStringLiteral("7"));
    QVERIFY(m_channel->calls().isEmpty());

    // Another server while connected: stop, disconnected, 500 ms, connect with the new one.
    connectScripted(state);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    QSignalSpy changes(state, &ControlPanelState::connectionStateChanged);
    state->_selectNewServer(server(QStringLiteral("9")), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("startProxy")).size(), 1, 10000);
    QTRY_COMPARE(toString(state->connectionState()), toString(State::connected));
    QCOMPARE(toString(changes.at(0).at(0).value<State>()), toString(State::disconnected));
    QCOMPARE(toString(changes.at(1).at(0).value<State>()), toString(State::connecting));
    QCOMPARE(m_channel->methods().first(), QStringLiteral("stopProxy"));
    QVERIFY(m_delays.contains(ControlPanelState::kReconnectDelay));
    QCOMPARE(m_channel->callsTo(QStringLiteral("startProxy")).at(0).args.value(QStringLiteral("id")).toString(),
             QStringLiteral("9"));
    QCOMPARE(m_events, QStringList{QStringLiteral("con")});
}

void TestControlPanel::earlyStatusReadKeepsATap()
{
    // The first status read of a panel just shown answers while a tap's start is under way:
    // "not running" then is no news, and must not turn "connecting" back into "disconnected".
    auto *gate = new Gate;
    m_gates.insert(ControlPanelState::kInitialStatusDelay.count(), gate);
    m_state = std::make_unique<ControlPanelState>(deps());
    ControlPanelState *state = m_state.get();
    state->start();
    QTRY_VERIFY_WITH_TIMEOUT(state->currentServer().has_value(), 10000);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning).heldBack());
    state->_toggleConnection();
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->heldCount(), 1, 10000);
    QCOMPARE(toString(state->connectionState()), toString(State::connecting));
    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(!m_channel->callsTo(QStringLiteral("getProxyStats")).isEmpty(), 10000);
    QTest::qWait(20);
    QCOMPARE(toString(state->connectionState()), toString(State::connecting));
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kRunning));
    m_channel->release();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
}

void TestControlPanel::reconnectWaitIsInert()
{
    // A tap during the 500 ms wait of a reconnect starts nothing of its own; the reconnect
    // then connects exactly once.
    ControlPanelState *state = makeState();
    connectScripted(state);
    auto *gate = new Gate;
    m_gates.insert(ControlPanelState::kReconnectDelay.count(), gate);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    state->_switchGlobalMode(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_delays.contains(ControlPanelState::kReconnectDelay), 10000);
    QCOMPARE(toString(state->connectionState()), toString(State::disconnected));
    QVERIFY(state->reconnectPending());
    state->_toggleConnection();
    QTest::qWait(20);
    QVERIFY(m_channel->callsTo(QStringLiteral("startProxy")).isEmpty());
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    QVERIFY(!state->reconnectPending());
    QTest::qWait(20);
    QCOMPARE(m_channel->callsTo(QStringLiteral("startProxy")).size(), 1);
    QCOMPARE(m_channel->callsTo(QStringLiteral("stopProxy")).size(), 1);
}

void TestControlPanel::reconnectKeepsAStateItDidNotStartFrom()
{
    // The proxy was started elsewhere during the wait: the reconnect must not toggle it off.
    ControlPanelState *state = makeState();
    connectScripted(state);
    auto *gate = new Gate;
    m_gates.insert(ControlPanelState::kReconnectDelay.count(), gate);
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kStopped));
    state->_switchGlobalMode(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_delays.contains(ControlPanelState::kReconnectDelay), 10000);
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kRunning));
    QCoro::waitFor(state->_loadProxyStatus());
    QCOMPARE(toString(state->connectionState()), toString(State::connected));
    m_channel->clearCalls();
    gate->open();
    QTest::qWait(50);
    QCOMPARE(toString(state->connectionState()), toString(State::connected));
    QVERIFY(m_channel->callsTo(QStringLiteral("stopProxy")).isEmpty());
    QVERIFY(m_channel->callsTo(QStringLiteral("startProxy")).isEmpty());
}

void TestControlPanel::ruleAndProxyModeReconnect()
{
    ControlPanelState *state = makeState();
    QCOMPARE(state->proxyModeLabel(), QStringLiteral("TUN mode"));

    // Rule mode while disconnected: logged and stored, no restart.
    QCoro::waitFor(state->_switchGlobalMode(true));
    QVERIFY(state->globalMode());
    QVERIFY(AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false));
    QCOMPARE(m_events, QStringList{QStringLiteral("switchMode")});
    QVERIFY(m_channel->calls().isEmpty());

    // Rule mode while connected: stop and connect again.
    connectScripted(state);
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    state->_switchGlobalMode(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("startProxy")).size(), 1, 10000);
    QTRY_COMPARE(toString(state->connectionState()), toString(State::connected));
    QCOMPARE(m_channel->callsTo(QStringLiteral("stopProxy")).size(), 1);

    // The current proxy mode again changes nothing; another one reconnects after 300 ms.
    m_channel->clearCalls();
    m_delays.clear();
    QVERIFY(!state->chooseProxyMode(QStringLiteral("tun")));
    QTest::qWait(20);
    QVERIFY(m_channel->calls().isEmpty());
    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(kRunning));
    QVERIFY(state->chooseProxyMode(QStringLiteral("system")));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QString()), QStringLiteral("system"));
    QCOMPARE(state->proxyModeLabel(), QStringLiteral("System proxy"));
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("startProxy")).size(), 1, 10000);
    QCOMPARE(m_delays.first(), ControlPanelState::kProxyModeDelay);
    QCOMPARE(m_channel->methods().first(), QStringLiteral("stopProxy"));
}

void TestControlPanel::busListener()
{
    ControlPanelState *state = makeState();
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(kRunning));
    NetControllerEventBus::notifyEvent(2);
    QTest::qWait(50);
    QVERIFY(m_channel->callsTo(QStringLiteral("getProxyStats")).isEmpty());
    NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(toString(state->connectionState()), toString(State::connected), 10000);
    QCOMPARE(m_channel->callsTo(QStringLiteral("getProxyStats")).size(), 1);
    QVERIFY(m_delays.contains(ControlPanelState::kBusStatusDelay));

    // A failing query changes nothing.
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::noAnswer());
    NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("getProxyStats")).size(), 2, 10000);
    QTest::qWait(20);
    QCOMPARE(toString(state->connectionState()), toString(State::connected));

    // Once the panel is gone, the bus reaches nobody.
    m_state.reset();
    m_channel->clearCalls();
    NetControllerEventBus::notifyEvent(NetControllerEventBus::kProxyChangedElsewhere);
    QTest::qWait(50);
    QVERIFY(m_channel->calls().isEmpty());
}

void TestControlPanel::noticeTap_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QStringLiteral("https://news.example.com/a?b=1") << true;
    QTest::newRow("http") << QStringLiteral("HTTP://news.example.com/") << true;
    QTest::newRow("ftp") << QStringLiteral("ftp://files.example.com/x") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("no scheme") << QStringLiteral("news.example.com") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestControlPanel::noticeTap()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    AppSetting::setUserStringConfig(QStringLiteral("noticeUrl"), url);
    ControlPanelState state(deps());
    state._onNoticeMessageTap();
    QCOMPARE(m_opened.size(), opens ? 1 : 0);
}

void TestControlPanel::noticeAndProxyModeLabel()
{
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tunfix"));
    ControlPanelState::Deps d = deps();
    d.noticeMessage = []() -> QCoro::Task<QString> { co_return QStringLiteral("Maintenance tonight"); };
    ControlPanelState state(d);
    QCOMPARE(state.proxyModeLabel(), QStringLiteral("Tunfix"));
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.noticeText(), QStringLiteral("Maintenance tonight"), 10000);
    QTRY_VERIFY(state.isInitialized());
    QCOMPARE(state.proxyModeLabel(), QStringLiteral("TUN compatibility mode"));
    QCOMPARE(ControlPanelState::proxyModeName(QStringLiteral("other")), QStringLiteral("System proxy"));
}

void TestControlPanel::copyCommand()
{
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 4044);
    ControlPanelState state(deps());
    connect(&state, &ControlPanelState::message, this,
            [this](const QString &text, ControlPanelState::MessageKind kind, int ms) { m_messages.append({text, kind, ms}); });
    state.copyProxyCommand();
    QCOMPARE(m_clipboard, QStringLiteral("export https_proxy=http://127.0.0.1:4044 http_proxy=http://127.0.0.1:4044"));
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).text, QStringLiteral("Proxy command copied to the clipboard"));
    QCOMPARE(m_messages.at(0).milliseconds, 2000);
}

QTEST_MAIN(TestControlPanel)
#include "tst_control_panel.moc"
