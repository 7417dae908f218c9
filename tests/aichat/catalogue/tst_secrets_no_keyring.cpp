// The user's secrets where no Secret Service answers: ctest runs this beside a private
// session bus on which nothing owns the keyring's name, in a throwaway home
// (tests/run-with-keyring --without-secret-service). The last case starts a keyring daemon on
// that bus, as a next start on a desktop that has one again.

#include "aichat/catalogue/ai_model.h"
#include "core/account/backend_client.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/app_notices.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "proxy/config/core_listen_settings.h"
#include "secret_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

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
const QString kPassword = QStringLiteral("Pa55word-in-the-files");
const QString kSharePass = QStringLiteral("share-pass-4e1d");
const QString kKey = QStringLiteral("sk-custom-key-in-the-list-2f8");
const QString kFallbackLine = QStringLiteral("Secrets stay in the encrypted settings in this run: ");

AIModel customModel(const QString &key)
{
    AIModel m;
    m.id = QStringLiteral("custom_1");
    m.productName = QStringLiteral("mine");
    m.modelId = QStringLiteral("gpt-test");
    m.baseUrl = QStringLiteral("https://127.0.0.1:1/v1");
    m.apiKey = key;
    return m;
}

int linesWith(const testing::LogCapture &log, const QString &text)
{
    const QStringList lines = log.lines();
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(text); }));
}

} // namespace

class TestSecretsNoKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void withoutSecretServiceTheFilesKeepTheSecrets_data();
    void withoutSecretServiceTheFilesKeepTheSecrets();
    void theNoticeSaysWhatTheFilesHold();
    void sharingStaysOffWithoutItsPassword();
    void nextStartWithAKeyringMovesThem();

private:
    QString m_home;
    QString m_settingsFolder;
    QString m_sessionFile;
    QString m_address;
    std::unique_ptr<FakeBackend> m_backend;
    QString m_refreshToken;
};

void TestSecretsNoKeyring::initTestCase()
{
    m_address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (m_address.isEmpty())
        QSKIP("needs a session bus of its own: run it through tests/run-with-keyring --without-secret-service");
    m_home = QDir::homePath();
    QVERIFY(m_home.startsWith(QDir::tempPath()));
    m_settingsFolder = m_home + QStringLiteral("/.config/Quillon");
    QVERIFY(QDir().mkpath(m_settingsFolder));
    SettingsStore::instance().setFilePath(m_settingsFolder + QStringLiteral("/settings.json"));
    m_sessionFile = m_home + QStringLiteral("/.local/share/Quillon/backend_session.json");
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_backend->addUser(kEmail, kPassword);
}

void TestSecretsNoKeyring::cleanupTestCase()
{
    SecretStore::instance().resetForTesting();
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    m_backend.reset();
}

void TestSecretsNoKeyring::withoutSecretServiceTheFilesKeepTheSecrets_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no session bus") << false << "no D-Bus session bus";
    QTest::newRow("nothing answers on the bus") << true << "org.freedesktop.secrets";
}

void TestSecretsNoKeyring::withoutSecretServiceTheFilesKeepTheSecrets()
{
    QFETCH(bool, withBus);
    QFETCH(QString, reason);
    if (withBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    SecretStore &store = SecretStore::instance();
    store.resetForTesting();
    AppNotices::instance().resetForTesting();
    testing::LogCapture log;
    QVERIFY(!run(store.load()));
    QCOMPARE(store.mode(), SecretStore::Mode::Files);
    QVERIFY2(store.unavailableReason().contains(reason), qPrintable(store.unavailableReason()));
    QCOMPARE(linesWith(log, kFallbackLine), 1);
    QVERIFY(log.contains(QStringLiteral("the keyring is tried again at the next start")));
    // Asked once per start: a later call answers at once, without another line.
    QVERIFY(!run(store.load()));
    QCOMPARE(linesWith(log, kFallbackLine), 1);
    // The user is told once, in the window's notice, that the files hold the secrets.
    QCOMPARE(AppNotices::instance().postedKeys(), QStringList{SecretStore::kSecretsInFilesNotice});

    // Every secret is stored as before: encrypted in the settings, in the model list and in
    // the session file.
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), kPassword);
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), kSharePass);
    QVERIFY(AIModel::storeCustomModels({customModel(kKey)}));
    BackendClientOptions options;
    options.baseUrl = m_backend->baseUrl();
    options.anonKey = m_backend->anonKey();
    options.sessionFilePath = m_sessionFile;
    BackendClient client(options);
    run(client.initialize());
    if (!client.currentSession())
        run(client.signInWithPassword(kEmail, kPassword));
    m_refreshToken = client.currentSession()->refreshToken;
    QVERIFY(SettingsStore::instance().flush());

    QCOMPARE(AES256::decryptFromBase64(CommonUtil::getDeviceId(),
                                       AppSetting::getUserStringConfig(QStringLiteral("last_login_password"), {})),
             kPassword);
    QCOMPARE(AIModel::getCustomModels().value(0).apiKey, kKey);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), {}), kSharePass);
    const QStringList secrets{kPassword, kSharePass, kKey, m_refreshToken};
    const QList<testing::SecretFinding> found = testing::findSecrets(m_home, secrets);
    for (const QString &secret : secrets)
        QVERIFY(std::any_of(found.cbegin(), found.cend(), [&](const auto &f) { return f.secret == secret; }));
    QVERIFY(!log.contains(kPassword) && !log.contains(kKey) && !log.contains(m_refreshToken));
}

// Signed in, with a password, a sharing password and an API key kept: every sentence of the
// notice (and of the dialogs' line), in English as the window shows it, is what a look into
// the files finds.
void TestSecretsNoKeyring::theNoticeSaysWhatTheFilesHold()
{
    if (m_refreshToken.isEmpty())
        QSKIP("needs the secrets that the case before stored");
    QFile localeFile(TranslationController::kDefaultLocaleDirectory + QStringLiteral("/en_US.json"));
    QVERIFY(localeFile.open(QIODevice::ReadOnly));
    TranslationController::Map english;
    TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(localeFile.readAll()).object(), english);
    const QString notice = english.value(SecretStore::kSecretsInFilesNotice);
    const QString line = english.value(SecretStore::kSecretsInFilesLine);
    QVERIFY(!notice.isEmpty() && !line.isEmpty());

    // What the files hold.
    QVERIFY(SettingsStore::instance().flush());
    const QString settingsPath = m_settingsFolder + QStringLiteral("/settings.json");
    QFile settingsFile(settingsPath);
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray settingsBytes = settingsFile.readAll();
    const QJsonObject settings = QJsonDocument::fromJson(settingsBytes).object().value(QStringLiteral("settings")).toObject();
    const auto stored = [&](const char *key) {
        return settings.value(QLatin1String(key)).toObject().value(QStringLiteral("value")).toString();
    };
    QFile sessionFile(m_sessionFile);
    QVERIFY(sessionFile.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(sessionFile.readAll()).object();
    QString machineIdPath;
    for (const QString &path : CommonUtil::defaultMachineIdPaths()) {
        if (QFileInfo::exists(path)) {
            machineIdPath = path;
            break;
        }
    }
    // The key is made from the machine id as it stands in that file, written as a GUID.
    QFile machineId(machineIdPath);
    QString machineKey = CommonUtil::kNoDeviceId;
    if (machineId.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromLatin1(machineId.readAll()).trimmed().toUpper();
        machineKey = id.mid(0, 8) + '-' + id.mid(8, 4) + '-' + id.mid(12, 4) + '-' + id.mid(16, 4) + '-' + id.mid(20);
    }

    const auto onlyTheOwnerReads = [](const QString &path) {
        const QFileDevice::Permissions p = QFileInfo(path).permissions();
        return (p & (QFileDevice::ReadOwner | QFileDevice::WriteOwner)) == (QFileDevice::ReadOwner | QFileDevice::WriteOwner)
               && !(p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
    };
    const auto tokensInPlainText = [&] {
        return session.value(QStringLiteral("refresh_token")).toString() == m_refreshToken
               && !session.value(QStringLiteral("access_token")).toString().isEmpty()
               && !SecretStore::isReference(session.value(QStringLiteral("access_token")).toString());
    };
    const auto passwordsUnderTheMachineId = [&] {
        // Not readable as they are; readable with the machine id, which anyone may read.
        return !settingsBytes.contains(kPassword.toUtf8()) && !settingsBytes.contains(kSharePass.toUtf8())
               && AES256::decryptFromBase64(machineKey, stored("last_login_password")) == kPassword
               && AES256::decryptFromBase64(machineKey, stored("sharePass")) == kSharePass
               && (machineIdPath.isEmpty() || (QFileInfo(machineIdPath).permissions() & QFileDevice::ReadOther));
    };
    const auto keysUnderTheBuiltInKey = [&] {
        // The list's key text is the one every copy of the application has.
        return !settingsBytes.contains(kKey.toUtf8()) && !settings.contains(EncryptionUtil::kKeyTextSetting)
               && EncryptionUtil::decryptAES(stored("keyCustomModels")).contains(kKey);
    };

    // Each sentence of the notice, and what it says.
    const struct {
        QStringList says;
        std::function<bool()> holds;
    } claims[] = {
        {{QStringLiteral("two files"), QStringLiteral("only your user account may read")},
         [&] { return onlyTheOwnerReads(settingsPath) && onlyTheOwnerReads(m_sessionFile); }},
        {{QStringLiteral("sign-in tokens"), QStringLiteral("backend_session.json"), QStringLiteral("plain text")},
         tokensInPlainText},
        {{QStringLiteral("remembered password"), QStringLiteral("sharing the proxy"), QStringLiteral("settings.json"),
          QStringLiteral("encrypted with a key made from this computer's machine ID"),
          QStringLiteral("every user of this computer can read")},
         passwordsUnderTheMachineId},
        {{QStringLiteral("API keys"), QStringLiteral("settings.json"), QStringLiteral("a key that comes with Quillon")},
         keysUnderTheBuiltInKey},
        {{QStringLiteral("Anyone who gets hold of these files can recover all of these secrets")},
         [&] { return tokensInPlainText() && passwordsUnderTheMachineId() && keysUnderTheBuiltInKey(); }},
    };
    const QStringList sentences = notice.split(QRegularExpression(QStringLiteral("(?<=\\.)\\s+")), Qt::SkipEmptyParts);
    QCOMPARE(sentences.size(), int(std::size(claims)));
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const auto &claim = claims[i];
        for (const QString &part : claim.says)
            QVERIFY2(sentences[i].contains(part), qPrintable(sentences[i] + QStringLiteral(" (") + part + ')'));
        QVERIFY2(claim.holds(), qPrintable(QStringLiteral("not what the files hold: ") + sentences[i]));
    }
    // The files it names are the two that hold the secrets.
    QCOMPARE(QFileInfo(settingsPath).fileName(), QStringLiteral("settings.json"));
    QCOMPARE(QFileInfo(m_sessionFile).fileName(), QStringLiteral("backend_session.json"));
    QVERIFY(!notice.contains(QStringLiteral("encrypted there")));

    // The line of the login dialog and the settings page: the password and the tokens.
    for (const QString &part : {QStringLiteral("remembered password is kept in settings.json"),
                                QStringLiteral("encrypted with a key made from this computer's machine ID"),
                                QStringLiteral("every user of this computer can read"),
                                QStringLiteral("sign-in tokens are kept in backend_session.json as plain text")})
        QVERIFY2(line.contains(part), qPrintable(part));
    QVERIFY(passwordsUnderTheMachineId() && tokensInPlainText());
}

void TestSecretsNoKeyring::sharingStaysOffWithoutItsPassword()
{
    // Sharing with a password that an earlier run put into the keyring: without the keyring
    // the proxy is not shared at all, rather than shared without the password.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    QTemporaryDir other;
    SettingsStore::instance().setFilePath(other.filePath(QStringLiteral("settings.json")));
    auto back = qScopeGuard(
        [&] { SettingsStore::instance().setFilePath(m_settingsFolder + QStringLiteral("/settings.json")); });
    SecretStore &store = SecretStore::instance();
    store.resetForTesting();
    QVERIFY(!run(store.load()));
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), true);
    AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), true);
    AppSetting::setUserStringConfig(QStringLiteral("shareHost"), QStringLiteral("192.168.1.20"));
    AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("ada"));
    AppSetting::setUserStringConfig(QStringLiteral("sharePass"),
                                    AES256::encryptToBase64(CommonUtil::getDeviceId(),
                                                            SecretStore::referenceTo(QStringLiteral("sharePass"))));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), {}), QString());
    QVERIFY(store.isUnavailableSetting(QStringLiteral("sharePass")));
    QVERIFY(!CoreListenSettings::current().enableSharing);

    // A password typed again in this run is kept in the settings and shares again.
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), kSharePass);
    QVERIFY(!store.isUnavailableSetting(QStringLiteral("sharePass")));
    const CoreListenSettings listen = CoreListenSettings::current();
    QVERIFY(listen.enableSharing);
    QVERIFY(listen.requireAuth);
    QCOMPARE(listen.sharePass, kSharePass);
}

void TestSecretsNoKeyring::nextStartWithAKeyringMovesThem()
{
    if (m_refreshToken.isEmpty())
        QSKIP("needs the secrets that the case before stored");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    QVERIFY(daemon.waitForStarted());
    daemon.write("quillon-test-keyring");
    daemon.closeWriteChannel();
    auto stopDaemon = qScopeGuard([&] {
        daemon.terminate();
        daemon.waitForFinished(5000);
    });

    // Until the daemon has its name on the bus, a start still finds nothing; the next one
    // after it does.
    SecretStore &store = SecretStore::instance();
    QTRY_VERIFY_WITH_TIMEOUT((store.resetForTesting(), run(store.load())), 20000);
    run(AIModel::moveCustomKeysToKeyring());
    BackendClientOptions options;
    options.baseUrl = m_backend->baseUrl();
    options.anonKey = m_backend->anonKey();
    options.sessionFilePath = m_sessionFile;
    BackendClient client(options);
    run(client.initialize());
    QVERIFY(client.currentSession());
    QVERIFY(run(store.writesDone()));
    QVERIFY(SettingsStore::instance().flush());
    const QList<testing::SecretFinding> found =
        testing::findSecrets(m_home, {kPassword, kSharePass, kKey, m_refreshToken});
    QStringList where;
    for (const auto &f : found)
        where.append(f.toString());
    QVERIFY2(found.isEmpty(), qPrintable(where.join(QLatin1Char('\n'))));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_password"), {}), kPassword);
    QCOMPARE(AIModel::getCustomModels().value(0).apiKey, kKey);
    QCOMPARE(client.currentSession()->refreshToken, m_refreshToken);
}

QTEST_GUILESS_MAIN(TestSecretsNoKeyring)
#include "tst_secrets_no_keyring.moc"
