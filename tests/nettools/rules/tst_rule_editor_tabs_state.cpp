#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "nettools/rules/rule_editor_state.h"
#include "proxy/config/app_rule_manager.h"
#include "proxy/proxy_service.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quillon;
using Script = FakeChannel::Script;

namespace {
const QString kProxyList = QStringLiteral("tun_proxy_appnamelist");
const QString kDirectList = QStringLiteral("tun_direct_appnamelist");
const QString kRejectList = QStringLiteral("tun_reject_appnamelist");
const QString kSafariHelper = QStringLiteral("com.apple.WebKit.Networking");

QString stored(const QString &key)
{
    return AppSetting::getUserStringConfig(key, QStringLiteral("<unset>"));
}
} // namespace

// The app rules and TUN rules of the rule editor, on the page's state.
class TestRuleEditorTabsState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startUpLoadsTheTabs();
    void appRuleMode_data();
    void appRuleMode();
    void addApp_data();
    void addApp();
    void removeAndRestore();
    void appNameFromPath_data();
    void appNameFromPath();
    void portRules();
    void storedPortRulesAreCleanedAtTheNextChange();
    void outboundChoice();
    void outboundChoiceThatCannotBeWrittenIsNoSuccess();
    void noChangeRestartsARunningProxy();

private:
    std::unique_ptr<RuleEditorPageState> newState();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
};

void TestRuleEditorTabsState::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    m_channel = std::make_unique<FakeChannel>();
    m_service = std::make_unique<ProxyService>(m_channel.get());
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true));
}

void TestRuleEditorTabsState::cleanup()
{
    m_service.reset();
    m_channel.reset();
    m_data.reset();
    m_settings.reset();
}

std::unique_ptr<RuleEditorPageState> TestRuleEditorTabsState::newState()
{
    auto state = std::make_unique<RuleEditorPageState>(m_service.get());
    state->initState();
    return state;
}

void TestRuleEditorTabsState::startUpLoadsTheTabs()
{
    {
        // Nothing stored: the built-in lists, no port rules, the generator's first choices.
        auto state = newState();
        QCOMPARE(state->appListIndex(), 0);
        QCOMPARE(state->currentApps().join(QLatin1Char(',')), AppRuleManager::defaultProxyApps());
        QCOMPARE(state->appRules().getAppsByType(2), QStringList());
        QVERIFY(state->portRules().isEmpty());
        QCOMPARE(state->protocolChoice(), QStringLiteral("TCP"));
        QCOMPARE(state->outboundChoice(), QStringLiteral("direct"));
    }
    AppSetting::setUserStringConfig(kDirectList, QStringLiteral(" A.app , ,B.app"));
    AppSetting::setUserStringConfig(PortRules::kSettingKey, QStringLiteral("UDP:53:block|TCP:8080:socks-out"));
    AppSetting::setUserIntConfig(RuleEditorPageState::kAppRuleModeKey, 1);
    auto state = newState();
    QCOMPARE(state->appListIndex(), 1);
    QCOMPARE(state->currentApps(), (QStringList{QStringLiteral("A.app"), QStringLiteral("B.app")}));
    QCOMPARE(PortRules::format(state->portRules()), QStringLiteral("UDP:53:block|TCP:8080:socks-out"));
}

void TestRuleEditorTabsState::appRuleMode_data()
{
    QTest::addColumn<qint64>("mode");
    QTest::addColumn<int>("list");
    QTest::newRow("7 is past the last list") << qint64(7) << 2;
    QTest::newRow("-1 is before the first") << qint64(-1) << 0;
    QTest::newRow("direct") << qint64(1) << 1;
}

void TestRuleEditorTabsState::appRuleMode()
{
    QFETCH(qint64, mode);
    QFETCH(int, list);
    AppSetting::setUserIntConfig(RuleEditorPageState::kAppRuleModeKey, mode);
    auto state = newState();
    QCOMPARE(state->appListIndex(), list);

    // A selection is remembered for the next visit.
    state->selectAppList((list + 1) % 3);
    QCOMPARE(AppSetting::getUserIntConfig(RuleEditorPageState::kAppRuleModeKey, -9), qint64((list + 1) % 3));
    QCOMPARE(newState()->appListIndex(), (list + 1) % 3);
}

void TestRuleEditorTabsState::addApp_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("before"); // the stored list
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal"); // empty: added
    QTest::addColumn<QString>("after"); // the stored list after the add

    const QString a100 = QString(100, QLatin1Char('a'));
    QTest::newRow("100 characters") << 0 << "X.app" << a100 << "" << a100 + QStringLiteral(",X.app");
    QTest::newRow("101 characters") << 0 << "X.app" << QString(101, QLatin1Char('a')) << "APP名称过长" << "X.app";
    QTest::newRow("100 characters and blanks") << 2 << "" << QStringLiteral("  ") + a100 + QStringLiteral(" ") << ""
                                               << a100;
    QTest::newRow("comma") << 0 << "X.app" << "A.app,B.app" << "APP名称不能包含逗号" << "X.app";
    QTest::newRow("blanks") << 0 << "X.app" << "   " << "APP名称不能为空" << "X.app";
    QTest::newRow("empty") << 1 << "X.app" << "" << "APP名称不能为空" << "X.app";
    QTest::newRow("already in this list") << 1 << "X.app,Y.app" << " Y.app "
                                          << "network_acceleration_fix.rule_editor_page.app_exists" << "X.app,Y.app";
    QTest::newRow("another letter case is another name") << 1 << "X.app" << "x.app" << "" << "x.app,X.app";
    QTest::newRow("Safari brings its network helper first")
        << 0 << "X.app" << "Safari.app" << "" << kSafariHelper + QStringLiteral(",Safari.app,X.app");
    QTest::newRow("Safari, helper already listed")
        << 0 << "X.app," + kSafariHelper << "safari" << "" << "safari,X.app," + kSafariHelper;
}

void TestRuleEditorTabsState::addApp()
{
    QFETCH(int, list);
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    QFETCH(QString, after);
    const QString key = list == 0 ? kProxyList : list == 1 ? kDirectList : kRejectList;
    AppSetting::setUserStringConfig(key, before);
    AppSetting::setUserIntConfig(RuleEditorPageState::kAppRuleModeKey, list);
    auto state = newState();
    // The lists are stored together: the other lists keep what they hold.
    const int other = list == 0 ? 1 : 0;
    const QString otherBefore = state->appRules().getAppsByType(other).join(QLatin1Char(','));

    const std::optional<QString> outcome = state->addApp(typed);
    QCOMPARE(outcome.value_or(QString()), refusal);
    QCOMPARE(state->currentApps().join(QLatin1Char(',')), after);
    if (refusal.isEmpty())
        QCOMPARE(stored(key), after);
    else
        QCOMPARE(stored(key), before);
    QCOMPARE(state->appRules().getAppsByType(other).join(QLatin1Char(',')), otherBefore);
    if (refusal.isEmpty())
        QCOMPARE(stored(other == 0 ? kProxyList : kDirectList), otherBefore);
}

void TestRuleEditorTabsState::removeAndRestore()
{
    AppSetting::setUserStringConfig(kProxyList, QStringLiteral("A.app,B.app"));
    AppSetting::setUserStringConfig(kRejectList, QStringLiteral("R.app,S.app"));
    auto state = newState();

    state->removeApp(5); // outside the list: nothing happens
    state->removeApp(-1);
    QCOMPARE(stored(kProxyList), QStringLiteral("A.app,B.app"));
    state->removeApp(0);
    QCOMPARE(state->currentApps(), QStringList{QStringLiteral("B.app")});
    QCOMPARE(stored(kProxyList), QStringLiteral("B.app"));

    // The same name may stand in another list too.
    state->selectAppList(2);
    QVERIFY(!state->addApp(QStringLiteral("B.app")));
    QCOMPARE(stored(kRejectList), QStringLiteral("B.app,R.app,S.app"));

    state->restoreDefaultApps(2);
    QVERIFY(state->currentApps().isEmpty());
    QCOMPARE(stored(kRejectList), QString());
    state->restoreDefaultApps(0);
    QCOMPARE(stored(kProxyList), AppRuleManager::defaultProxyApps());
    QCOMPARE(state->appRules().getAppsByType(0).join(QLatin1Char(',')), AppRuleManager::defaultProxyApps());
    state->restoreDefaultApps(7); // no such list: nothing happens
    QCOMPARE(state->appRules().getAppsByType(1).join(QLatin1Char(',')), AppRuleManager::defaultDirectApps());
}

void TestRuleEditorTabsState::appNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << "/home/me/bin/tool" << "tool";
    QTest::newRow("bundle") << "/Applications/Visual Studio Code.app" << "Visual Studio Code.app";
    QTest::newRow("bundle as a folder") << "/Applications/Telegram.app/" << "Telegram.app";
    QTest::newRow("bare name") << "Zoom.app" << "Zoom.app";
}

void TestRuleEditorTabsState::appNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(RuleEditorPageState::appNameFromPath(path), name);
}

void TestRuleEditorTabsState::portRules()
{
    auto state = newState();
    QSignalSpy messages(state.get(), &RuleEditorPageState::message);

    state->setPortText(QStringLiteral(" 443 "));
    state->addPortRule();
    QCOMPARE(stored(PortRules::kSettingKey), QStringLiteral("TCP:443:direct"));
    QVERIFY(state->portText().isEmpty());

    // UDP 443 is another rule.
    state->setProtocolChoice(QStringLiteral("UDP"));
    state->setOutboundChoice(QStringLiteral("socks-out"));
    state->setPortText(QStringLiteral("443"));
    state->addPortRule();
    QCOMPARE(stored(PortRules::kSettingKey), QStringLiteral("TCP:443:direct|UDP:443:socks-out"));
    QCOMPARE(messages.size(), 0);

    // Written with a leading zero it is the same TCP port: refused, nothing stored, the
    // field keeps the text.
    state->setProtocolChoice(QStringLiteral("TCP"));
    state->setPortText(QStringLiteral("0443"));
    state->addPortRule();
    QCOMPARE(messages.size(), 1);
    auto notice = messages.takeFirst().first().value<RuleNotice>();
    QCOMPARE(notice.title, QStringLiteral("Duplicate Rule"));
    QCOMPARE(notice.text, QStringLiteral("Rule for TCP:443 already exists"));
    QCOMPARE(notice.tone, RuleNotice::Tone::Warning);
    QCOMPARE(state->portText(), QStringLiteral("0443"));
    QCOMPARE(state->portRules().size(), 2);

    state->setPortText(QStringLiteral("65536"));
    state->addPortRule();
    notice = messages.takeFirst().first().value<RuleNotice>();
    QCOMPARE(notice.title, QStringLiteral("Error"));
    QCOMPARE(notice.text, QStringLiteral("Invalid port number (1-65535)"));
    QCOMPARE(notice.tone, RuleNotice::Tone::Error);
    QCOMPARE(stored(PortRules::kSettingKey), QStringLiteral("TCP:443:direct|UDP:443:socks-out"));

    state->deletePortRule(2); // no such rule
    state->deletePortRule(0);
    QCOMPARE(stored(PortRules::kSettingKey), QStringLiteral("UDP:443:socks-out"));
    state->deletePortRule(0);
    QCOMPARE(stored(PortRules::kSettingKey), QString());
    QVERIFY(state->portRules().isEmpty());
}

void TestRuleEditorTabsState::storedPortRulesAreCleanedAtTheNextChange()
{
    const QString remote = QStringLiteral("TCP:443:direct|bad|UDP:53:block|TCP:99999:direct|TCP:80:evil");
    AppSetting::setUserStringConfig(PortRules::kSettingKey, remote);
    auto state = newState();
    QCOMPARE(PortRules::format(state->portRules()), QStringLiteral("TCP:443:direct|UDP:53:block"));
    // Reading changes nothing; the next change writes what is shown.
    QCOMPARE(stored(PortRules::kSettingKey), remote);
    state->setPortText(QStringLiteral("22"));
    state->setOutboundChoice(QStringLiteral("block"));
    state->addPortRule();
    QCOMPARE(stored(PortRules::kSettingKey), QStringLiteral("TCP:443:direct|UDP:53:block|TCP:22:block"));
}

void TestRuleEditorTabsState::outboundChoice()
{
    auto state = newState();
    for (const OutboundSpec &card : RuleEditorPageState::outboundCards())
        QCOMPARE(RuleEditorPageState::outboundValue(card), card.defaultValue);
    QCOMPARE(RuleEditorPageState::outboundCards().constLast().defaultValue, QStringLiteral("direct"));

    QSignalSpy messages(state.get(), &RuleEditorPageState::message);
    state->chooseOutbound(QStringLiteral("tun_udp443"), QStringLiteral("block"));
    QCOMPARE(stored(QStringLiteral("tun_udp443")), QStringLiteral("block"));
    QTRY_COMPARE(messages.size(), 1); // once the file holds it
    const auto notice = messages.takeFirst().first().value<RuleNotice>();
    QCOMPARE(notice.text, QStringLiteral("network_acceleration_fix.rule_editor_page.config_saved: "
                                         "network_acceleration_fix.rule_editor_page.tun_udp443_title -> block"));
    QVERIFY(notice.text.endsWith(QStringLiteral(" -> block")));
    QCOMPARE(notice.milliseconds, 1000);
    QCOMPARE(RuleEditorPageState::outboundValue(RuleEditorPageState::outboundCards().at(1)), QStringLiteral("block"));

    // Neither an unknown card nor an unknown outbound is stored.
    state->chooseOutbound(QStringLiteral("tun_other"), QStringLiteral("block"));
    state->chooseOutbound(QStringLiteral("tun_final"), QStringLiteral("http-out"));
    QCOMPARE(stored(QStringLiteral("tun_other")), QStringLiteral("<unset>"));
    QCOMPARE(stored(QStringLiteral("tun_final")), QStringLiteral("<unset>"));
    QCOMPARE(messages.size(), 0);
}

void TestRuleEditorTabsState::outboundChoiceThatCannotBeWrittenIsNoSuccess()
{
    // A folder where the settings file goes: the choice is in use but not on disk.
    QTemporaryDir blocked;
    const QString path = blocked.filePath(QStringLiteral("settings.json"));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
    SettingsStore::instance().setFilePath(path);
    auto state = newState();
    QSignalSpy messages(state.get(), &RuleEditorPageState::message);
    state->chooseOutbound(QStringLiteral("tun_final"), QStringLiteral("block"));
    QCOMPARE(stored(QStringLiteral("tun_final")), QStringLiteral("block"));
    QTRY_COMPARE(messages.size(), 1);
    const auto notice = messages.takeFirst().first().value<RuleNotice>();
    QCOMPARE(notice.tone, RuleNotice::Tone::Error);
    QCOMPARE(notice.text, QStringLiteral("network_acceleration.rule_editor_page.save_failed"));
    SettingsStore::instance().setFilePath(m_settings->path());
}

void TestRuleEditorTabsState::noChangeRestartsARunningProxy()
{
    m_channel->enqueue(QStringLiteral("getProxyStats"), Script::value(QVariantMap{{QStringLiteral("success"), true}}));
    testing::await(m_service->getProxyStats());
    QVERIFY(m_service->isRunning());
    m_channel->clearCalls();

    auto state = newState();
    state->selectAppList(1);
    QVERIFY(!state->addApp(QStringLiteral("New.app")));
    state->removeApp(0);
    state->restoreDefaultApps(1);
    state->setPortText(QStringLiteral("8443"));
    state->addPortRule();
    state->deletePortRule(0);
    state->chooseOutbound(QStringLiteral("tun_final"), QStringLiteral("socks-out"));
    QTest::qWait(200);
    QCOMPARE(m_channel->callsTo(QStringLiteral("stopProxy")).size(), 0);
    QCOMPARE(m_channel->callsTo(QStringLiteral("startProxy")).size(), 0);
    QVERIFY(m_service->isRunning());
}

QTEST_MAIN(TestRuleEditorTabsState)
#include "tst_rule_editor_tabs_state.moc"
