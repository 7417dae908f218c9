// The user's secrets with a real Secret Service: ctest runs this beside a gnome-keyring-daemon
// on a private session bus, in a throwaway home (tests/run-with-keyring).

#include "aichat/catalogue/ai_model.h"
#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/platform/app_notices.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "secret_scan.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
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

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("Pa55word-kept-in-the-keyring");
const QString kLegacyToken = QStringLiteral("legacy-login-token-5f2c9e");
const QString kSharePass = QStringLiteral("share-pass-81b0");
const QString kKeyOne = QStringLiteral("sk-custom-key-one-7d1c");
const QString kKeyTwo = QStringLiteral("sk-custom-key-two-9a4e");

AIModel customModel(const QString &id, const QString &key)
{
    AIModel m;
    m.id = id;
    m.productName = id;
    m.modelId = QStringLiteral("gpt-test");
    m.baseUrl = QStringLiteral("https://127.0.0.1:1/v1");
    m.apiKey = key;
    return m;
}

QString keyOf(const QList<AIModel> &models, const QString &id)
{
    for (const AIModel &m : models) {
        if (m.id == id)
            return m.apiKey;
    }
    return QStringLiteral("<missing>");
}

QString findingsText(const QList<testing::SecretFinding> &found)
{
    QStringList lines;
    for (const testing::SecretFinding &f : found)
        lines.append(f.toString());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestSecretsKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void firstStartMovesEverySecretIntoTheKeyring();
    void changesReachTheKeyringAndSignOutLeavesNothing();
    void whatARunWithoutTheKeyringClearedLeavesTheKeyring();

private:
    // A start of the app: the keyring read first, then the account and the model list.
    void start();
    void restartStores();
    QStringList allSecrets() const;

    QString m_home;
    QString m_settingsFolder;
    QString m_sessionFile;
    std::unique_ptr<FakeBackend> m_backend;
    QString m_accessToken;
    QString m_refreshToken;
};

void TestSecretsKeyring::initTestCase()
{
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a Secret Service of its own: run it through tests/run-with-keyring");
    m_home = QDir::homePath();
    QVERIFY(m_home.startsWith(QDir::tempPath()));
    m_settingsFolder = m_home + QStringLiteral("/.config/Quillon");
    QVERIFY(QDir().mkpath(m_settingsFolder));
    SettingsStore::instance().setFilePath(m_settingsFolder + QStringLiteral("/settings.json"));
    m_sessionFile = m_home + QStringLiteral("/.local/share/Quillon/backend_session.json");

    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_backend->setAnonKey(AuthService::instance()._decryptAnonKey());
    m_backend->addUser(kEmail, kPassword);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), m_backend->baseUrl());
    EventLoggingService::instance().setTimingForTesting(60s, 2s);
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QStringLiteral("127.0.0.1"); });
}

void TestSecretsKeyring::cleanupTestCase()
{
    AuthService::instance().resetForTesting();
    EventLoggingService::instance().resetForTesting();
    SecretStore::instance().resetForTesting();
    DeviceService::setPublicIpLookup({});
    m_backend.reset();
}

void TestSecretsKeyring::restartStores()
{
    // What a new process would hold: nothing in memory, the files and the keyring as they are.
    QVERIFY(SettingsStore::instance().flush());
    SecretStore::instance().resetForTesting();
    AppNotices::instance().resetForTesting();
    AuthService &auth = AuthService::instance();
    auth.resetForTesting();
    auth.setSessionFilePathForTesting(m_sessionFile);
    auth.setTimeoutsForTesting(5s, 5s, 5s);
    EventLoggingService::instance().resetForTesting();
    EventLoggingService::instance().setTimingForTesting(60s, 2s);
}

void TestSecretsKeyring::start()
{
    restartStores();
    QVERIFY(run(SecretStore::instance().load()));
    // With a keyring the user is told nothing about where secrets live.
    QVERIFY(!AppNotices::instance().postedKeys().contains(SecretStore::kSecretsInFilesNotice));
    run(AIModel::moveCustomKeysToKeyring());
    run(AuthService::instance().initialize());
    QVERIFY(run(SecretStore::instance().writesDone()));
    QVERIFY(SettingsStore::instance().flush());
}

QStringList TestSecretsKeyring::allSecrets() const
{
    return {kPassword, kLegacyToken, kSharePass, kKeyOne, kKeyTwo, m_accessToken, m_refreshToken};
}

void TestSecretsKeyring::firstStartMovesEverySecretIntoTheKeyring()
{
    // A run that has not read the keyring stores everything in the files, as the earlier
    // release did: the encrypted settings, the custom model list and the session file.
    restartStores();
    AuthService &auth = AuthService::instance();
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_email"), kEmail);
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), kPassword);
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_token"), kLegacyToken);
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), kSharePass);
    QVERIFY(AIModel::storeCustomModels({customModel(QStringLiteral("custom_1"), kKeyOne),
                                        customModel(QStringLiteral("custom_2"), kKeyTwo)}));
    run(auth.initialize());
    run(auth.signInWithPassword(kEmail, kPassword));
    QVERIFY(auth.isAuthenticated());
    m_accessToken = auth.client()->currentSession()->accessToken;
    m_refreshToken = auth.client()->currentSession()->refreshToken;
    QVERIFY(SettingsStore::instance().flush());
    QVERIFY(QFile::exists(m_sessionFile));

    // The scan sees each of them there (so that its finding nothing later means something).
    const QList<testing::SecretFinding> before = testing::findSecrets(m_home, allSecrets());
    for (const QString &secret : allSecrets()) {
        QVERIFY2(std::any_of(before.cbegin(), before.cend(), [&](const auto &f) { return f.secret == secret; }),
                 qPrintable(QStringLiteral("not found before the move: secret %1 of the list").arg(allSecrets().indexOf(secret))));
    }

    // The first start with a keyring moves them.
    start();
    QVERIFY(SecretStore::instance().inKeyring());
    const QList<testing::SecretFinding> after = testing::findSecrets(m_home, allSecrets());
    QVERIFY2(after.isEmpty(), qPrintable(findingsText(after)));

    // The files keep their formats, with references where the secrets were.
    const QString reference = AES256::decryptFromBase64(
        CommonUtil::getDeviceId(), AppSetting::getUserStringConfig(QStringLiteral("last_login_password"), {}));
    QCOMPARE(reference, SecretStore::referenceTo(QStringLiteral("last_login_password")));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_email"), {}), kEmail);
    QFile session(m_sessionFile);
    QVERIFY(session.open(QIODevice::ReadOnly));
    const QJsonObject sessionRecord = QJsonDocument::fromJson(session.readAll()).object();
    QVERIFY(SecretStore::isReference(sessionRecord.value(QLatin1String("refresh_token")).toString()));
    QCOMPARE(sessionRecord.value(QLatin1String("user")).toObject().value(QLatin1String("email")).toString(), kEmail);

    // The app goes on with them.
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_password"), {}), kPassword);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_token"), {}), kLegacyToken);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), {}), kSharePass);
    QCOMPARE(keyOf(AIModel::getCustomModels(), QStringLiteral("custom_1")), kKeyOne);
    QCOMPARE(keyOf(AIModel::getCustomModels(), QStringLiteral("custom_2")), kKeyTwo);
    QVERIFY(AuthService::instance().isAuthenticated());
    QCOMPARE(AuthService::instance().client()->currentSession()->refreshToken, m_refreshToken);

    // After a restart, a new store reads them back from the keyring, and so does the app.
    SecretStore again(SecretStore::kService, m_settingsFolder);
    QVERIFY(run(again.load()));
    QCOMPARE(again.secret(QStringLiteral("last_login_password")), std::optional<QString>(kPassword));
    QCOMPARE(again.secret(QStringLiteral("last_login_token")), std::optional<QString>(kLegacyToken));
    QCOMPARE(again.secret(QStringLiteral("sharePass")), std::optional<QString>(kSharePass));
    QCOMPARE(again.secret(AIModel::apiKeySecretName(QStringLiteral("custom_1"))), std::optional<QString>(kKeyOne));
    QCOMPARE(again.secret(AIModel::apiKeySecretName(QStringLiteral("custom_2"))), std::optional<QString>(kKeyTwo));
    QCOMPARE(again.secret(BackendClient::kAccessTokenSecret), std::optional<QString>(m_accessToken));
    QCOMPARE(again.secret(BackendClient::kRefreshTokenSecret), std::optional<QString>(m_refreshToken));

    start();
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_password"), {}), kPassword);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), {}), kSharePass);
    QCOMPARE(keyOf(AIModel::getCustomModels(), QStringLiteral("custom_2")), kKeyTwo);
    QVERIFY(AuthService::instance().isAuthenticated());
    QVERIFY(m_backend->isAccessTokenValid(AuthService::instance().client()->currentSession()->accessToken));
    QVERIFY(testing::findSecrets(m_home, allSecrets()).isEmpty());

    // The item is the Secret Service's, under the application's name.
    QProcess lookup;
    lookup.setProcessChannelMode(QProcess::MergedChannels);
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                 QStringLiteral("server"), SecretStore::kService});
    QVERIFY(lookup.waitForFinished(10000));
    const QByteArray items = lookup.readAll();
    QVERIFY2(items.contains("label = " + SecretStore::kService.toUtf8())
                 && items.contains("attribute.user = " + m_settingsFolder.toUtf8()),
             "no item of the application");
}

void TestSecretsKeyring::changesReachTheKeyringAndSignOutLeavesNothing()
{
    start();
    AuthService &auth = AuthService::instance();
    if (!auth.isAuthenticated())
        run(auth.signInWithPassword(kEmail, kPassword));
    const QString newShare = QStringLiteral("another-share-pass-3c");
    const QString newKey = QStringLiteral("sk-replaced-key-0b7");
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), newShare);
    // custom_1 gets a new key, custom_2 leaves the list.
    QVERIFY(AIModel::storeCustomModels({customModel(QStringLiteral("custom_1"), newKey)}));
    run(auth.signOut());
    QVERIFY(!auth.isAuthenticated());
    QVERIFY(run(SecretStore::instance().writesDone()));
    QVERIFY(SettingsStore::instance().flush());
    QVERIFY(!QFile::exists(m_sessionFile));
    QVERIFY(testing::findSecrets(m_home, {newShare, newKey, kPassword, kKeyOne, kKeyTwo}).isEmpty());

    SecretStore again(SecretStore::kService, m_settingsFolder);
    QVERIFY(run(again.load()));
    QCOMPARE(again.secret(QStringLiteral("sharePass")), std::optional<QString>(newShare));
    QCOMPARE(again.secret(AIModel::apiKeySecretName(QStringLiteral("custom_1"))), std::optional<QString>(newKey));
    QCOMPARE(again.secret(AIModel::apiKeySecretName(QStringLiteral("custom_2"))), std::nullopt);
    QCOMPARE(again.secret(BackendClient::kAccessTokenSecret), std::nullopt);
    QCOMPARE(again.secret(BackendClient::kRefreshTokenSecret), std::nullopt);

    start();
    QVERIFY(!AuthService::instance().isAuthenticated());
    QCOMPARE(keyOf(AIModel::getCustomModels(), QStringLiteral("custom_1")), newKey);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), {}), newShare);
}

void TestSecretsKeyring::whatARunWithoutTheKeyringClearedLeavesTheKeyring()
{
    start();
    AuthService &auth = AuthService::instance();
    run(auth.signInWithPassword(kEmail, kPassword));
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), kPassword);
    // (The sign-out of the test before took the legacy token with it; this run's files
    // keep referring to it, so the keyring must keep it.)
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_token"), kLegacyToken);
    QVERIFY(run(SecretStore::instance().writesDone()));
    {
        SecretStore held(SecretStore::kService, m_settingsFolder);
        QVERIFY(run(held.load()));
        QVERIFY(held.secret(QStringLiteral("last_login_password")));
        QVERIFY(held.secret(BackendClient::kRefreshTokenSecret));
        QVERIFY(held.secret(AIModel::apiKeySecretName(QStringLiteral("custom_1"))));
    }

    // A run that did not reach the keyring clears the password, signs out and drops the
    // sharing password and the custom list: only the files change.
    restartStores();
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), QString());
    QVERIFY(SettingsStore::instance().remove(QStringLiteral("sharePass")));
    QVERIFY(SettingsStore::instance().remove(AIModel::kCustomModelsKey));
    QVERIFY(QFile::remove(m_sessionFile));
    QVERIFY(SettingsStore::instance().flush());

    // The next start with the keyring keeps nothing there that the files no longer refer to.
    start();
    QVERIFY(!AuthService::instance().isAuthenticated());
    SecretStore again(SecretStore::kService, m_settingsFolder);
    QVERIFY(run(again.load()));
    // (The legacy token's setting still refers to it.)
    QCOMPARE(again.names(), QStringList{QStringLiteral("last_login_token")});
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_token"), {}), kLegacyToken);
}

QTEST_GUILESS_MAIN(TestSecretsKeyring)
#include "tst_secrets_keyring.moc"
