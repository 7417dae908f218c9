// The user number's wait for the account service when the application quits. A program of
// its own: once the quit signal has come, every later wait in the process ends at once.

#include "core/account/auth_service.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/catalogue/user_number.h"

#include <QCoro/QCoroTask>
#include <QStandardPaths>
#include <QTest>

#include <chrono>

using namespace quillon;

class TestUserNumberAtQuit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitStillPollingEndsAtQuit();
};

void TestUserNumberAtQuit::waitStillPollingEndsAtQuit()
{
    QStandardPaths::setTestModeEnabled(true);
    testing::ScopedSettings settings;
    AppSetting::setUserIntConfig(UserNumber::kFirstUseKey, 4711);
    AuthService::instance().setUserIdForTesting(QStringLiteral("abc"));
    AuthService::instance().setInitializedForTesting(false);
    // A bound the test never reaches: only the quit can end the wait.
    UserNumber::setAccountWait(std::chrono::milliseconds(5), std::chrono::hours(1));
    QCoro::Task<qint64> catalogue = UserNumber::forCatalogue();
    QCoro::Task<qint64> residential = UserNumber::forResidential();
    QVERIFY(!catalogue.isReady());
    QVERIFY(!residential.isReady());

    // What QCoreApplication::exec() does on its way out.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QVERIFY(catalogue.isReady());
    QVERIFY(residential.isReady());
    // Taken as for nobody signed in.
    QCOMPARE(QCoro::waitFor(std::move(catalogue)), Q_INT64_C(4711));
    QCOMPARE(QCoro::waitFor(std::move(residential)), UserNumber::mix(4711));
    // A wait asked for after the quit does not poll at all.
    QVERIFY(UserNumber::forCatalogue().isReady());
}

QTEST_MAIN(TestUserNumberAtQuit)
#include "tst_user_number_at_quit.moc"
