#include "core/account/account_startup.h"
#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/account/request_token.h"
#include "core/platform/common_util.h"
#include "core/platform/platform_info.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return testing::await(std::move(task));
}

template<typename E = std::exception, typename T>
std::optional<QString> failureText(QCoro::Task<T> task)
{
    try {
        testing::await(std::move(task));
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("Secr3t-Pa55word");
const QString kDevice = QStringLiteral("DEV-1234");
const QString kPublicIp = QStringLiteral("203.0.113.9");
// The build's anonymous key, as the stored text and pass phrase give it.
const QString kAnonKey = QStringLiteral(
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InFsdnRybGJrIiwicm9sZSI6ImFub24iLCJpYXQiOjE3MzU2ODk2MDAsImV4cCI6MjA1MTIyMjQwMH0.BCwRmpSmqFiudV_ebBQ0tnHIyw-9e6Ro2aSP2aGTBGc");

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

class TestAuthService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void anonKey_data();
    void anonKey();
    void proxySettings_data();
    void proxySettings();
    void proxyHostNotAnAddressFailsInitialize();
    void initializeOnceAndReinitializeForAnotherHost();
    void tokens_data();
    void tokens();
    void accountChecks();
    void disabledAccountSendsNoPassword();
    void signInRecordsDeviceLogin();
    void signInSurvivesFailedDeviceRecord();
    void signInFailures();
    void signOutThenTellsTheBackend();
    void signOutWithoutNetworkSignsOut();
    void resetPasswordAndSignUp();
    void emailAndPasswordChange();
    void apiConnectionTest();
    void deviceAccessRecord();
    void deviceAccessFailuresAnswerNone_data();
    void deviceAccessFailuresAnswerNone();
    void fallbackDeviceIdIsStable();
    void startupCheck();
    void secretsNeverLogged();
    void credentialsNeverTravelOverPlainHttp();

private:
    void initialize();
    void signIn();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    QString m_userId;
    QString m_sessionFile;
};

void TestAuthService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_sessionFile = m_dir->path() + QStringLiteral("/session.json");
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_backend->setAnonKey(kAnonKey);
    m_userId = m_backend->addUser(kEmail, kPassword);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), m_backend->baseUrl());

    AuthService &auth = AuthService::instance();
    auth.resetForTesting();
    auth.setSessionFilePathForTesting(m_sessionFile);
    auth.setTimeoutsForTesting(3s, 3s, 3s);
    auth.setDeviceIdSourceForTesting([] { return kDevice; });
    EventLoggingService::instance().resetForTesting();
    EventLoggingService::instance().setTimingForTesting(60s, 2s);
    CommonUtil::setMachineIdPaths({m_dir->path() + QStringLiteral("/no-machine-id")});
    PlatformInfo::setOsReleaseOverride(QStringLiteral("14.2"));
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return kPublicIp; });
    RequestToken::setClockForTesting([] { return utc("2025-03-01T12:00:00Z"); });
}

void TestAuthService::cleanup()
{
    AuthService::instance().resetForTesting();
    EventLoggingService::instance().resetForTesting();
    DeviceService::setPublicIpLookup({});
    RequestToken::setClockForTesting({});
    PlatformInfo::setOsReleaseOverride(std::nullopt);
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    m_backend.reset();
    m_dir.reset();
    m_settings.reset();
}

void TestAuthService::initialize()
{
    run(AuthService::instance().initialize());
    QVERIFY(AuthService::instance().isInitialized());
}

void TestAuthService::signIn()
{
    initialize();
    run(AuthService::instance().signInWithPassword(kEmail, kPassword));
    QVERIFY(AuthService::instance().isAuthenticated());
    m_backend->clearCalls();
}

void TestAuthService::anonKey_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("expected");
    QTest::newRow("built-in") << QString() << QString() << kAnonKey;
    QTest::newRow("no UTF-8 text") << QString() << QStringLiteral("äöüäöüäöüäöüäöü") << "invalid_key";
    QTest::newRow("not base64") << QStringLiteral("@@@not*base64@@@") << QString() << "invalid_key";
    QTest::newRow("empty phrase") << QString() << QStringLiteral("") << "invalid_key";
}

void TestAuthService::anonKey()
{
    QFETCH(QString, data);
    QFETCH(QString, phrase);
    QFETCH(QString, expected);
    if (!data.isNull())
        AppSetting::setUserStringConfig(QStringLiteral("auth_anon_key_data"), data);
    if (!phrase.isNull())
        AppSetting::setUserStringConfig(QStringLiteral("auth_anon_key_phrase"), phrase);
    QCOMPARE(AuthService::instance()._decryptAnonKey(), expected);

    // The client is made with whatever key came out, and sends it.
    m_backend->setAnonKey(expected);
    initialize();
    QVERIFY(run(AuthService::instance().checkUserIsRegistered(kEmail)));
    QCOMPARE(m_backend->rpcCalls().last().header("apikey"), expected.toUtf8());
}

void TestAuthService::proxySettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::optional<QString>>("passedHost");
    QTest::addColumn<std::optional<int>>("passedPort");
    QTest::newRow("nothing") << "" << 0 << std::optional<QString>() << std::optional<int>();
    QTest::newRow("four characters ignored") << "1.23" << 1080 << std::optional<QString>() << std::optional<int>(1080);
    QTest::newRow("five characters kept") << "::1.2" << 0 << std::optional<QString>("::1.2") << std::optional<int>();
    QTest::newRow("both") << "127.0.0.1" << 1080 << std::optional<QString>("127.0.0.1") << std::optional<int>(1080);
}

void TestAuthService::proxySettings()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(std::optional<QString>, passedHost);
    QFETCH(std::optional<int>, passedPort);
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), host);
    AppSetting::setUserIntConfig(QStringLiteral("auth_proxy_port"), port);
    std::optional<QString> seenHost;
    std::optional<int> seenPort;
    AuthService::instance().setNetworkFactory([&](std::optional<QString> h, std::optional<int> p) {
        seenHost = h;
        seenPort = p;
        return AuthService::directNetwork(std::nullopt, std::nullopt);
    });
    AuthService::instance()._createHttpClient();
    QCOMPARE(seenHost, passedHost);
    QCOMPARE(seenPort, passedPort);
}

void TestAuthService::proxyHostNotAnAddressFailsInitialize()
{
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), QStringLiteral("proxy.example"));
    AppSetting::setUserIntConfig(QStringLiteral("auth_proxy_port"), 1080);
    QVERIFY(failureText(AuthService::instance().initialize()).has_value());
    QVERIFY(!AuthService::instance().isInitialized());
    QVERIFY(!EventLoggingService::instance().isInitialized());

    // Mended settings: the next try succeeds; reinitialize with a bad host keeps the client.
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), QString());
    initialize();
    const auto before = AuthService::instance().client();
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), QStringLiteral("proxy.example"));
    QVERIFY(failureText(AuthService::instance().reinitialize()).has_value());
    QCOMPARE(AuthService::instance().client(), before);
}

void TestAuthService::initializeOnceAndReinitializeForAnotherHost()
{
    AuthService &auth = AuthService::instance();
    run(auth.reinitialize());
    QVERIFY(!auth.isInitialized());
    QVERIFY(!auth.client());

    initialize();
    QVERIFY(EventLoggingService::instance().isInitialized());
    const auto first = auth.client();
    run(auth.initialize());
    QCOMPARE(auth.client(), first);

    // The user picks another host.
    FakeBackend other;
    QVERIFY(other.listen());
    other.setAnonKey(kAnonKey);
    other.addUser(kEmail, kPassword);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), other.baseUrl());
    run(auth.reinitialize());
    QVERIFY(auth.client() != first);
    QCOMPARE(auth.client()->baseUrl(), other.baseUrl());

    run(auth.signInWithPassword(kEmail, kPassword));
    QVERIFY(run(auth.checkUserIsRegistered(kEmail)));
    QCOMPARE(run(auth.testApiConnection()).value(QLatin1String("success")).toBool(), true);
    QCOMPARE(other.authCalls(QStringLiteral("/token"), QStringLiteral("password")).size(), 1);
    QCOMPARE(other.rpcCalls(QStringLiteral("check_user_status")).size(), 2);
    QCOMPARE(other.rpcCalls(QStringLiteral("check_email_exists")).size(), 1);
    QVERIFY(m_backend->rpcCalls().isEmpty());
    QVERIFY(m_backend->authCalls().isEmpty());
}

void TestAuthService::tokens_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("token");
    QTest::newRow("noon UTC") << utc("2025-03-01T12:00:00Z") << "20250301" << "8d4b551ce78a2859a19c403a065e96e8";
    QTest::newRow("before UTC midnight, next day at +08:00")
        << utc("2025-03-02T07:59:59+08:00") << "20250301" << "8d4b551ce78a2859a19c403a065e96e8";
    QTest::newRow("UTC midnight") << utc("2025-03-02T00:00:00Z") << "20250302" << "0f650d2c26e1dc68715a03f9051e0413";
    QTest::newRow("year not padded") << QDateTime(QDate(999, 1, 5), QTime(10, 0), Qt::UTC) << "9990105"
                                     << "75907a82605312aef9ed6dcabd1ee828";
}

void TestAuthService::tokens()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, date);
    QFETCH(QString, token);
    RequestToken::setClockForTesting([now] { return now; });
    QCOMPARE(RequestToken::dateTextNow(), date);
    // Signed out: "0" + device id + date.
    QCOMPARE(AuthService::instance().getUserId(), QStringLiteral("0"));
    QCOMPARE(AuthService::instance().generateToken(), token);
    if (date == QLatin1String("20250301"))
        QCOMPARE(DeviceService::_generateToken(kDevice), QStringLiteral("4228e75b9eef50965930120db48b6908"));
}

void TestAuthService::accountChecks()
{
    AuthService &auth = AuthService::instance();
    // Before initialisation nothing reaches the backend.
    QCOMPARE(run(auth.checkUserIsRegistered(kEmail)), false);
    QCOMPARE(run(auth.checkUserStatus(kEmail)), true);
    QVERIFY(m_backend->rpcCalls().isEmpty());

    initialize();
    QCOMPARE(run(auth.checkUserIsRegistered(kEmail)), true);
    QCOMPARE(run(auth.checkUserIsRegistered(QStringLiteral("nobody@example.com"))), false);
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("check_email_exists")).last().args,
             QJsonObject({{QStringLiteral("p_email"), QStringLiteral("nobody@example.com")}}));
    m_backend->addUser(QStringLiteral("off@example.com"), kPassword, false);
    QCOMPARE(run(auth.checkUserStatus(QStringLiteral("off@example.com"))), false);
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("check_user_status")).last().args,
             QJsonObject({{QStringLiteral("p_user_email"), QStringLiteral("off@example.com")}}));

    // Failures: the registration check says no, the status check does not block.
    const auto broken = [](const FakeBackend::RpcCall &) {
        return FakeBackend::restError(500, QStringLiteral("XX000"), QStringLiteral("down"));
    };
    m_backend->setRpcHandler(QStringLiteral("check_email_exists"), broken);
    m_backend->setRpcHandler(QStringLiteral("check_user_status"), broken);
    QCOMPARE(run(auth.checkUserIsRegistered(kEmail)), false);
    QCOMPARE(run(auth.checkUserStatus(QStringLiteral("off@example.com"))), true);
}

void TestAuthService::disabledAccountSendsNoPassword()
{
    m_backend->addUser(QStringLiteral("off@example.com"), kPassword, false);
    initialize();
    const auto failure =
        failureText<AccountError>(AuthService::instance().signInWithPassword(QStringLiteral("off@example.com"), kPassword));
    QCOMPARE(failure, std::optional<QString>(QStringLiteral("auth.errors.account_disabled")));
    QVERIFY(m_backend->authCalls(QStringLiteral("/token")).isEmpty());
    QVERIFY(!AuthService::instance().isAuthenticated());
    QVERIFY(!AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), false));
}

void TestAuthService::signInRecordsDeviceLogin()
{
    initialize();
    AuthService &auth = AuthService::instance();
    const AuthResponse answer = run(auth.signInWithPassword(kEmail, kPassword));
    QVERIFY(answer.session);
    QCOMPARE(answer.user->id, m_userId);
    QVERIFY(auth.isAuthenticated());
    QCOMPARE(auth.getUserId(), m_userId);
    QCOMPARE(auth.currentUser()->email, kEmail);
    QVERIFY(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), false));
    QVERIFY(QFile::exists(m_sessionFile));

    const auto records = m_backend->rpcCalls(QStringLiteral("record_user_device_login"));
    QCOMPARE(records.size(), 1);
    const QString token = RequestToken::md5Hex(m_userId + kDevice + QStringLiteral("20250301"));
    QCOMPARE(records.at(0).rawBody, QStringLiteral(R"({"p_device_id":"%1","p_user_id":"%2","p_login_ip":"%3","p_token":"%4"})")
                                        .arg(kDevice, m_userId, kPublicIp, token)
                                        .toUtf8());
    QCOMPARE(records.at(0).header("authorization"), "Bearer " + answer.session->accessToken.toUtf8());
    QCOMPARE(auth.generateToken(), token);

    // Without a public address the record says 127.0.0.1.
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QString(); });
    run(auth.signInWithPassword(kEmail, kPassword));
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("record_user_device_login")).last().args.value(QLatin1String("p_login_ip")),
             QJsonValue(QStringLiteral("127.0.0.1")));
}

void TestAuthService::signInSurvivesFailedDeviceRecord()
{
    m_backend->setRpcHandler(QStringLiteral("record_user_device_login"), [](const FakeBackend::RpcCall &) {
        return FakeBackend::restError(500, QStringLiteral("XX000"), QStringLiteral("record table locked"));
    });
    initialize();
    testing::LogCapture log;
    const AuthResponse answer = run(AuthService::instance().signInWithPassword(kEmail, kPassword));
    QVERIFY(answer.session);
    QVERIFY(AuthService::instance().isAuthenticated());
    QVERIFY(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), false));
    QVERIFY(log.contains(QStringLiteral("Device login not recorded: record table locked")));

    // An empty answer is a failure of the record as well.
    m_backend->setRpcHandler(QStringLiteral("record_user_device_login"), [](const FakeBackend::RpcCall &) {
        return FakeHttpResponse::json("{}");
    });
    QCOMPARE(failureText(AuthService::instance().recordUserDeviceLogin(true)),
             std::optional<QString>(QStringLiteral("Failed to record device login")));
    AuthService::instance().resetForTesting();
    QCOMPARE(failureText(AuthService::instance().recordUserDeviceLogin(true)),
             std::optional<QString>(QStringLiteral("User not authenticated")));
}

void TestAuthService::signInFailures()
{
    initialize();
    AuthService &auth = AuthService::instance();
    QCOMPARE(failureText<BackendError>(auth.signInWithPassword(kEmail, QStringLiteral("wrong"))),
             std::optional<QString>(QStringLiteral("Invalid login credentials")));
    QVERIFY(!auth.isAuthenticated());
    QVERIFY(!AppSetting::isConfigExist(QStringLiteral("kUserLogin")));
    QVERIFY(m_backend->rpcCalls(QStringLiteral("record_user_device_login")).isEmpty());

    // The sign-in's own time limit.
    auth.setTimeoutsForTesting(150ms, 3s, 3s);
    FakeHttpResponse silent;
    silent.noAnswer = true;
    m_backend->setAuthOverride(silent);
    QCOMPARE(failureText<BackendError>(auth.signInWithPassword(kEmail, kPassword)),
             std::optional<QString>(QStringLiteral("The backend did not answer within 150 ms")));
}

void TestAuthService::signOutThenTellsTheBackend()
{
    signIn();
    AuthService &auth = AuthService::instance();
    const QString access = auth.client()->currentSession()->accessToken;
    QSignalSpy signedOut(&auth, &AuthService::signedOut);
    run(auth.signOut());
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(auth.getUserId(), QStringLiteral("0"));
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), true), false);
    QCOMPARE(signedOut.size(), 1);
    QVERIFY(!QFile::exists(m_sessionFile));

    // Then the backend hears of it, as the session that ended.
    QTRY_COMPARE(m_backend->authCalls(QStringLiteral("/logout")).size(), 1);
    const auto records = m_backend->rpcCalls(QStringLiteral("record_user_device_login"));
    QCOMPARE(records.size(), 1);
    const QJsonObject args = records.at(0).args;
    QCOMPARE(args.value(QLatin1String("p_user_id")).toString(), AuthService::kDefaultLogoutUserId);
    QCOMPARE(args.value(QLatin1String("p_login_ip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(args.value(QLatin1String("p_token")).toString(),
             RequestToken::md5Hex(AuthService::kDefaultLogoutUserId + kDevice + QStringLiteral("20250301")));
    QCOMPARE(records.at(0).header("authorization"), "Bearer " + access.toUtf8());
    QCOMPARE(m_backend->authCalls(QStringLiteral("/logout")).at(0).headers.value("authorization"),
             "Bearer " + access.toUtf8());

    // The logout user id is a setting.
    signIn();
    AppSetting::setUserStringConfig(QStringLiteral("logout_record_user_id"), QStringLiteral("11111111-2222-4333-8444-555555555555"));
    run(auth.signOut());
    QTRY_COMPARE(m_backend->authCalls(QStringLiteral("/logout")).size(), 1);
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("record_user_device_login")).last().args.value(QLatin1String("p_user_id")),
             QJsonValue(QStringLiteral("11111111-2222-4333-8444-555555555555")));
}

// Offline, a sign-out still ends the session here at once and takes its secrets along: the
// session file, the remembered password and the migrated account's token. Only the e-mail
// stays, for the next sign-in.
void TestAuthService::signOutWithoutNetworkSignsOut()
{
    signIn();
    AuthService &auth = AuthService::instance();
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_email"), kEmail);
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), kPassword);
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_token"), QStringLiteral("legacy-token-77"));
    const QString refresh = auth.client()->currentSession()->refreshToken;
    QVERIFY(QFile::exists(m_sessionFile));
    QSignalSpy signedOut(&auth, &AuthService::signedOut);
    m_backend->server().close(); // nothing answers any more

    run(auth.signOut());
    QVERIFY(!auth.isAuthenticated());
    QVERIFY(!auth.processClient()->currentSession());
    QCOMPARE(auth.getUserId(), QStringLiteral("0"));
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), true), false);
    QCOMPARE(signedOut.size(), 1);
    QVERIFY(!QFile::exists(m_sessionFile));
    for (const char *key : {"last_login_password", "last_login_token"})
        QCOMPARE(AppSetting::getUserEncStringConfig(QString::fromLatin1(key), QStringLiteral("none")), QStringLiteral("none"));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_email"), QString()), kEmail);
    QFile settings(m_settings->path());
    QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains(refresh.toUtf8()));

    // A restart finds nobody signed in.
    auth.resetForTesting();
    auth.setSessionFilePathForTesting(m_sessionFile);
    auth.setTimeoutsForTesting(3s, 3s, 3s);
    initialize();
    QVERIFY(!auth.isAuthenticated());
}

void TestAuthService::resetPasswordAndSignUp()
{
    initialize();
    AuthService &auth = AuthService::instance();
    AppSetting::setUserStringConfig(QStringLiteral("emailVerifyUrl"), QStringLiteral("https://verify.example"));
    run(auth.resetPassword(kEmail));
    QCOMPARE(m_backend->authCalls(QStringLiteral("/recover")).last().query,
             QStringLiteral("redirect_to=https://verify.example"));

    // The backend's own refusal passes unchanged ...
    QCOMPARE(failureText<BackendError>(auth.resetPassword(QStringLiteral("no-address"))),
             std::optional<QString>(QStringLiteral("Unable to validate email address: invalid format")));
    // ... any other failure becomes an authentication error with a prefix.
    auth.setTimeoutsForTesting(3s, 3s, 150ms);
    run(auth.reinitialize());
    FakeHttpResponse silent;
    silent.noAnswer = true;
    m_backend->setAuthOverride(silent);
    try {
        run(auth.resetPassword(kEmail));
        QFAIL("reset did not fail");
    } catch (const BackendError &e) {
        QCOMPARE(e.kind(), BackendError::Kind::Auth);
        QCOMPARE(e.message(), QStringLiteral("Reset password failed: The backend did not answer within 150 ms"));
    }
    m_backend->setAuthOverride(std::nullopt);

    const AuthResponse answer = run(auth.signUp(QStringLiteral("new@example.com"), QStringLiteral("longenough")));
    QVERIFY(answer.user && !answer.session);
    QCOMPARE(m_backend->authCalls(QStringLiteral("/signup")).last().query,
             QStringLiteral("redirect_to=https://verify.example/confirm/"));
    QVERIFY(!AppSetting::isConfigExist(QStringLiteral("kUserLogin")));
    QVERIFY(m_backend->rpcCalls(QStringLiteral("record_user_device_login")).isEmpty());
    QCOMPARE(failureText<BackendError>(auth.signUp(kEmail, kPassword)),
             std::optional<QString>(QStringLiteral("User already registered")));
}

void TestAuthService::emailAndPasswordChange()
{
    AuthService &auth = AuthService::instance();
    initialize();
    QCOMPARE(run(auth.updateEmail(QStringLiteral("x@example.com"), kPassword)), false);
    QCOMPARE(run(auth.updatePassword(kPassword, QStringLiteral("n3w-password"))), false);

    signIn();
    AppSetting::setUserBoolConfig(QStringLiteral("kUserLogin"), false); // a marker: must stay
    QCOMPARE(run(auth.updateEmail(QStringLiteral("ada.new@example.com"), QStringLiteral("wrong"))), false);
    QCOMPARE(m_backend->user(kEmail)->email, kEmail);
    QCOMPARE(run(auth.updateEmail(QStringLiteral("ada.new@example.com"), kPassword)), true);
    QVERIFY(m_backend->user(QStringLiteral("ada.new@example.com")).has_value());
    QCOMPARE(auth.currentUser()->email, QStringLiteral("ada.new@example.com"));

    QCOMPARE(failureText<AccountError>(auth.updatePassword(QStringLiteral("wrong"), QStringLiteral("n3w-password"))),
             std::optional<QString>(QStringLiteral("Failed to update password: Current password is incorrect")));
    QCOMPARE(failureText<AccountError>(auth.updatePassword(kPassword, QStringLiteral("123"))),
             std::optional<QString>(QStringLiteral("Failed to update password: Password should be at least 6 characters.")));
    QCOMPARE(run(auth.updatePassword(kPassword, QStringLiteral("n3w-password"))), true);
    QCOMPARE(m_backend->user(QStringLiteral("ada.new@example.com"))->password, QStringLiteral("n3w-password"));

    QVERIFY(m_backend->rpcCalls(QStringLiteral("record_user_device_login")).isEmpty());
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), true), false);
}

void TestAuthService::apiConnectionTest()
{
    AuthService &auth = AuthService::instance();
    QCOMPARE(run(auth.testApiConnection()),
             QJsonObject({{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("AuthService not initialized")}}));
    QVERIFY(m_backend->rpcCalls().isEmpty());

    initialize();
    QJsonObject ok = run(auth.testApiConnection());
    QCOMPARE(ok.value(QLatin1String("success")).toBool(), true);
    QCOMPARE(ok.value(QLatin1String("message")).toString(), QStringLiteral("API connection successful"));
    QCOMPARE(ok.value(QLatin1String("response")).toObject().value(QLatin1String("is_active")), QJsonValue(true));
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("check_user_status")).last().args.value(QLatin1String("p_user_email")),
             QJsonValue(AuthService::kApiTestEmail));

    m_backend->setRpcHandler(QStringLiteral("check_user_status"), [](const FakeBackend::RpcCall &) {
        return FakeBackend::restError(503, QStringLiteral("PGRST000"), QStringLiteral("Database client error"));
    });
    QJsonObject failed = run(auth.testApiConnection());
    QCOMPARE(failed.value(QLatin1String("error")).toString(), QStringLiteral("Connection failed"));
    QCOMPARE(failed.value(QLatin1String("details")).toString(), QStringLiteral("Database client error"));

    auth.setTimeoutsForTesting(3s, 150ms, 3s);
    m_backend->setRpcHandler(QStringLiteral("check_user_status"), [](const FakeBackend::RpcCall &) {
        FakeHttpResponse r;
        r.noAnswer = true;
        return r;
    });
    QJsonObject late = run(auth.testApiConnection());
    QCOMPARE(late.value(QLatin1String("success")).toBool(), false);
    QCOMPARE(late.value(QLatin1String("error")).toString(), QStringLiteral("Connection timeout"));
    QCOMPARE(late.value(QLatin1String("details")).toString(), QStringLiteral("The backend did not answer within 150 ms"));
}

void TestAuthService::deviceAccessRecord()
{
    initialize();
    DeviceInfoSource info{[] { return kDevice; }, [] { return QStringLiteral("14.2"); },
                          [] { return QStringLiteral("2.3.1"); }};
    DeviceService device(AuthService::instance().client(), info);
    const QJsonObject details = device.getDeviceAndPlatformInfo();
    QCOMPARE(details.value(QLatin1String("platformName")).toString(), QStringLiteral("macOS 14.2"));
    QCOMPARE(details.value(QLatin1String("platformLite")).toString(), QStringLiteral("macOS"));
    QCOMPARE(details.value(QLatin1String("osVersion")).toString(), QStringLiteral("14.2"));

    const std::optional<QJsonObject> answer = run(device.recordDeviceAccess());
    QVERIFY(answer);
    QCOMPARE(answer->value(QLatin1String("success")).toBool(), true);
    const auto calls = m_backend->rpcCalls(QStringLiteral("record_device_access"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).rawBody,
             QStringLiteral(R"({"p_device_id":"DEV-1234","p_token":"4228e75b9eef50965930120db48b6908",)"
                            R"("p_first_access_ip":"%1","p_last_access_ip":"%1","p_app_version":"2.3.1",)"
                            R"("p_platform":"macOS 14.2","p_is_virtual":false,"p_is_emulator":false})")
                 .arg(kPublicIp)
                 .toUtf8());

    DeviceService::setPublicIpLookup([](QString url, int port) -> QCoro::Task<QString> {
        co_return url == DeviceService::kDefaultIpEchoUrl && port == 0 ? QString() : QStringLiteral("bad");
    });
    QCOMPARE(run(DeviceService::getClientIp()), QStringLiteral("127.0.0.1"));
}

void TestAuthService::deviceAccessFailuresAnswerNone_data()
{
    QTest::addColumn<FakeHttpResponse>("reply");
    QTest::newRow("error entry") << FakeHttpResponse::json(R"({"error":"device banned"})");
    QTest::newRow("empty map") << FakeHttpResponse::json("{}");
    QTest::newRow("null") << FakeHttpResponse::json("null");
    QTest::newRow("refused") << FakeBackend::restError(400, QStringLiteral("P0001"), QStringLiteral("nope"));
    QTest::newRow("garbage") << FakeHttpResponse::text("<html>");
}

void TestAuthService::deviceAccessFailuresAnswerNone()
{
    QFETCH(FakeHttpResponse, reply);
    m_backend->setRpcHandler(QStringLiteral("record_device_access"), [reply](const FakeBackend::RpcCall &) { return reply; });
    initialize();
    DeviceService device(AuthService::instance().client());
    QCOMPARE(run(device.recordDeviceAccess()), std::optional<QJsonObject>());
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("record_device_access")).size(), 1);
}

void TestAuthService::fallbackDeviceIdIsStable()
{
    AuthService &auth = AuthService::instance();
    QCOMPARE(auth.getDeviceId(), kDevice);
    auth.setDeviceIdSourceForTesting([]() -> QString { throw std::runtime_error("no platform id"); });
    const QString first = auth.getDeviceId();
    QCOMPARE(first.size(), 16);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(first).hasMatch());
    QTest::qWait(5);
    QCOMPARE(auth.getDeviceId(), first);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("auth_fallback_device_id"), {}), first);
}

void TestAuthService::startupCheck()
{
    // Nobody signed in: the device access is recorded, then "start" is logged.
    run(AccountStartup::run());
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("record_device_access")).size(), 1);
    run(EventLoggingService::instance().sendEvents());
    auto batches = m_backend->rpcCalls(QStringLiteral("log_user_events"));
    QCOMPARE(batches.size(), 1);
    QJsonObject start = batches.at(0).args.value(QLatin1String("events")).toArray().at(0).toObject();
    QCOMPARE(start.value(QLatin1String("event_name")).toString(), QStringLiteral("start"));
    QCOMPARE(start.value(QLatin1String("user_id")).toString(), QStringLiteral("0"));

    // Next start with the session kept: the user's id, no device access record.
    run(AuthService::instance().signInWithPassword(kEmail, kPassword));
    AuthService::instance().resetForTesting();
    AuthService::instance().setSessionFilePathForTesting(m_sessionFile);
    AuthService::instance().setDeviceIdSourceForTesting([] { return kDevice; });
    EventLoggingService::instance().resetForTesting();
    m_backend->clearCalls();
    run(AccountStartup::run());
    QVERIFY(AuthService::instance().isAuthenticated());
    QVERIFY(m_backend->rpcCalls(QStringLiteral("record_device_access")).isEmpty());
    run(EventLoggingService::instance().sendEvents());
    batches = m_backend->rpcCalls(QStringLiteral("log_user_events"));
    QCOMPARE(batches.size(), 1);
    start = batches.at(0).args.value(QLatin1String("events")).toArray().at(0).toObject();
    QCOMPARE(start.value(QLatin1String("user_id")).toString(), m_userId);
}

void TestAuthService::secretsNeverLogged()
{
    testing::LogCapture log;
    AuthService &auth = AuthService::instance();
    initialize();
    failureText(auth.signInWithPassword(kEmail, QStringLiteral("wrong-Pa55")));
    run(auth.signInWithPassword(kEmail, kPassword));
    QStringList secrets{kPassword, QStringLiteral("wrong-Pa55"), QStringLiteral("n3w-Pa55word"), kAnonKey};
    secrets << auth.client()->currentSession()->accessToken << auth.client()->currentSession()->refreshToken;
    failureText(auth.updatePassword(QStringLiteral("wrong-Pa55"), QStringLiteral("n3w-Pa55word")));
    run(auth.updatePassword(kPassword, QStringLiteral("n3w-Pa55word")));
    secrets << auth.client()->currentSession()->accessToken << auth.client()->currentSession()->refreshToken;
    run(auth.updateEmail(QStringLiteral("ada2@example.com"), QStringLiteral("wrong-Pa55")));
    run(auth.signOut());
    QVERIFY(!log.lines().isEmpty());
    const QString leaked = log.firstLineContainingAny(secrets);
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("secret in log line: ") + leaked));
}

// Every backend request carries the key and, signed in, the access token; a sign-in the
// password. Over plain http they go to this machine only, whatever the address setting says.
void TestAuthService::credentialsNeverTravelOverPlainHttp()
{
    QList<QUrl> sent;
    AuthService &auth = AuthService::instance();
    auth.setNetworkFactory([&sent](std::optional<QString>, std::optional<int>) -> BackendTransport {
        return [&sent](BackendRequest request) -> QCoro::Task<HttpResult> {
            sent.append(request.url);
            co_return HttpResult{};
        };
    });
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://api.example.com"));
    initialize();
    const std::optional<QString> failure = failureText(auth.signInWithPassword(kEmail, kPassword));
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(QLatin1String("http://api.example.com")), qPrintable(*failure));
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(sent, QList<QUrl>());

    // https, and plain http to loopback, are sent.
    for (const QString &base : {QStringLiteral("https://api.example.com"), QStringLiteral("http://127.0.0.1:9"),
                                QStringLiteral("http://localhost:9"), QStringLiteral("http://[::1]:9")}) {
        AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), base);
        testing::await(auth.reinitialize());
        sent.clear();
        QVERIFY(failureText(auth.signInWithPassword(kEmail, kPassword)).has_value());
        QVERIFY2(!sent.isEmpty() && sent.first().toString().startsWith(base), qPrintable(base));
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestAuthService test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_auth_service.moc"
