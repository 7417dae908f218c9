#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/config/app_rule_manager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;

class TestAppRuleManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void builtInLists();
    void loadTrimsAndDropsEmptyNames();
    void addApp_data();
    void addApp();
    void safariBringsItsNetworkHelper();
    void removeApp();
    void saveAndRestoreDefaults();
    void restoreKeepsTheOtherStoredLists_data();
    void restoreKeepsTheOtherStoredLists();
    void validateAppName_data();
    void validateAppName();
    void tunTexts_data();
    void tunTexts();
    void defaultTextsAndTypeNames();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestAppRuleManager::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
}

void TestAppRuleManager::cleanup()
{
    ServiceLocator::remove<TranslationController>();
    TranslationController::setLocaleDirectory(TranslationController::kDefaultLocaleDirectory);
    m_settings.reset();
}

void TestAppRuleManager::builtInLists()
{
    AppRuleManager manager;
    QVERIFY(manager.proxyApps().isEmpty() && manager.directApps().isEmpty() && manager.rejectApps().isEmpty());
    manager.loadAllApps();

    const QStringList proxy = manager.proxyApps();
    QCOMPARE(proxy.size(), 45);
    QCOMPARE(proxy.first(), QStringLiteral("ChatGPT.app"));
    QCOMPARE(proxy[5], QStringLiteral("ChatGPT Atlas.app"));
    QCOMPARE(proxy[42], QStringLiteral("Battle.net.app"));
    QCOMPARE(proxy.mid(43), (QStringList{"language_server_macos_x64", "language_server_macos_arm"}));

    const QStringList direct = manager.directApps();
    QCOMPARE(direct.size(), 26);
    QCOMPARE(direct.first(), QStringLiteral("WeChat.app"));
    QCOMPARE(direct.last(), QStringLiteral("WPS.app"));
    for (const QString &name : direct)
        QVERIFY(name.endsWith(QStringLiteral(".app")));
    QVERIFY(manager.rejectApps().isEmpty());
    QCOMPARE(AppRuleManager::defaultProxyApps(), proxy.join(QLatin1Char(',')));
}

void TestAppRuleManager::loadTrimsAndDropsEmptyNames()
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QStringLiteral("  A.app , ,B ,,C.app,"));
    AppSetting::setUserStringConfig(QStringLiteral("tun_direct_appnamelist"), QStringLiteral(""));
    AppSetting::setUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral(" Bad.app "));
    AppRuleManager manager;
    manager.loadAllApps();
    QCOMPARE(manager.proxyApps(), (QStringList{"A.app", "B", "C.app"}));
    QCOMPARE(manager.getAppsByType(AppRuleManager::Proxy), manager.proxyApps());
    QVERIFY(manager.directApps().isEmpty());
    QCOMPARE(manager.getAppsByType(AppRuleManager::Reject), QStringList{"Bad.app"});
    QVERIFY(manager.getAppsByType(3).isEmpty());
    QVERIFY(manager.getAppsByType(-1).isEmpty());
}

void TestAppRuleManager::addApp_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("new name goes first") << 2 << "  New.app " << true << QStringList{"New.app", "Old.app"};
    QTest::newRow("already listed") << 2 << " Old.app" << false << QStringList{"Old.app"};
    QTest::newRow("blank") << 2 << "   " << false << QStringList{"Old.app"};
    QTest::newRow("unknown type") << 3 << "New.app" << false << QStringList{"Old.app"};
}

void TestAppRuleManager::addApp()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(bool, added);
    QFETCH(QStringList, list);
    AppSetting::setUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral("Old.app"));
    AppRuleManager manager;
    manager.loadAllApps();
    QCOMPARE(manager.addApp(type, name), added);
    QCOMPARE(manager.rejectApps(), list);
    // Nothing is stored until the lists are saved.
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_reject_appnamelist"), {}), QStringLiteral("Old.app"));
}

void TestAppRuleManager::safariBringsItsNetworkHelper()
{
    AppRuleManager manager;
    QVERIFY(manager.addApp(AppRuleManager::Reject, QStringLiteral("Safari.app")));
    QCOMPARE(manager.rejectApps(), (QStringList{"com.apple.WebKit.Networking", "Safari.app"}));
    QVERIFY(!manager.addApp(AppRuleManager::Reject, QStringLiteral("Safari.app")));
    QCOMPARE(manager.rejectApps().size(), 2);

    // The test is on the name as typed: leading blanks hide the prefix.
    QVERIFY(manager.addApp(AppRuleManager::Direct, QStringLiteral(" Safari Technology Preview.app")));
    QCOMPARE(manager.directApps(), QStringList{"Safari Technology Preview.app"});
    // A second Safari name does not repeat the helper.
    QVERIFY(manager.addApp(AppRuleManager::Reject, QStringLiteral("safari beta.app")));
    QCOMPARE(manager.rejectApps(), (QStringList{"safari beta.app", "com.apple.WebKit.Networking", "Safari.app"}));
}

void TestAppRuleManager::removeApp()
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), QStringLiteral("A,B,C"));
    AppRuleManager manager;
    manager.loadAllApps();
    QVERIFY(!manager.removeApp(AppRuleManager::Proxy, -1));
    QVERIFY(!manager.removeApp(AppRuleManager::Proxy, 3));
    QVERIFY(!manager.removeApp(7, 0));
    QVERIFY(manager.removeApp(AppRuleManager::Proxy, 1));
    QCOMPARE(manager.proxyApps(), (QStringList{"A", "C"}));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), {}), QStringLiteral("A,B,C"));
}

void TestAppRuleManager::saveAndRestoreDefaults()
{
    AppRuleManager manager;
    manager.loadAllApps();
    QVERIFY(manager.removeApp(AppRuleManager::Proxy, 0));
    QVERIFY(manager.addApp(AppRuleManager::Reject, QStringLiteral("X.app")));
    QVERIFY(manager.addApp(AppRuleManager::Reject, QStringLiteral("Y.app")));
    QVERIFY(manager.saveAllApps());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_reject_appnamelist"), {}), QStringLiteral("Y.app,X.app"));
    QVERIFY(AppSetting::getUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), {}).startsWith(QStringLiteral("Codex.app,")));

    AppRuleManager reloaded;
    reloaded.loadAllApps();
    QCOMPARE(reloaded.proxyApps(), manager.proxyApps());
    QCOMPARE(reloaded.rejectApps(), manager.rejectApps());

    QVERIFY(reloaded.restoreDefaultProxyApps());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), {}), AppRuleManager::defaultProxyApps());
    QVERIFY(reloaded.removeApp(AppRuleManager::Direct, 0));
    QVERIFY(reloaded.restoreDefaultDirectApps());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_direct_appnamelist"), {}), AppRuleManager::defaultDirectApps());
    QVERIFY(reloaded.restoreDefaultRejectApps());
    QVERIFY(reloaded.rejectApps().isEmpty());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tun_reject_appnamelist"), QStringLiteral("?")), QString());
}

void TestAppRuleManager::restoreKeepsTheOtherStoredLists_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("proxy") << int(AppRuleManager::Proxy);
    QTest::newRow("direct") << int(AppRuleManager::Direct);
    QTest::newRow("reject") << int(AppRuleManager::Reject);
}

// A manager that never loaded its lists restores one of them: the other two stored lists
// stay exactly as they were.
void TestAppRuleManager::restoreKeepsTheOtherStoredLists()
{
    QFETCH(int, type);
    const QStringList keys{"tun_proxy_appnamelist", "tun_direct_appnamelist", "tun_reject_appnamelist"};
    const QStringList stored{" Mine.app ,Other.app,", "Local.app", "Blocked.app,,Bad.app"};
    for (int i = 0; i < 3; ++i)
        QVERIFY(AppSetting::setUserStringConfig(keys[i], stored[i]));

    AppRuleManager manager;
    if (type == AppRuleManager::Proxy)
        QVERIFY(manager.restoreDefaultProxyApps());
    else if (type == AppRuleManager::Direct)
        QVERIFY(manager.restoreDefaultDirectApps());
    else
        QVERIFY(manager.restoreDefaultRejectApps());

    const QStringList defaults{AppRuleManager::defaultProxyApps(), AppRuleManager::defaultDirectApps(), QString()};
    for (int i = 0; i < 3; ++i) {
        const QString now = AppSetting::getUserStringConfig(keys[i], QStringLiteral("<missing>"));
        QCOMPARE(now, i == type ? defaults[i] : stored[i]);
    }
}

void TestAppRuleManager::validateAppName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("fine") << "Safari.app" << QString();
    QTest::newRow("100 characters") << QString(100, QLatin1Char('a')) << QString();
    QTest::newRow("100 with blanks around") << "  " + QString(100, QLatin1Char('a')) + " " << QString();
    QTest::newRow("101 characters") << QString(101, QLatin1Char('a')) << "APP名称过长";
    QTest::newRow("empty") << "" << "APP名称不能为空";
    QTest::newRow("blank") << "   " << "APP名称不能为空";
    QTest::newRow("comma") << "A,B" << "APP名称不能包含逗号";
    QTest::newRow("long with comma") << QString(101, QLatin1Char(',')) << "APP名称过长";
}

void TestAppRuleManager::validateAppName()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    const std::optional<QString> result = AppRuleManager::validateAppName(name);
    QCOMPARE(result.has_value(), !message.isEmpty());
    if (result)
        QCOMPARE(*result, message);
}

void TestAppRuleManager::tunTexts_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("direct");
    QTest::addColumn<QString>("reject");
    QTest::addColumn<QString>("proxyText");
    QTest::addColumn<QString>("directText");
    QTest::addColumn<QString>("rejectText");
    QTest::newRow("stored lists") << "AB" << "Wx.app,Q" << "R.app"
                                  << "AB" << "morvex,quillon,Quillon,Wx.app,Q" << "R.app";
    QTest::newRow("too short") << "A" << " 1234567 " << ""
                               << "FakeProxyApp.app" << "morvex,quillon,Quillon" << "FakeRejectApp.app";
}

void TestAppRuleManager::tunTexts()
{
    QFETCH(QString, proxy);
    QFETCH(QString, direct);
    QFETCH(QString, reject);
    AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"), proxy);
    AppSetting::setUserStringConfig(QStringLiteral("tun_direct_appnamelist"), direct);
    AppSetting::setUserStringConfig(QStringLiteral("tun_reject_appnamelist"), reject);
    QTEST(AppRuleManager::getProxyAppsString(), "proxyText");
    QTEST(AppRuleManager::getDirectAppsString(), "directText");
    QTEST(AppRuleManager::getRejectAppsString(), "rejectText");
}

void TestAppRuleManager::defaultTextsAndTypeNames()
{
    // Without stored lists the texts carry the built-in defaults.
    QCOMPARE(AppRuleManager::getProxyAppsString(), AppRuleManager::defaultProxyApps());
    QCOMPARE(AppRuleManager::getDirectAppsString(),
             QStringLiteral("morvex,quillon,Quillon,") + AppRuleManager::defaultDirectApps());
    QCOMPARE(AppRuleManager::getRejectAppsString(), QStringLiteral("FakeRejectApp.app"));

    QCOMPARE(AppRuleManager::getAppTypeName(0), QStringLiteral("network_acceleration_fix.rule_editor_page.proxy_apps"));
    QTemporaryDir locales;
    QFile file(locales.filePath(QStringLiteral("en_US.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"network_acceleration_fix": {"rule_editor_page": {"proxy_apps": "P", "direct_apps": "D",
               "reject_apps": "R", "unknown_type": "U"}}})");
    file.close();
    TranslationController::setLocaleDirectory(locales.path());
    TranslationController controller;
    controller.initTranslations();
    ServiceLocator::put(&controller);
    QCOMPARE(AppRuleManager::getAppTypeName(0), QStringLiteral("P"));
    QCOMPARE(AppRuleManager::getAppTypeName(1), QStringLiteral("D"));
    QCOMPARE(AppRuleManager::getAppTypeName(2), QStringLiteral("R"));
    QCOMPARE(AppRuleManager::getAppTypeName(3), QStringLiteral("U"));
    QCOMPARE(AppRuleManager::getAppTypeName(-1), QStringLiteral("U"));
    ServiceLocator::remove<TranslationController>();
}

QTEST_GUILESS_MAIN(TestAppRuleManager)
#include "tst_app_rule_manager.moc"
