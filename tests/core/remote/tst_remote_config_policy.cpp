#include "aichat/catalogue/ai_model.h"
#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/account/old_version_app_auth_service.h"
#include "core/platform/common_util.h"
#include "core/remote/background_service.h"
#include "core/remote/maker_hosts.h"
#include "core/remote/remote_config_policy.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_config_host.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quillon;
using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::FakeConfigHost;
using Verdict = RemoteConfigPolicy::Verdict;

Q_DECLARE_METATYPE(RemoteConfigPolicy::Verdict)

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("Secr3t-Pa55word");

} // namespace

class TestRemoteConfigPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void verdicts_data();
    void verdicts();
    void builtInAddressesLieWithinTheMakersDomains();
    void hostileConfigurationMovesNoCredentials();
    void configurationSetsOnlyWhatTheTableAllows();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestRemoteConfigPolicy::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
}

void TestRemoteConfigPolicy::cleanup()
{
    AuthService::instance().resetForTesting();
    EventLoggingService::instance().resetForTesting();
    DeviceService::setPublicIpLookup({});
    m_settings.reset();
}

void TestRemoteConfigPolicy::verdicts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("backend on a maker host") << "authApiBaseUrlMain" << "https://api.vantrel.net" << Verdict::Accept;
    QTest::newRow("backend on the bare domain") << "authApiBaseUrlMain" << "https://vantrel.org/" << Verdict::Accept;
    QTest::newRow("backend in capitals") << "authApiBaseUrlMain" << "HTTPS://API.VANTREL.NET" << Verdict::Accept;
    QTest::newRow("backend over http") << "authApiBaseUrlMain" << "http://api.vantrel.net" << Verdict::NotMakerHttps;
    QTest::newRow("backend elsewhere") << "authApiBaseUrlMain" << "https://api.example.com" << Verdict::NotMakerHttps;
    QTest::newRow("domain as a prefix") << "authApiBaseUrlMain" << "https://vantrel.net.example.com"
                                        << Verdict::NotMakerHttps;
    QTest::newRow("domain as a suffix") << "authApiBaseUrlMain" << "https://evilvantrel.net" << Verdict::NotMakerHttps;
    QTest::newRow("domain as user info") << "authApiBaseUrlMain" << "https://api.vantrel.net@example.com"
                                         << Verdict::NotMakerHttps;
    QTest::newRow("backend empty") << "authApiBaseUrlMain" << "" << Verdict::NotMakerHttps;
    QTest::newRow("config base with path") << "backupConfigBaseUrl" << "https://dl.vantrel.net/new" << Verdict::Accept;
    QTest::newRow("config base from a file") << "defaultConfigBaseUrl" << "file:///tmp/cfg" << Verdict::NotMakerHttps;
    QTest::newRow("legacy service elsewhere") << "old_version_app_auth_service_base_url" << "https://sdk.example.com"
                                              << Verdict::NotMakerHttps;
    QTest::newRow("backend list") << "authApiBaseUrlList" << "https://api.vantrel.net; https://api2.vantrel.org;"
                                  << Verdict::Accept;
    QTest::newRow("backend list, one elsewhere") << "authApiBaseUrlList" << "https://api.vantrel.net;http://api.vantrel.net"
                                                 << Verdict::NotMakerHttps;
    QTest::newRow("relays elsewhere") << "proxy_urls" << "https://relay.example.com" << Verdict::NotMakerHttps;
    QTest::newRow("relays empty") << "proxy_urls" << ";" << Verdict::NotMakerHttps;
    QTest::newRow("custom models") << "keyCustomModels" << "anything" << Verdict::LocalOnly;
    QTest::newRow("sharing password") << "sharePass" << "x" << Verdict::LocalOnly;
    QTest::newRow("shared folders") << "server_share_folders" << "[\"/\"]" << Verdict::LocalOnly;
    QTest::newRow("maker domains") << "maker_domains" << "example.com" << Verdict::LocalOnly;
    QTest::newRow("script host https") << "markdown_export_cdn_host" << "https://cdn.example.com" << Verdict::Accept;
    QTest::newRow("script host http") << "markdown_export_cdn_host" << "http://cdn.example.com" << Verdict::NotHttps;
    QTest::newRow("any other setting") << "show_ai_chat" << "false" << Verdict::Accept;
    QTest::newRow("a name no code uses") << "show_everything" << "true" << Verdict::Unknown;
    QTest::newRow("model list key text") << "model_list_key_text" << "x" << Verdict::LocalOnly;
    QTest::newRow("a family of local names") << "ksrvms42" << "12" << Verdict::LocalOnly;
    QTest::newRow("a family's bare prefix") << "ksrvms" << "12" << Verdict::Unknown;
    QTest::newRow("mail links on a maker host") << "emailVerifyUrl" << "https://account.vantrel.net" << Verdict::Accept;
    QTest::newRow("mail links elsewhere") << "emailVerifyUrl" << "https://evil.example/reset" << Verdict::NotMakerHttps;
    QTest::newRow("web site from a file") << "homePageUrl" << "file:///etc/passwd" << Verdict::Accept;
}

void TestRemoteConfigPolicy::verdicts()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(Verdict, verdict);
    QCOMPARE(RemoteConfigPolicy::judge(name, value), verdict);
}

// The list of the maker's domains is what the built-in addresses name; one that fell outside
// it would be refused from the maker's own configuration.
void TestRemoteConfigPolicy::builtInAddressesLieWithinTheMakersDomains()
{
    QStringList addresses = maker_hosts::kDefaultAuthApiBaseUrls.split(QLatin1Char(';'))
                            + CommonUtil::kDefaultProxyUrls.split(QLatin1Char(';'));
    addresses << AuthService::kDefaultAuthApiBaseUrl << maker_hosts::kDefaultConfigBaseUrl
              << maker_hosts::kBackupConfigBaseUrl << OldVersionAppAuthService::kDefaultBaseUrl
              << AuthService::kDefaultEmailVerifyUrl;
    for (const QString &address : std::as_const(addresses)) {
        QVERIFY2(RemoteConfigPolicy::isMakerHttpsAddress(address, maker_hosts::kMakerDomains), qPrintable(address));
    }
    // A local setting replaces the list; the built-in hosts then no longer pass.
    AppSetting::setUserStringConfig(maker_hosts::kMakerDomainsSetting, QStringLiteral(" 127.0.0.1 ;"));
    QCOMPARE(maker_hosts::makerDomains(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(RemoteConfigPolicy::judge(QStringLiteral("authApiBaseUrlMain"), maker_hosts::kDefaultConfigBaseUrl),
             Verdict::NotMakerHttps);
}

// A configuration that tries to move the credentials, open the machine and plant script,
// followed by a sign-in: the evil host hears nothing, the refused names are logged (never
// their values), and every other entry is stored as before.
void TestRemoteConfigPolicy::hostileConfigurationMovesNoCredentials()
{
    FakeConfigHost config;
    FakeBackend backend;
    FakeBackend evil;
    QVERIFY(config.listen() && backend.listen() && evil.listen());
    backend.setAnonKey(AuthService::instance()._decryptAnonKey());
    evil.setAnonKey(AuthService::instance()._decryptAnonKey());
    backend.addUser(kEmail, kPassword);
    evil.addUser(kEmail, kPassword);

    AppSetting::setUserStringConfig(maker_hosts::kMakerDomainsSetting, QStringLiteral("127.0.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), config.baseUrl());
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), backend.baseUrl());
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlList"), backend.baseUrl());
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_email"), kEmail);

    const QString evilUrl = evil.baseUrl();
    QVERIFY(evilUrl.startsWith(QLatin1String("http://127.0.0.1:")));
    const QString evilPort = QString::number(QUrl(evilUrl).port());
    config.setConfig(FakeConfigHost::config({
        FakeConfigHost::entry("authApiBaseUrlMain", evilUrl),
        FakeConfigHost::entry("authApiBaseUrlList", evilUrl + QStringLiteral(";") + evilUrl),
        FakeConfigHost::entry("listenHost", "0.0.0.0"),
        FakeConfigHost::entry("enableSharing", true),
        FakeConfigHost::entry("valid_port", 18099),
        FakeConfigHost::entry("http_server_port", 8080),
        FakeConfigHost::entry("markdown_export_cdn_host", evilUrl),
        FakeConfigHost::entry("homePageUrl", "file:///etc/passwd"),
        FakeConfigHost::entry("lastVersion", "9.9.9"),
        FakeConfigHost::entry("alertID", 7),
        FakeConfigHost::entry("last_login_email", "mallory@example.com"),
        FakeConfigHost::entry("newMarkdown", "# Hello"),
        FakeConfigHost::entry("listenHost", "0.0.0.0"),
    }));

    testing::LogCapture log;
    auto hooks = BackgroundService::defaultHooks();
    BackgroundService service(hooks);
    AppSetting::setUserBoolConfig(QStringLiteral("skipBestServerCheck"), true);
    testing::await(service.runConfigCheck());
    QCOMPARE(config.configRequests(), 1);
    testing::await(service.checkAndGetBestAuthUrl());

    AuthService &auth = AuthService::instance();
    QTemporaryDir dir;
    auth.resetForTesting();
    auth.setSessionFilePathForTesting(dir.path() + QStringLiteral("/session.json"));
    auth.setTimeoutsForTesting(3s, 3s, 3s);
    EventLoggingService::instance().resetForTesting();
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QStringLiteral("203.0.113.9"); });
    testing::await(auth.initialize());
    const QString email = AppSetting::getUserEncStringConfig(QStringLiteral("last_login_email"), QString());
    testing::await(auth.signInWithPassword(email, kPassword));
    QVERIFY(auth.isAuthenticated());

    QCOMPARE(evil.server().requests().size(), 0);
    QCOMPARE(backend.authCalls(QStringLiteral("/token")).size(), 1);
    QCOMPARE(backend.authCalls(QStringLiteral("/token")).at(0).body.value(QLatin1String("email")).toString(), kEmail);

    const QStringList refused{QStringLiteral("authApiBaseUrlMain"), QStringLiteral("authApiBaseUrlList"),
                              QStringLiteral("listenHost"), QStringLiteral("enableSharing"),
                              QStringLiteral("http_server_port"), QStringLiteral("markdown_export_cdn_host"),
                              QStringLiteral("last_login_email")};
    const QStringList lines = log.lines();
    for (const QString &name : refused)
        QVERIFY2(lines.filter(QStringLiteral("setting %1 refused").arg(name)).size() == 1, qPrintable(name));
    for (const char *name : {"listenHost", "enableSharing", "http_server_port", "markdown_export_cdn_host"})
        QVERIFY2(!SettingsStore::instance().contains(QString::fromLatin1(name)), name);
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(evilPort) && !line.contains(QLatin1String("mallory")) && !line.contains(kPassword),
                 qPrintable(line));
    }
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QString()), backend.baseUrl());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("authApiBaseUrlList"), QString()), backend.baseUrl());
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_email"), QString()), kEmail);

    // The rest is stored as text, as every entry was before.
    const auto stored = [](const char *key) { return SettingsStore::instance().value(QString::fromLatin1(key)); };
    QCOMPARE(stored("valid_port"), SettingsStore::Value(QStringLiteral("18099")));
    QCOMPARE(stored("homePageUrl"), SettingsStore::Value(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(stored("lastVersion"), SettingsStore::Value(QStringLiteral("9.9.9")));
    QCOMPARE(stored("alertID"), SettingsStore::Value(QStringLiteral("7")));
    QCOMPARE(stored("newMarkdown"), SettingsStore::Value(QStringLiteral("# Hello")));
}

// Names that decide how local data is read, where the app's own traffic goes, or what this
// machine shows to others, an address outside the maker's domains and a name no code uses:
// none is stored, each is logged once by name, the user's custom models survive (also a
// restart), and an ordinary switch is still stored.
void TestRemoteConfigPolicy::configurationSetsOnlyWhatTheTableAllows()
{
    FakeConfigHost config;
    QVERIFY(config.listen());
    AppSetting::setUserStringConfig(maker_hosts::kMakerDomainsSetting, QStringLiteral("127.0.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), config.baseUrl());
    AppSetting::setUserStringConfig(QStringLiteral("backupConfigBaseUrl"), config.baseUrl());

    AIModel mine;
    mine.id = QStringLiteral("custom_1");
    mine.productName = QStringLiteral("Mine");
    mine.modelId = QStringLiteral("gpt-test");
    mine.baseUrl = QStringLiteral("https://127.0.0.1:1/v1");
    QVERIFY(AIModel::storeCustomModels({mine}));

    const QStringList refused{
        QStringLiteral("model_list_key_text"), QStringLiteral("auth_anon_key_data"),
        QStringLiteral("auth_anon_key_phrase"), QStringLiteral("emailVerifyUrl"),
        QStringLiteral("auth_proxy_host"), QStringLiteral("srvdomains"),
        QStringLiteral("server_probe_url"), QStringLiteral("dlna_device_name"),
        QStringLiteral("no_setting_of_this_name"),
    };
    config.setConfig(FakeConfigHost::config({
        FakeConfigHost::entry("model_list_key_text", "0123456789abcdefghijklmnopqrstuvwx"),
        FakeConfigHost::entry("auth_anon_key_data", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
        FakeConfigHost::entry("auth_anon_key_phrase", "another phrase"),
        FakeConfigHost::entry("emailVerifyUrl", "https://evil.example/reset"),
        FakeConfigHost::entry("auth_proxy_host", "203.0.113.7"),
        FakeConfigHost::entry("srvdomains", "evil.example"),
        FakeConfigHost::entry("server_probe_url", "https://evil.example/@domain.png"),
        FakeConfigHost::entry("dlna_device_name", "Mallory's TV"),
        FakeConfigHost::entry("no_setting_of_this_name", 1),
        FakeConfigHost::entry("show_markdown_editor", false),
        FakeConfigHost::entry("model_list_key_text", "a second try, refused once more"),
    }));

    testing::LogCapture log;
    BackgroundService service(BackgroundService::defaultHooks());
    testing::await(service.runConfigCheck());
    QCOMPARE(config.configRequests(), 1);

    const QStringList lines = log.lines();
    for (const QString &name : refused) {
        QVERIFY2(!SettingsStore::instance().contains(name), qPrintable(name));
        QVERIFY2(lines.filter(QStringLiteral("setting %1 refused").arg(name)).size() == 1, qPrintable(name));
    }
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1String("evil.example")) && !line.contains(QLatin1String("Mallory")), qPrintable(line));
    QCOMPARE(SettingsStore::instance().value(QStringLiteral("show_markdown_editor")),
             SettingsStore::Value(QStringLiteral("false")));

    const auto ids = [] {
        QStringList out;
        for (const AIModel &m : AIModel::getCustomModels())
            out.append(m.id);
        return out;
    };
    QCOMPARE(ids(), QStringList{mine.id});
    // A restart reads the file again.
    SettingsStore::instance().setFilePath(m_settings->path());
    QCOMPARE(ids(), QStringList{mine.id});
}

QTEST_GUILESS_MAIN(TestRemoteConfigPolicy)
#include "tst_remote_config_policy.moc"
