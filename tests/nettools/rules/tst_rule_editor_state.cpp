#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/channel/method_channel.h"
#include "native/stand_in_host.h"
#include "nettools/rules/rule_editor_state.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/catalogue/server_entry.h"
#include "proxy/config/core_config_file.h"
#include "proxy/proxy_service.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace quillon;
using Script = FakeChannel::Script;

namespace {
const QString kPrefix = RuleEditorPageState::kKeyPrefix;

ServerEntry sampleServer()
{
    return ServerEntry::fromJson(nlohmann::ordered_json::parse(
        R"({"relayIndex":0,"id":"1","suf":"tw","num":"2","nameen":"Taiwan 01","port":"443","domain":"tw01.example.net"})"));
}
} // namespace

class TestRuleEditorState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void listingAndEnabling_data();
    void listingAndEnabling();
    void toggleDropsGoneNamesKeepingOrder();
    void generator_data();
    void generator();
    void generatorRefusesSeparators_data();
    void generatorRefusesSeparators();
    void generatorAppendsAfterLineBreak();
    void existingNamesAreRefused();
    void freeRenameMovesTheFile();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void dialogTrims();
    void deleteReturnsToSystemView();
    void apply_data();
    void apply();
    void badges_data();
    void badges();
    void systemRulesReadWithDefaults();
    void generatedRuleReachesTheCore();

private:
    QString rules() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rules");
    }
    void writeSet(const QString &file, const QByteArray &text = {});
    QString readSet(const QString &name) const;
    void makeRunning();
    std::unique_ptr<RuleEditorPageState> newState();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
};

void TestRuleEditorState::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_data = std::make_unique<QTemporaryDir>();
    // The application-support folder follows the data home.
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    m_channel = std::make_unique<FakeChannel>();
    m_service = std::make_unique<ProxyService>(m_channel.get());
    ProxyService::Hooks hooks;
    hooks.buildMorvexConfig = [](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        co_return QStringLiteral("/data/start_cfg.json");
    };
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return sampleServer(); };
    hooks.pacFileAddress = [](const ServerEntry &) { return QString(); };
    hooks.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    m_service->setHooks(hooks);
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true));
    m_channel->setReply(QStringLiteral("startProxy"), Script::value(QVariantMap{{QStringLiteral("success"), true}}));
}

void TestRuleEditorState::cleanup()
{
    MethodChannel::setProxyChannel(nullptr);
    AuthService::instance().setInitializedForTesting(false);
    CoreConfigHooks::reset();
    m_service.reset();
    m_channel.reset();
    m_data.reset();
    m_settings.reset();
}

void TestRuleEditorState::writeSet(const QString &file, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(rules()));
    QFile out(rules() + QLatin1Char('/') + file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
}

QString TestRuleEditorState::readSet(const QString &name) const
{
    QFile in(rules() + QLatin1Char('/') + name + QStringLiteral(".txt"));
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(in.readAll());
}

void TestRuleEditorState::makeRunning()
{
    m_channel->enqueue(QStringLiteral("getProxyStats"), Script::value(QVariantMap{{QStringLiteral("success"), true}}));
    testing::await(m_service->getProxyStats());
    QVERIFY(m_service->isRunning());
    m_channel->clearCalls();
}

std::unique_ptr<RuleEditorPageState> TestRuleEditorState::newState()
{
    auto state = std::make_unique<RuleEditorPageState>(m_service.get());
    state->initState();
    return state;
}

// files: set files to create (";"-separated); enabled: "name=0/1" after load; then one toggle.
void TestRuleEditorState::listingAndEnabling_data()
{
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("enableRules");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("written");

    QTest::newRow("no folder") << false << QStringList{} << QString() << QStringList{} << QString() << QString();
    QTest::newRow("empty folder") << true << QStringList{} << QString() << QStringList{} << QString() << QString();
    QTest::newRow("nothing enabled") << true << QStringList{"a.txt", "b.txt"} << QString() << QStringList{}
                                     << QStringLiteral("b") << QStringLiteral("b");
    QTest::newRow("pieces trimmed") << true << QStringList{"a.txt", "b.txt", "c.txt"} << QStringLiteral(" a #*#b")
                                    << QStringList{"a", "b"} << QStringLiteral("c") << QStringLiteral("a#*#b#*#c");
    QTest::newRow("toggle off") << true << QStringList{"a.txt", "b.txt"} << QStringLiteral("a#*#b")
                                << QStringList{"a", "b"} << QStringLiteral("a") << QStringLiteral("b");
    // Only the exact final extension names a set, and only it is dropped.
    QTest::newRow("extensions") << true << QStringList{"x.txt.txt", "UP.TXT", "notes.md", "y.Txt"}
                                << QStringLiteral("x.txt") << QStringList{"x.txt"} << QString() << QString();
}

void TestRuleEditorState::listingAndEnabling()
{
    QFETCH(bool, makeFolder);
    QFETCH(QStringList, files);
    QFETCH(QString, enableRules);
    QFETCH(QStringList, enabled);
    QFETCH(QString, toggle);
    QFETCH(QString, written);

    if (makeFolder)
        QVERIFY(QDir().mkpath(rules()));
    for (const QString &file : files)
        writeSet(file);
    QDir().mkpath(rules() + QStringLiteral("/sub.txt"));
    AppSetting::setUserStringConfig(RuleEditorPageState::kEnableRulesKey, enableRules);

    auto state = newState();
    QVERIFY(QFileInfo(rules()).isDir());
    QCOMPARE(state->selectedIndex(), 0);
    QStringList listed = state->setList();
    listed.sort();
    QStringList expected;
    for (const QString &file : files) {
        if (file.endsWith(QStringLiteral(".txt")))
            expected << file.chopped(4);
    }
    expected.sort();
    QCOMPARE(listed, expected);
    for (const QString &name : state->setList())
        QCOMPARE(state->isEnabled(name), enabled.contains(name));

    if (!toggle.isEmpty()) {
        state->toggleRuleEnabled(toggle);
        QStringList got = AppSetting::getUserStringConfig(RuleEditorPageState::kEnableRulesKey, {})
                              .split(RuleEditorPageState::kSeparator);
        QStringList want = written.split(RuleEditorPageState::kSeparator);
        got.sort();
        want.sort();
        QCOMPARE(got, want);
    }
}

void TestRuleEditorState::toggleDropsGoneNamesKeepingOrder()
{
    writeSet(QStringLiteral("a.txt"));
    writeSet(QStringLiteral("b.txt"));
    writeSet(QStringLiteral("c.txt"));
    AppSetting::setUserStringConfig(RuleEditorPageState::kEnableRulesKey, QStringLiteral("a#*#b#*#c"));
    auto state = newState();
    const QStringList order = state->setList();

    // Rename the second set in the list while it is enabled: it shows disabled afterwards.
    const QString renamed = order.at(1);
    state->selectRow(2);
    state->setNameText(QStringLiteral("  moved "));
    state->saveRuleContent();
    QVERIFY(state->setList().contains(QStringLiteral("moved")));
    QVERIFY(!state->isEnabled(QStringLiteral("moved")));
    // The old name stays until the next toggle.
    QVERIFY(AppSetting::getUserStringConfig(RuleEditorPageState::kEnableRulesKey, {}).contains(renamed));

    const QString deleted = order.at(0);
    state->deleteRule(deleted);
    const QString kept = order.at(2);
    state->toggleRuleEnabled(QStringLiteral("moved"));
    QCOMPARE(AppSetting::getUserStringConfig(RuleEditorPageState::kEnableRulesKey, {}),
             kept + QStringLiteral("#*#moved"));
}

void TestRuleEditorState::generator_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");
    QTest::newRow("host of address") << "DOMAIN-SUFFIX" << "https://example.com/a?b" << "DOMAIN-SUFFIX,example.com,PROXY";
    QTest::newRow("plain http") << "DOMAIN-MATCH" << " http://example.org " << "DOMAIN-MATCH,example.org,PROXY";
    QTest::newRow("url keeps all") << "URL" << "https://example.com/a?b" << "URL,https://example.com/a?b,PROXY";
    QTest::newRow("case kept") << "DOMAIN-SUFFIX" << "HTTPS://example.com/a" << "DOMAIN-SUFFIX,HTTPS://example.com/a,PROXY";
    QTest::newRow("cidr") << "IP-CIDR" << "10.0.0.0/8" << "IP-CIDR,10.0.0.0/8,PROXY";
    QTest::newRow("blank") << "DOMAIN-SUFFIX" << "   " << "";
    QTest::newRow("empty") << "GEOIP" << "" << "";
}

void TestRuleEditorState::generator()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, line);
    RuleEditorPageState state(m_service.get());
    state.setGeneratorType(type);
    state.setValueText(value);
    state.clickToAddOneRule();
    QCOMPARE(state.contentText(), line);
    QCOMPARE(state.valueText().isEmpty(), !line.isEmpty() || value.isEmpty());
}

void TestRuleEditorState::generatorRefusesSeparators_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::newRow("comma") << "DOMAIN-SUFFIX" << "a.example,DIRECT";
    QTest::newRow("line break") << "DOMAIN-SUFFIX" << "a.example\nb.example";
    QTest::newRow("carriage return") << "IP-CIDR" << "10.0.0.0/8\r10.1.0.0/16";
    QTest::newRow("comma in address") << "URL" << "https://example.com/a,b";
}

void TestRuleEditorState::generatorRefusesSeparators()
{
    // A comma or a line break in the value would make a rule of other fields, or a second rule.
    QFETCH(QString, type);
    QFETCH(QString, value);
    RuleEditorPageState state(m_service.get());
    QSignalSpy notices(&state, &RuleEditorPageState::notice);
    state.setContentText(QStringLiteral("GEOIP,CN,DIRECT"));
    state.setGeneratorType(type);
    state.setValueText(value);
    state.clickToAddOneRule();
    QCOMPARE(state.contentText(), QStringLiteral("GEOIP,CN,DIRECT"));
    QCOMPARE(state.valueText(), value);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), kPrefix + QStringLiteral("invalid_rule_value"));
    QVERIFY(!RuleEditorPageState::generateRule(type, value, QStringLiteral("PROXY")));
}

void TestRuleEditorState::generatorAppendsAfterLineBreak()
{
    RuleEditorPageState state(m_service.get());
    state.setContentText(QStringLiteral("GEOIP,CN,DIRECT\n"));
    state.setGeneratorAction(QStringLiteral("REJECT"));
    state.setValueText(QStringLiteral("ads.example"));
    state.clickToAddOneRule();
    QCOMPARE(state.contentText(), QStringLiteral("GEOIP,CN,DIRECT\n\nDOMAIN-SUFFIX,ads.example,REJECT"));
}

void TestRuleEditorState::existingNamesAreRefused()
{
    writeSet(QStringLiteral("a.txt"), "A");
    writeSet(QStringLiteral("b.txt"), "B");
    auto state = newState();
    QSignalSpy notices(state.get(), &RuleEditorPageState::notice);

    state->addNewRule(QStringLiteral("a"));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), kPrefix + QStringLiteral("rule_exists"));
    QCOMPARE(readSet(QStringLiteral("a")), QStringLiteral("A"));

    state->selectRow(int(state->setList().indexOf(QStringLiteral("a"))) + 1);
    state->setNameText(QStringLiteral("b"));
    state->setContentText(QStringLiteral("changed"));
    state->saveRuleContent();
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), kPrefix + QStringLiteral("rule_exists"));
    QCOMPARE(readSet(QStringLiteral("a")), QStringLiteral("A"));
    QCOMPARE(readSet(QStringLiteral("b")), QStringLiteral("B"));
}

void TestRuleEditorState::freeRenameMovesTheFile()
{
    writeSet(QStringLiteral("a.txt"), "A");
    auto state = newState();
    state->selectRow(1);
    QCOMPARE(state->contentText(), QStringLiteral("A"));
    state->setNameText(QStringLiteral("c"));
    state->setContentText(QStringLiteral("C"));
    state->saveRuleContent();
    QCOMPARE(readSet(QStringLiteral("a")), QStringLiteral("<missing>"));
    QCOMPARE(readSet(QStringLiteral("c")), QStringLiteral("C"));
    QCOMPARE(state->setList(), QStringList{QStringLiteral("c")});
    QCOMPARE(state->selectedIndex(), 1);
    QCOMPARE(state->nameText(), QStringLiteral("c"));

    // A new set is selected, empty and not enabled.
    state->addNewRule(QStringLiteral("d"));
    QCOMPARE(readSet(QStringLiteral("d")), QString());
    QCOMPARE(state->setList().at(state->selectedIndex() - 1), QStringLiteral("d"));
    QCOMPARE(state->nameText(), QStringLiteral("d"));
    QVERIFY(state->contentText().isEmpty());
}

void TestRuleEditorState::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("separator") << "../evil";
    QTest::newRow("slash") << "sub/x";
    QTest::newRow("dots") << "..";
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    QTest::newRow("joiner") << "a#*#b";
    QTest::newRow("blank") << "   ";
}

void TestRuleEditorState::unsafeNamesAreRefused()
{
    QFETCH(QString, name);
    writeSet(QStringLiteral("a.txt"), "A");
    auto state = newState();
    QSignalSpy notices(state.get(), &RuleEditorPageState::notice);
    const QString refused = kPrefix + QStringLiteral("invalid_rule_name");

    state->addNewRule(name);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), refused);

    state->selectRow(1);
    state->setNameText(name);
    state->saveRuleContent();
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), refused);
    QCOMPARE(readSet(QStringLiteral("a")), QStringLiteral("A"));
    QCOMPARE(QDir(rules()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});
    QCOMPARE(QDir(rules() + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("rules")});
}

void TestRuleEditorState::dialogTrims()
{
    QCOMPARE(RuleEditorPageState::dialogName(QString()), std::nullopt);
    QCOMPARE(RuleEditorPageState::dialogName(QStringLiteral(" a ")), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(RuleEditorPageState::dialogName(QStringLiteral("  ")), std::optional<QString>(QString()));
}

void TestRuleEditorState::deleteReturnsToSystemView()
{
    writeSet(QStringLiteral("a.txt"), "A");
    auto state = newState();
    state->selectRow(1);
    state->deleteRule(QStringLiteral("a"));
    QCOMPARE(state->selectedIndex(), 0);
    QVERIFY(state->setList().isEmpty());
    QCOMPARE(readSet(QStringLiteral("a")), QStringLiteral("<missing>"));
}

void TestRuleEditorState::apply_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("restarts");
    for (const bool running : {true, false}) {
        const char *suffix = running ? " running" : " stopped";
        QTest::newRow(qPrintable(QStringLiteral("system") + suffix)) << "system" << running << (running ? 1 : 0);
        QTest::newRow(qPrintable(QStringLiteral("save") + suffix)) << "save" << running << (running ? 1 : 0);
        QTest::newRow(qPrintable(QStringLiteral("toggle") + suffix)) << "toggle" << running << (running ? 1 : 0);
        QTest::newRow(qPrintable(QStringLiteral("create") + suffix)) << "create" << running << 0;
        QTest::newRow(qPrintable(QStringLiteral("delete") + suffix)) << "delete" << running << 0;
    }
}

void TestRuleEditorState::apply()
{
    QFETCH(QString, operation);
    QFETCH(bool, running);
    QFETCH(int, restarts);
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    writeSet(QStringLiteral("a.txt"), "A");
    auto state = newState();
    if (running)
        makeRunning();

    if (operation == QLatin1String("system")) {
        state->saveSystemRule(QStringLiteral("proxyfinal"), true);
        QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("proxyfinal"), false), true);
    } else if (operation == QLatin1String("save")) {
        state->selectRow(1);
        state->saveRuleContent();
    } else if (operation == QLatin1String("toggle")) {
        state->toggleRuleEnabled(QStringLiteral("a"));
    } else if (operation == QLatin1String("create")) {
        state->addNewRule(QStringLiteral("n"));
    } else {
        state->deleteRule(QStringLiteral("a"));
    }
    // The restart runs on after the operation returned; the state may already be gone.
    state.reset();
    if (restarts > 0)
        QTRY_COMPARE_WITH_TIMEOUT(m_channel->callsTo(QStringLiteral("startProxy")).size(), restarts, 10000);
    QTest::qWait(50);
    QCOMPARE(m_channel->callsTo(QStringLiteral("stopProxy")).size(), restarts);
    QCOMPARE(m_channel->callsTo(QStringLiteral("startProxy")).size(), restarts);
}

void TestRuleEditorState::badges_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("global");
    QTest::addColumn<QList<int>>("numbers");
    for (const bool global : {false, true}) {
        const char *g = global ? " global" : "";
        QTest::newRow(qPrintable(QStringLiteral("tun") + g)) << "tun" << global << QList<int>{1, 2, 3};
        QTest::newRow(qPrintable(QStringLiteral("tunfix") + g)) << "tunfix" << global << QList<int>{2, 1, 3};
        QTest::newRow(qPrintable(QStringLiteral("system") + g)) << "system" << global << QList<int>{0, 1, 0};
        QTest::newRow(qPrintable(QStringLiteral("other") + g)) << "other" << global << QList<int>{0, 1, 0};
    }
}

void TestRuleEditorState::badges()
{
    QFETCH(QString, mode);
    QFETCH(bool, global);
    QFETCH(QList<int>, numbers);
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), mode);
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), global);
    auto state = newState();
    QCOMPARE(state->globalMode(), global);
    QCOMPARE(state->currentTab(), 0);
    QCOMPARE((QList<int>{state->badgeNumber(0), state->badgeNumber(1), state->badgeNumber(2)}), numbers);
}

void TestRuleEditorState::systemRulesReadWithDefaults()
{
    RuleEditorPageState fresh(m_service.get());
    const QStringList on{"default", "blockads", "directcn"};
    for (const SystemRuleSpec &rule : RuleEditorPageState::systemRules())
        QCOMPARE(fresh.systemRule(rule.key), on.contains(rule.key));

    AppSetting::setUserBoolConfig(QStringLiteral("blockads"), false);
    auto state = newState();
    QCOMPARE(state->systemRule(QStringLiteral("blockads")), false);
    QCOMPARE(state->systemRule(QStringLiteral("proxyus")), true);
    QCOMPARE(state->systemRule(QStringLiteral("proxyjp")), false);
    QCOMPARE(state->systemRule(QStringLiteral("proxyfinal")), false);
}

// The whole path on this machine: a set made and enabled on the page reaches the rules file
// the stand-in host's start is given.
void TestRuleEditorState::generatedRuleReachesTheCore()
{
    CoreConfigHooks::reset();
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("user-1234"));
    QTemporaryDir hostDir;
    StandInHost::Options options;
    options.dataDir = hostDir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    MethodChannel::setProxyChannel(&channel);
    const quint16 socks = fakes::freeLoopbackPort();
    quint16 http = fakes::freeLoopbackPort();
    while (http == socks)
        http = fakes::freeLoopbackPort();
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socks);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), http);
    AppSetting::setUserStringConfig(QStringLiteral("session_token"), QStringLiteral("tok"));

    RuleEditorPageState state; // the process-wide proxy service
    state.initState();
    state.addNewRule(QStringLiteral("Work"));
    state.setValueText(QStringLiteral("https://intranet.example.org/wiki"));
    state.setGeneratorAction(QStringLiteral("DIRECT"));
    state.clickToAddOneRule();
    state.saveRuleContent();
    state.toggleRuleEnabled(QStringLiteral("Work"));
    QCOMPARE(AppSetting::getUserStringConfig(RuleEditorPageState::kEnableRulesKey, {}), QStringLiteral("Work"));

    ProxyService &service = ProxyService::instance();
    const std::optional<ServerEntry> server = testing::await(ServerCoreManager::getCurrentServer());
    QVERIFY(server.has_value());
    const QVariantMap reply = testing::await(service.startProxy(*server));
    const bool started = reply.value(QStringLiteral("success")).toBool();
    if (started)
        QVERIFY(testing::await(service.stopProxy()));
    QVERIFY2(started, qPrintable(reply.value(QStringLiteral("error")).toString()));

    QFile acl(QDir(CommonUtil::getMydataDirectory()).filePath(QStringLiteral("Default.acl")));
    QVERIFY(acl.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(acl.readAll())
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("DOMAIN-SUFFIX,intranet.example.org,DIRECT")));
}

QTEST_GUILESS_MAIN(TestRuleEditorState)
#include "tst_rule_editor_state.moc"
