// A keyring daemon that answers but has no keyring to store in (none created or unlocked):
// ctest runs this beside a private session bus (tests/run-with-keyring
// --without-secret-service) on which the test starts such a daemon itself. A process of its
// own: the Secret Service client keeps its session with the first daemon it met.

#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "core/settings/settings_store.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace quillon;

namespace {

bool nameOwned(const QString &name)
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:") + name});
    return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
}

} // namespace

class TestSecretsLockedKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKeyringThatCannotStoreLeavesTheSecretsInTheFiles();
};

void TestSecretsLockedKeyring::aKeyringThatCannotStoreLeavesTheSecretsInTheFiles()
{
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a session bus of its own: run it through tests/run-with-keyring --without-secret-service");
    QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
    testing::ScopedSettings settings;
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")});
    QVERIFY(daemon.waitForStarted());
    daemon.closeWriteChannel();
    auto stopDaemon = qScopeGuard([&] {
        daemon.terminate();
        daemon.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(nameOwned(QStringLiteral("org.freedesktop.secrets")), 20000);

    // The daemon answers the read (nothing stored), but the store it then tries fails: the
    // files keep the secrets, as without any keyring.
    SecretStore &store = SecretStore::instance();
    testing::LogCapture log;
    QVERIFY(!testing::await(store.load()));
    QCOMPARE(store.mode(), SecretStore::Mode::Files);
    QVERIFY2(store.unavailableReason().startsWith(QStringLiteral("the keyring cannot store secrets")),
             qPrintable(store.unavailableReason()));
    const QStringList lines = log.lines();
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [](const QString &l) { return l.contains(QStringLiteral("Secrets stay in the encrypted settings")); }),
             1);
    QVERIFY(!log.contains(QStringLiteral("The keyring could not store")));

    const QString password = QStringLiteral("Pa55word-kept-in-the-settings");
    AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), password);
    QCOMPARE(AES256::decryptFromBase64(CommonUtil::getDeviceId(),
                                       AppSetting::getUserStringConfig(QStringLiteral("last_login_password"), {})),
             password);
}

QTEST_GUILESS_MAIN(TestSecretsLockedKeyring)
#include "tst_secrets_locked_no_keyring.moc"
