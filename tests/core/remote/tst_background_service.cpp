#include "core/remote/background_service.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "core/settings/setting_table.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_config_host.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace quillon;
using fakes::FakeConfigHost;
using fakes::FakeHttpResponse;
using fakes::FakeProbeHost;

namespace {

// An address on loopback where nothing listens.
QString deadAddress()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QJsonArray servedModels()
{
    return QJsonArray{QJsonObject{{"id", "GPT-4o"}, {"provider", "relay"}},
                      QJsonObject{{"id", "phi-2"}, {"provider", "relay"}}};
}

} // namespace

class TestBackgroundService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void configValuesAreStoredAsText();
    void configValidity_data();
    void configValidity();
    void failedPrimaryTriesBackupOnce_data();
    void failedPrimaryTriesBackupOnce();
    void bodyThatIsNotJsonChangesNothing();
    void sixtyKeysReplaceTheFileOnce();

    void catalogueIsStoredEncrypted();
    void unchangedCatalogueIsNotDownloaded();
    void missingCatalogueIsDownloadedAtSameVersion();
    void catalogueNeedsStatus();
    void noCatalogueWithoutConfig();
    void checkWithoutNetworkEnds();

    void backendProbe_data();
    void backendProbe();
    void serverDomainProbe_data();
    void serverDomainProbe();

    void noticeWindow_data();
    void noticeWindow();
    void newNoticeStartsNewPeriod();

    void startsAreCounted();
    void intervalHasFloorOfOneMinute();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeConfigHost> m_primary;
    std::unique_ptr<FakeConfigHost> m_backup;
    std::unique_ptr<BackgroundService> m_service;
    qint64 m_now = 1'700'000'000'000;
};

void TestBackgroundService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_primary = std::make_unique<FakeConfigHost>();
    m_backup = std::make_unique<FakeConfigHost>(QStringLiteral("/new"));
    QVERIFY(m_primary->listen());
    QVERIFY(m_backup->listen());
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", m_primary->baseUrl());
    AppSetting::setUserStringConfig("backupConfigBaseUrl", m_backup->baseUrl());
    AppSetting::setUserBoolConfig("skipBestAuthCheck", true);
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    auto hooks = BackgroundService::defaultHooks();
    hooks.nowMs = [this] { return m_now; };
    m_service = std::make_unique<BackgroundService>(hooks);
}

void TestBackgroundService::cleanup()
{
    m_service.reset();
    m_primary.reset();
    m_backup.reset();
    m_settings.reset();
}

// Entries of names the settings table classes remote, in every kind of value.
void TestBackgroundService::configValuesAreStoredAsText()
{
    m_primary->setConfig(FakeConfigHost::config({
        FakeConfigHost::entry("show_ai_chat", false),
        FakeConfigHost::entry("config_check_interval", 30),
        FakeConfigHost::entry("maxHistory", 1.5),
        FakeConfigHost::entry("lastNotice", "Maintenance tonight"),
        FakeConfigHost::entry("dns_servers", QJsonArray{"a.test", 2}),
        FakeConfigHost::entry("extern_rules", QJsonObject{{"max", 3}}),
        FakeConfigHost::entry("newMarkdown", QJsonValue::Null),
        QJsonObject{{"value", "no name"}},
        FakeConfigHost::entry("noticeUrl", "first"),
        FakeConfigHost::entry("noticeUrl", "second"),
    }));
    testing::await(m_service->runConfigCheck());

    const auto stored = [](const char *key) { return SettingsStore::instance().value(key); };
    QCOMPARE(stored("show_ai_chat"), SettingsStore::Value(QStringLiteral("false")));
    QCOMPARE(stored("config_check_interval"), SettingsStore::Value(QStringLiteral("30")));
    QCOMPARE(stored("maxHistory"), SettingsStore::Value(QStringLiteral("1.5")));
    QCOMPARE(stored("lastNotice"), SettingsStore::Value(QStringLiteral("Maintenance tonight")));
    QCOMPARE(stored("dns_servers"), SettingsStore::Value(QStringLiteral(R"(["a.test",2])")));
    QCOMPARE(stored("extern_rules"), SettingsStore::Value(QStringLiteral(R"({"max":3})")));
    QCOMPARE(stored("noticeUrl"), SettingsStore::Value(QStringLiteral("second")));
    QVERIFY(!stored("newMarkdown"));
    // The typed getters read the texts back.
    QCOMPARE(AppSetting::getUserBoolConfig("show_ai_chat", true), false);
    QCOMPARE(AppSetting::getUserIntConfig("config_check_interval", 60), 30);
    QCOMPARE(m_backup->configRequests(), 0);
}

void TestBackgroundService::configValidity_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("accepted");
    const QJsonArray entries{FakeConfigHost::entry("lastVersion", "on")};
    QTest::newRow("result 1") << QJsonObject{{"result", 1}, {"configs", entries}} << true;
    QTest::newRow("status 1") << QJsonObject{{"status", 1}, {"configs", entries}} << true;
    QTest::newRow("status 0 result 1") << QJsonObject{{"status", 0}, {"result", 1}, {"configs", entries}} << true;
    QTest::newRow("status 0") << QJsonObject{{"status", 0}, {"configs", entries}} << false;
    QTest::newRow("status as text") << QJsonObject{{"status", "1"}, {"configs", entries}} << false;
    QTest::newRow("no configs") << QJsonObject{{"result", 1}} << false;
}

void TestBackgroundService::configValidity()
{
    QFETCH(QJsonObject, document);
    QFETCH(bool, accepted);
    m_primary->setConfig(document);
    testing::await(m_service->runConfigCheck());
    QCOMPARE(AppSetting::isConfigExist("lastVersion"), accepted);
    // A rejected document counts as a failed attempt: the backup is asked once.
    QCOMPARE(m_backup->configRequests(), accepted ? 0 : 1);
}

void TestBackgroundService::failedPrimaryTriesBackupOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("503") << 503;
    QTest::newRow("404") << 404;
    QTest::newRow("refused") << 0;
}

void TestBackgroundService::failedPrimaryTriesBackupOnce()
{
    QFETCH(int, status);
    if (status == 0)
        AppSetting::setUserStringConfig("defaultConfigBaseUrl", deadAddress());
    else
        m_primary->setConfigResponse(FakeHttpResponse::json(R"({"result":1,"configs":[]})", status));
    m_backup->setConfig(FakeConfigHost::config({FakeConfigHost::entry("lastVersionDesc", "yes")}));

    testing::LogCapture log;
    testing::await(m_service->runConfigCheck());
    QCOMPARE(m_primary->configRequests(), status == 0 ? 0 : 1);
    QCOMPARE(m_backup->configRequests(), 1);
    QCOMPARE(AppSetting::getUserStringConfig("lastVersionDesc", ""), QStringLiteral("yes"));
    QVERIFY(log.contains("Error downloading config: "));
}

void TestBackgroundService::bodyThatIsNotJsonChangesNothing()
{
    m_primary->setConfigResponse(FakeHttpResponse::text("<html>gateway</html>"));
    m_backup->setConfigResponse(FakeHttpResponse::json(R"({"result":1,"configs":[{"name":"x","value":)"));
    SettingsStore::instance().flush();
    const quint64 writes = SettingsStore::instance().fileReplacements();

    testing::LogCapture log;
    testing::await(m_service->runConfigCheck());
    QCOMPARE(m_primary->configRequests(), 1);
    QCOMPARE(m_backup->configRequests(), 1);
    QCOMPARE(m_primary->modelsRequests() + m_backup->modelsRequests(), 0);
    QTest::qWait(20);
    QCOMPARE(SettingsStore::instance().fileReplacements(), writes);
    QVERIFY(!AppSetting::isConfigExist("x"));
    QCOMPARE(log.lines().filter("Error downloading config: ").size(), 2);
    QCOMPARE(m_service->isInitialized(), false);
}

void TestBackgroundService::sixtyKeysReplaceTheFileOnce()
{
    // A current catalogue, so the check stores nothing but the configuration.
    AppSetting::setUserStringConfig("keyDefaultModels", EncryptionUtil::encryptAES("[]"));
    // Sixty names the configuration may set (the catalogue's version left alone).
    QStringList names;
    for (const SettingTable::Entry &entry : SettingTable::entries()) {
        if (entry.settingClass == SettingClass::Remote && names.size() < 60 && entry.name != QLatin1String("modelsVersion"))
            names.append(entry.name);
    }
    QCOMPARE(names.size(), 60);
    QJsonArray entries;
    for (int i = 0; i < 60; ++i)
        entries.append(FakeConfigHost::entry(names.at(i), i));
    m_primary->setConfig(FakeConfigHost::config(entries));
    SettingsStore::instance().flush();
    const quint64 before = SettingsStore::instance().fileReplacements();

    testing::await(m_service->runConfigCheck());
    QTRY_VERIFY(SettingsStore::instance().fileReplacements() > before);
    // Give a second write every chance to show up.
    QTest::qWait(50);
    QCOMPARE(SettingsStore::instance().fileReplacements() - before, quint64(1));
    QCOMPARE(AppSetting::getUserIntConfig(names.last(), -1), 59);
}

void TestBackgroundService::catalogueIsStoredEncrypted()
{
    AppSetting::setUserBoolConfig("phi-2", true);
    m_primary->setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 7),
                                                 FakeConfigHost::entry("defaultInitDisableModels", "phi-2;Other Model")}));
    m_primary->setModels(FakeConfigHost::models(servedModels()));

    QSignalSpy ready(m_service.get(), &BackgroundService::initializedChanged);
    testing::await(m_service->runConfigCheck());
    QVERIFY(m_service->isInitialized());
    QCOMPARE(ready.size(), 1);

    const QString stored = AppSetting::getUserStringConfig("keyDefaultModels", "");
    QVERIFY(!stored.contains("GPT-4o"));
    QCOMPARE(QJsonDocument::fromJson(EncryptionUtil::decryptAES(stored).toUtf8()).array(), servedModels());
    QCOMPARE(AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0), 7);
    QCOMPARE(SettingsStore::instance().value("phi-2"), SettingsStore::Value(true));
    QCOMPARE(SettingsStore::instance().value("Other Model"), SettingsStore::Value(false));
    QCOMPARE(m_backup->modelsRequests(), 0);
}

void TestBackgroundService::unchangedCatalogueIsNotDownloaded()
{
    AppSetting::setUserStringConfig("keyDefaultModels", EncryptionUtil::encryptAES("[]"));
    AppSetting::setUserIntConfig("keyCurrentModelsVersion", 7);
    m_primary->setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 7)}));
    m_primary->setModels(FakeConfigHost::models(servedModels()));

    testing::await(m_service->runConfigCheck());
    QVERIFY(m_service->isInitialized());
    QCOMPARE(m_primary->modelsRequests() + m_backup->modelsRequests(), 0);
    QCOMPARE(EncryptionUtil::decryptAES(AppSetting::getUserStringConfig("keyDefaultModels", "")), QStringLiteral("[]"));
}

void TestBackgroundService::missingCatalogueIsDownloadedAtSameVersion()
{
    AppSetting::setUserIntConfig("keyCurrentModelsVersion", 7);
    m_primary->setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 7)}));
    m_primary->setModels(FakeConfigHost::models(servedModels()));
    testing::await(m_service->runConfigCheck());
    QCOMPARE(m_primary->modelsRequests(), 1);
    QVERIFY(m_service->isInitialized());
    QVERIFY(BackgroundService::isModelsExist());
}

void TestBackgroundService::catalogueNeedsStatus()
{
    m_primary->setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 2)}));
    m_primary->setModels(QJsonObject{{"result", 1}, {"models", servedModels()}});
    m_backup->setModels(FakeConfigHost::models(servedModels()));
    testing::LogCapture log;
    testing::await(m_service->runConfigCheck());
    QCOMPARE(m_primary->modelsRequests(), 1);
    QCOMPARE(m_backup->modelsRequests(), 1);
    QVERIFY(m_service->isInitialized());
    QCOMPARE(AppSetting::getUserIntConfig("keyCurrentModelsVersion", 0), 2);
    QVERIFY(log.contains("Error downloading models: "));
}

void TestBackgroundService::noCatalogueWithoutConfig()
{
    m_primary->setConfigResponse(FakeHttpResponse::json("{}", 500));
    m_backup->setConfigResponse(FakeHttpResponse::json("{}", 502));
    m_primary->setModels(FakeConfigHost::models(servedModels()));
    testing::await(m_service->runConfigCheck());
    QCOMPARE(m_primary->modelsRequests() + m_backup->modelsRequests(), 0);
    QVERIFY(!m_service->isInitialized());
    QVERIFY(!BackgroundService::isModelsExist());
}

void TestBackgroundService::checkWithoutNetworkEnds()
{
    // A first start without network: both hosts refuse. The check ends, says so, and the
    // ready flag stays false; a later check that gets through stores the catalogue.
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", deadAddress());
    AppSetting::setUserStringConfig("backupConfigBaseUrl", deadAddress());
    QSignalSpy finished(m_service.get(), &BackgroundService::checkFinished);
    QVERIFY(!m_service->hasFinishedCheck());
    m_service->start();
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(m_service->hasFinishedCheck());
    QVERIFY(!m_service->isInitialized());
    m_service->stop();

    AppSetting::setUserStringConfig("defaultConfigBaseUrl", m_primary->baseUrl());
    m_primary->setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 3)}));
    m_primary->setModels(FakeConfigHost::models(servedModels()));
    testing::await(m_service->runConfigCheck());
    QCOMPARE(finished.size(), 2);
    QVERIFY(m_service->isInitialized());
}

void TestBackgroundService::backendProbe_data()
{
    // Addresses: "backend" the fake backend (answers 401 without a key), "ok" a host answering
    // 200, "error" a host answering 500, "dead" nothing listening, "stall" a host that sends its
    // status line and then nothing more until the probe's time is up.
    QTest::addColumn<QString>("main");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("expected");
    QTest::newRow("main answers 401") << "backend" << QStringList{"ok", "backend"} << "backend";
    QTest::newRow("main dead, first alive stored") << "dead" << QStringList{"dead", "error", "", "ok", "backend"} << "ok";
    QTest::newRow("main empty") << "" << QStringList{"backend"} << "backend";
    QTest::newRow("nothing alive keeps main") << "dead" << QStringList{"error", "dead"} << "dead";
    QTest::newRow("a 200 that never ends is not alive") << "stall" << QStringList{"stall", "ok"} << "ok";
}

void TestBackgroundService::backendProbe()
{
    QFETCH(QString, main);
    QFETCH(QStringList, list);
    QFETCH(QString, expected);

    fakes::FakeBackend backend;
    QVERIFY(backend.listen());
    fakes::FakeHttpServer ok;
    ok.route("GET", "/api/check", FakeHttpResponse::json(R"({"ok":true})"));
    fakes::FakeHttpServer error;
    error.route("GET", "/api/check", FakeHttpResponse::json("{}", 500));
    fakes::FakeHttpServer stall;
    FakeHttpResponse endless = FakeHttpResponse::json({});
    endless.chunks = {QByteArray("{"), QByteArray("}")};
    endless.chunkIntervalMs = 10 * 60 * 1000;
    stall.route("GET", "/api/check", endless);
    QVERIFY(ok.listen() && error.listen() && stall.listen());
    if (list.contains(QStringLiteral("stall"))) {
        auto hooks = BackgroundService::defaultHooks();
        hooks.nowMs = [this] { return m_now; };
        hooks.probeTimeout = std::chrono::seconds(3);
        m_service = std::make_unique<BackgroundService>(hooks);
    }
    const QHash<QString, QString> address{{"backend", backend.baseUrl()},
                                          {"stall", stall.url().toString(QUrl::StripTrailingSlash)},
                                          {"ok", ok.url().toString(QUrl::StripTrailingSlash)},
                                          {"error", error.url().toString(QUrl::StripTrailingSlash)},
                                          {"dead", deadAddress()},
                                          {"", ""}};
    QStringList urls;
    for (const QString &name : list)
        urls << address.value(name);
    AppSetting::setUserBoolConfig("skipBestAuthCheck", false);
    AppSetting::setUserStringConfig("authApiBaseUrlList", urls.join(';'));
    AppSetting::setUserStringConfig("authApiBaseUrlMain", address.value(main));
    SettingsStore::instance().flush();
    const quint64 writes = SettingsStore::instance().fileReplacements();

    testing::await(m_service->checkAndGetBestAuthUrl());
    QCOMPARE(AppSetting::getUserStringConfig("authApiBaseUrlMain", "?"), address.value(expected));
    if (expected == main) {
        QTest::qWait(20);
        QCOMPARE(SettingsStore::instance().fileReplacements(), writes);
    }
    if (main == "backend") {
        QCOMPARE(backend.server().requests().size(), 1);
        QCOMPARE(backend.server().requests().first().path, QStringLiteral("/api/check"));
        QCOMPARE(backend.server().requests().first().header("content-type"), QByteArray("application/json"));
        QCOMPARE(ok.requests().size(), 0);
    }
}

void TestBackgroundService::serverDomainProbe_data()
{
    using A = FakeProbeHost::Answer;
    QTest::addColumn<QString>("current");
    QTest::addColumn<QList<int>>("answers"); // for current, a.test, b.test
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("probed");
    QTest::newRow("current alive") << "b.test" << QList<int>{int(A::Png), int(A::Png), int(A::Png)} << "b.test"
                                   << QStringList{"b.test"};
    QTest::newRow("200 with a body that is not PNG")
        << "c.test" << QList<int>{int(A::NotPng), int(A::NotPng), int(A::Png)} << "b.test"
        << QStringList{"c.test", "a.test", "b.test"};
    QTest::newRow("PNG sent as another type")
        << "c.test" << QList<int>{int(A::WrongType), int(A::Png), int(A::Png)} << "a.test"
        << QStringList{"c.test", "a.test"};
    QTest::newRow("nothing alive keeps current")
        << "c.test" << QList<int>{int(A::NotFound), int(A::NotPng), int(A::NotFound)} << "c.test"
        << QStringList{"c.test", "a.test", "b.test"};
}

void TestBackgroundService::serverDomainProbe()
{
    QFETCH(QString, current);
    QFETCH(QList<int>, answers);
    QFETCH(QString, expected);
    QFETCH(QStringList, probed);

    FakeProbeHost probe;
    QVERIFY(probe.listen());
    const QStringList domains{current, "a.test", "b.test"};
    for (int i = 0; i < domains.size(); ++i)
        probe.setAnswer(domains.at(i), FakeProbeHost::Answer(answers.at(i)));
    AppSetting::setUserStringConfig("server_probe_url", probe.probeUrlPattern());
    AppSetting::setUserBoolConfig("skipBestServerCheck", false);
    AppSetting::setUserStringConfig("srvdomains", "a.test;;b.test");
    AppSetting::setUserStringConfig("usedDomain", current);

    testing::await(m_service->checkAndGetBestServerDomain());
    QCOMPARE(AppSetting::getUserStringConfig("usedDomain", ""), expected);
    QCOMPARE(probe.probedDomains(), probed);
}

void TestBackgroundService::noticeWindow_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("shown");
    QTest::newRow("4 characters") << "abcd" << qint64(0) << false;
    QTest::newRow("5 characters") << "abcde" << qint64(0) << true;
    QTest::newRow("at 2 hours") << "Server maintenance" << qint64(7'200'000) << true;
    QTest::newRow("1 ms after 2 hours") << "Server maintenance" << qint64(7'200'001) << false;
}

void TestBackgroundService::noticeWindow()
{
    QFETCH(QString, notice);
    QFETCH(qint64, elapsed);
    QFETCH(bool, shown);
    AppSetting::setUserIntConfig("noticeID", 12);
    AppSetting::setUserStringConfig("lastNotice", notice);

    const QString first = testing::await(m_service->getScrollingNoticeMessage());
    QCOMPARE(first, notice.length() > 4 ? notice : QString());
    if (notice.length() > 4) {
        QCOMPARE(AppSetting::getUserIntConfig("lastMarqueeNoticeId", 0), 12);
        QCOMPARE(AppSetting::getUserIntConfig("lastMarqueeTimeStart", 0), m_now);
    }
    m_now += elapsed;
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), shown ? notice : QString());
}

void TestBackgroundService::newNoticeStartsNewPeriod()
{
    AppSetting::setUserIntConfig("noticeID", 1);
    AppSetting::setUserStringConfig("lastNotice", "First notice");
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), QStringLiteral("First notice"));
    m_now += 7'200'001;
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), QString());

    AppSetting::setUserIntConfig("noticeID", 2);
    AppSetting::setUserStringConfig("lastNotice", "Second notice");
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), QStringLiteral("Second notice"));
    m_now += 7'200'000;
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), QStringLiteral("Second notice"));

    // A period whose start was never stored begins at the first question.
    AppSetting::setUserIntConfig("lastMarqueeTimeStart", 0);
    QCOMPARE(testing::await(m_service->getScrollingNoticeMessage()), QStringLiteral("Second notice"));
    QCOMPARE(AppSetting::getUserIntConfig("lastMarqueeTimeStart", 0), m_now);
}

void TestBackgroundService::startsAreCounted()
{
    m_primary->setConfig(FakeConfigHost::config({}));
    m_service->start();
    QTRY_COMPARE(m_primary->configRequests(), 1);
    m_service->start(); // a second page
    QVERIFY(m_service->isStarted());
    m_service->stop(); // that page closes: the first still holds the service
    QVERIFY(m_service->isStarted());
    QVERIFY(m_service->configCheckInterval().count() > 0);
    m_service->stop();
    QVERIFY(!m_service->isStarted());
    QCOMPARE(m_service->configCheckInterval().count(), 0);
    m_service->stop(); // one stop too many changes nothing
    QVERIFY(!m_service->isStarted());

    // A start after the last stop runs everything again.
    m_service->start();
    QTRY_COMPARE(m_primary->configRequests(), 2);
    m_service->stop();
    QCOMPARE(m_primary->configRequests(), 2);
}

void TestBackgroundService::intervalHasFloorOfOneMinute()
{
    QSignalSpy finished(m_service.get(), &BackgroundService::checkFinished);
    int started = 0;
    for (const auto &[stored, expected] : {std::pair{"0", 60'000}, {"-5", 60'000}, {"15", 900'000}}) {
        AppSetting::setUserStringConfig("config_check_interval", stored);
        m_service->start();
        ++started;
        QCOMPARE(m_service->configCheckInterval(), std::chrono::milliseconds(expected));
        m_service->stop();
    }
    // Every start began a check: none may be left waiting for its reply when the test ends.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), started, 10000);
}

QTEST_GUILESS_MAIN(TestBackgroundService)
#include "tst_background_service.moc"
