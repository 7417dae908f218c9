#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/config/server_core_manager_http.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace quillon;

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The directive lines of a configuration, with the folder-dependent values left out.
QStringList directives(const QString &config, const QString &directive)
{
    QStringList values;
    for (const QString &line : config.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(directive + QLatin1Char(' ')))
            values << line.mid(directive.size() + 1);
    }
    return values;
}

} // namespace

class TestHttpFilterConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void configurationLines_data();
    void configurationLines();
    void listenAddressAndFileName_data();
    void listenAddressAndFileName();
    void chineseInterfaceUsesChineseTemplates();
    void emptyRuleSetsGiveHeaderAndFinalRule();
    void finalRuleFollowsSettings();
    void defaultSpeedTestHostGoesThroughTheProxy();
    void ruleSetsInOrderWithOneHeader();
    void unsafeRuleSetNamesAreSkipped_data();
    void unsafeRuleSetNamesAreSkipped();
    void globalModeIgnoresRuleSets();
    void unwritableDataFolderReachesCaller();
    void pacAddress();
    void firstRunImport_data();
    void firstRunImport();

private:
    QString data() const { return CommonUtil::getMydataDirectory(); }
    QString rulesFile(const QString &name) const { return data() + QStringLiteral("/rules/") + name + QStringLiteral(".txt"); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestHttpFilterConfig::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
}

void TestHttpFilterConfig::cleanup()
{
    m_settings.reset();
    m_home.reset();
}

void TestHttpFilterConfig::configurationLines_data()
{
    QTest::addColumn<bool>("global");
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<bool>("blockAds");
    QTest::addColumn<bool>("directCn");
    QTest::addColumn<QString>("globalValue");
    QTest::addColumn<QStringList>("actionFiles");

    const QString proxy = QStringLiteral("defdb/sr_proxy_list.module");
    const QString reject = QStringLiteral("defdb/sr_reject_list.module");
    const QString direct = QStringLiteral("defdb/sr_direct_list.module");
    const QString acl = QStringLiteral("Default.acl");
    QTest::newRow("defaults") << false << true << true << true << "0" << QStringList{proxy, reject, direct, acl};
    QTest::newRow("no lists") << false << false << false << false << "0" << QStringList{acl};
    QTest::newRow("proxy list only") << false << true << false << false << "0" << QStringList{proxy, acl};
    QTest::newRow("direct list only") << false << false << false << true << "0" << QStringList{direct, acl};
    QTest::newRow("global, block list") << true << true << true << true << "1" << QStringList{reject, acl};
    QTest::newRow("global, no block list") << true << true << false << true << "1" << QStringList{acl};
}

void TestHttpFilterConfig::configurationLines()
{
    QFETCH(bool, global);
    QFETCH(bool, useDefault);
    QFETCH(bool, blockAds);
    QFETCH(bool, directCn);
    QFETCH(QString, globalValue);
    QFETCH(QStringList, actionFiles);

    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), global);
    AppSetting::setUserBoolConfig(QStringLiteral("default"), useDefault);
    AppSetting::setUserBoolConfig(QStringLiteral("blockads"), blockAds);
    AppSetting::setUserBoolConfig(QStringLiteral("directcn"), directCn);

    const QString path = ServerCoreManager::buildAllHttpConfig();
    QCOMPARE(path, data() + QStringLiteral("/http_2022.conf"));
    const QString config = readText(path);
    QVERIFY(config.endsWith(QLatin1Char('\n')));

    const QStringList lines = config.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList names;
    for (const QString &line : lines)
        names << line.section(QLatin1Char(' '), 0, 0);
    QStringList expectedNames = {
        "buffer-limit", "keep-alive-timeout", "enable-proxy-authentication-forwarding", "tolerate-pipelining",
        "enforce-blocks", "split-large-forms", "listen-address", "allow-cgi-request-crunching",
        "enable-edit-actions", "enable-remote-toggle", "debug", "log-messages", "accept-intercepted-requests",
        "enable-remote-http-toggle", "socket-timeout", "toggle", "global-mode", "confdir", "templdir",
        "mmdbpath", "logdir"};
    for (int i = 0; i < actionFiles.size(); ++i)
        expectedNames << QStringLiteral("actionsfile");
    QCOMPARE(names, expectedNames);

    QCOMPARE(lines.mid(0, 7), (QStringList{"buffer-limit 524288", "keep-alive-timeout 600",
                                           "enable-proxy-authentication-forwarding 0", "tolerate-pipelining 1",
                                           "enforce-blocks 0", "split-large-forms 0",
                                           "listen-address 127.0.0.1:2022"}));
    QCOMPARE(lines.mid(7, 9), (QStringList{"allow-cgi-request-crunching 0", "enable-edit-actions 0",
                                           "enable-remote-toggle 0", "debug 0", "log-messages 0",
                                           "accept-intercepted-requests 0", "enable-remote-http-toggle 0",
                                           "socket-timeout 1200", "toggle 1"}));
    QCOMPARE(directives(config, "global-mode"), QStringList{globalValue});
    QCOMPARE(directives(config, "confdir"), QStringList{data()});
    QCOMPARE(directives(config, "templdir"), QStringList{data() + QStringLiteral("/LocalAgent.bundle/template")});
    QCOMPARE(directives(config, "mmdbpath"), QStringList{data() + QStringLiteral("/defdb/geoip.dat")});
    QCOMPARE(directives(config, "logdir"), QStringList{CommonUtil::getTempFilePathDir()});

    QStringList expectedFiles;
    for (const QString &file : actionFiles)
        expectedFiles << data() + QLatin1Char('/') + file;
    QCOMPARE(directives(config, "actionsfile"), expectedFiles);
    // Everything the configuration points to exists once it is written.
    for (const QString &file : expectedFiles)
        QVERIFY2(QFile::exists(file), qPrintable(file));
    QVERIFY(QFile::exists(data() + QStringLiteral("/LocalAgent.bundle/template/blocked")));
}

void TestHttpFilterConfig::listenAddressAndFileName_data()
{
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<bool>("sharingWithAuth");
    QTest::addColumn<QString>("listenAddress");
    // Off loopback only while sharing with authentication is on.
    QTest::newRow("every address, not sharing") << "0.0.0.0" << false << "127.0.0.1:3033";
    QTest::newRow("every address, sharing with authentication") << "0.0.0.0" << true << "0.0.0.0:3033";
    QTest::newRow("IPv6 loopback in brackets") << "::1" << false << "[::1]:3033";
}

void TestHttpFilterConfig::listenAddressAndFileName()
{
    QFETCH(QString, listenHost);
    QFETCH(bool, sharingWithAuth);
    QFETCH(QString, listenAddress);
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), listenHost);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 3033);
    if (sharingWithAuth) {
        AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), true);
        AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), true);
        AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("user"));
        AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("pass"));
    }
    QFile::remove(data() + QStringLiteral("/http_3033.conf"));
    const QString path = ServerCoreManager::buildAllHttpConfig();
    QCOMPARE(path, data() + QStringLiteral("/http_3033.conf"));
    QCOMPARE(directives(readText(path), "listen-address"), QStringList{listenAddress});
}

void TestHttpFilterConfig::chineseInterfaceUsesChineseTemplates()
{
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("zh_CN"));
    const QString config = readText(ServerCoreManager::buildAllHttpConfig());
    const QString dir = data() + QStringLiteral("/LocalAgent.bundle/templatecn");
    QCOMPARE(directives(config, "templdir"), QStringList{dir});
    QVERIFY(readText(dir + QStringLiteral("/blocked")).contains(QStringLiteral("拦截")));

    // A damaged template copy is put right at the next build.
    writeText(dir + QStringLiteral("/blocked"), "broken");
    ServerCoreManager::buildAllHttpConfig();
    QVERIFY(readText(dir + QStringLiteral("/blocked")).contains(QStringLiteral("拦截")));
}

void TestHttpFilterConfig::emptyRuleSetsGiveHeaderAndFinalRule()
{
    const QString path = ServerCoreManager::buildUserActionToFile();
    QCOMPARE(path, data() + QStringLiteral("/Default.acl"));
    QCOMPARE(readText(path), QStringLiteral("{+forward-rule}\n\n\n") + ServerCoreManager::getFinalRule());
    QVERIFY(QDir(data() + QStringLiteral("/rules")).exists());
}

void TestHttpFilterConfig::finalRuleFollowsSettings()
{
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), QStringLiteral("https://geo.example.org/geoip"));
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), QStringLiteral("https://echo.example.net/ip"));
    AppSetting::setUserStringConfig(QStringLiteral("speedTestUrl"), QStringLiteral("http://files.example.com/100MB.bin"));
    QCOMPARE(ServerCoreManager::getFinalRule(), QStringLiteral("\n"
                                                               "DOMAIN-SUFFIX,geo.example.org,PROXY\n"
                                                               "DOMAIN-SUFFIX,echo.example.net,PROXY\n"
                                                               "DOMAIN-SUFFIX,files.example.com,PROXY\n"
                                                               "DOMAIN-SUFFIX,ipinfo.io,PROXY\n"
                                                               "\n"
                                                               "DOMAIN-SUFFIX,*,DIRECT\n"));
    AppSetting::setUserBoolConfig(QStringLiteral("proxyfinal"), true);
    QVERIFY(ServerCoreManager::getFinalRule().endsWith(QStringLiteral("\n\nDOMAIN-SUFFIX,*,PROXY\n")));

    // Defaults and an unusable address both give four real domains.
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), QStringLiteral("not a url"));
    const QStringList lines = ServerCoreManager::getFinalRule().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 8);
    for (int i = 1; i <= 4; ++i)
        QVERIFY2(!lines[i].contains(QStringLiteral(",,")), qPrintable(lines[i]));
}

void TestHttpFilterConfig::defaultSpeedTestHostGoesThroughTheProxy()
{
    // The speed test's proxied leg must reach the host the dialog downloads from by default.
    const QString host = QUrl(CommonUtil::kDefaultSpeedTestUrl).host();
    QVERIFY(!host.isEmpty());
    QVERIFY(readText(ServerCoreManager::buildUserActionToFile())
                .contains(QStringLiteral("\nDOMAIN-SUFFIX,") + host + QStringLiteral(",PROXY\n")));
}

void TestHttpFilterConfig::ruleSetsInOrderWithOneHeader()
{
    writeText(rulesFile("A"), "{+forward-rule}\nDOMAIN-SUFFIX,a.test,PROXY");
    writeText(rulesFile("B"), "{+forward-rule}\nDOMAIN-SUFFIX,b.test,DIRECT\n");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral(" A #*#missing#*# B"));
    QCOMPARE(readText(ServerCoreManager::buildUserActionToFile()),
             QStringLiteral("{+forward-rule}\nDOMAIN-SUFFIX,a.test,PROXY\n"
                            "\n\n"
                            "{+forward-rule}\nDOMAIN-SUFFIX,b.test,DIRECT\n\n")
                 + ServerCoreManager::getFinalRule());

    // A first set without the header gets one in front.
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("B#*#A"));
    writeText(rulesFile("B"), "IP-CIDR,10.1.0.0/16,DIRECT\n");
    QCOMPARE(readText(ServerCoreManager::buildUserActionToFile()),
             QStringLiteral("{+forward-rule}\nIP-CIDR,10.1.0.0/16,DIRECT\n\n"
                            "{+forward-rule}\nDOMAIN-SUFFIX,a.test,PROXY\n")
                 + ServerCoreManager::getFinalRule());
}

void TestHttpFilterConfig::unsafeRuleSetNamesAreSkipped_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << QStringLiteral("../secret");
    QTest::newRow("dots only") << QStringLiteral("..");
    QTest::newRow("absolute") << QStringLiteral("/etc/secret");
    QTest::newRow("backslash") << QStringLiteral("..\\secret");
    QTest::newRow("NUL") << QStringLiteral("ok") + QChar(0) + QStringLiteral("x");
}

void TestHttpFilterConfig::unsafeRuleSetNamesAreSkipped()
{
    QFETCH(QString, name);
    // A file the name would reach if it were followed.
    writeText(data() + QStringLiteral("/secret.txt"), "LEAKED\n");
    writeText(rulesFile("good"), "DOMAIN-SUFFIX,good.test,PROXY\n");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), name + QStringLiteral("#*#good"));
    QVERIFY(!ServerCoreManager::isSafeRuleSetName(name));
    const QString acl = readText(ServerCoreManager::buildUserActionToFile());
    QVERIFY(!acl.contains(QStringLiteral("LEAKED")));
    QCOMPARE(acl, QStringLiteral("{+forward-rule}\nDOMAIN-SUFFIX,good.test,PROXY\n\n") + ServerCoreManager::getFinalRule());
}

void TestHttpFilterConfig::globalModeIgnoresRuleSets()
{
    writeText(rulesFile("A"), "DOMAIN-SUFFIX,a.test,REJECT\n");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("A"));
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), true);
    AppSetting::setUserStringConfig(QStringLiteral("defSDKDomain"), QStringLiteral("maker.example"));

    const QString acl = readText(ServerCoreManager::buildUserActionToFile());
    QCOMPARE(acl, ServerCoreManager::buildGlobalAction());
    const QStringList lines = acl.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 30); // 29 lines, each ending with a line feed
    QCOMPARE(lines.first(), QStringLiteral("{+forward-rule}"));
    QCOMPARE(lines[1], QStringLiteral("DOMAIN-SUFFIX,127.*.*.*,DIRECT"));
    QCOMPARE(lines[3], QStringLiteral("DOMAIN-SUFFIX,172.16.*.*,DIRECT"));
    QCOMPARE(lines[18], QStringLiteral("DOMAIN-SUFFIX,172.31.*.*,DIRECT"));
    QCOMPARE(lines.mid(19, 9), (QStringList{"DOMAIN-SUFFIX,192.168.*.*,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT",
                                            "IP-CIDR,172.16.0.0/12,DIRECT", "IP-CIDR,192.168.0.0/16,DIRECT",
                                            "IP-CIDR,127.0.0.0/8,DIRECT", "IP-CIDR,10.0.0.0/7,DIRECT",
                                            "IP-CIDR,172.16.0.0/14,DIRECT", "IP-CIDR,192.168.0.0/21,DIRECT",
                                            "DOMAIN-SUFFIX,maker.example,DIRECT"}));
    QCOMPARE(lines[28], QStringLiteral("DOMAIN-SUFFIX,*,PROXY"));
    QVERIFY(lines[29].isEmpty());
    QVERIFY(!acl.contains(QStringLiteral("a.test")));
}

void TestHttpFilterConfig::unwritableDataFolderReachesCaller()
{
    // Default.acl replaced by a folder: the write fails and the caller hears of it.
    QDir().mkpath(data() + QStringLiteral("/Default.acl"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ServerCoreManager::buildUserActionToFile());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ServerCoreManager::buildAllHttpConfig());
}

void TestHttpFilterConfig::pacAddress()
{
    QCOMPARE(ServerCoreManager::buildPacFile(), QStringLiteral("http://127.0.0.1:18082"));
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 18100);
    ServerEntry server;
    server.setText(QStringLiteral("host"), QStringLiteral("x"));
    QCOMPARE(ServerCoreManager::buildPacFile(server), QStringLiteral("http://127.0.0.1:18100"));
}

void TestHttpFilterConfig::firstRunImport_data()
{
    QTest::addColumn<bool>("earlierFile");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one name") << true << "A" << "A#*#Default";
    QTest::newRow("empty setting") << true << "" << "#*#Default";
    QTest::newRow("already enabled") << true << "Default#*#B" << "Default#*#B";
    QTest::newRow("no earlier file") << false << "A" << "A";
}

void TestHttpFilterConfig::firstRunImport()
{
    QFETCH(bool, earlierFile);
    QFETCH(QString, enabled);
    QFETCH(QString, expected);

    QDir parent(data());
    parent.cdUp();
    if (earlierFile)
        writeText(parent.filePath(QStringLiteral("Lumiscope/cfg/Default.acl")), "DOMAIN-SUFFIX,old.test,PROXY\n");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), enabled);

    ServerCoreManager::checkFirstRun();
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("firstRun"), true), false);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("?")), expected);
    QCOMPARE(QFile::exists(rulesFile("Default")), earlierFile);
    if (earlierFile)
        QCOMPARE(readText(rulesFile("Default")), QStringLiteral("DOMAIN-SUFFIX,old.test,PROXY\n"));

    // Only once per installation.
    QFile::remove(rulesFile("Default"));
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("X"));
    ServerCoreManager::checkFirstRun();
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("kenablerules"), {}), QStringLiteral("X"));
    QVERIFY(!QFile::exists(rulesFile("Default")));
}

QTEST_GUILESS_MAIN(TestHttpFilterConfig)
#include "tst_http_filter_config.moc"
