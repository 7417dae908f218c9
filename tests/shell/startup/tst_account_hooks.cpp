#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "shell/shell_hooks.h"
#include "shell/startup/account_hooks.h"
#include "shell/startup/my_app.h"

#include <QApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

class TestAccountHooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void afterFirstFrameRecordsDeviceAndStart();
};

void TestAccountHooks::afterFirstFrameRecordsDeviceAndStart()
{
    testing::ScopedSettings settings;
    QTemporaryDir dir;
    FakeBackend backend;
    QVERIFY(backend.listen());
    backend.setAnonKey(AuthService::instance()._decryptAnonKey());
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), backend.baseUrl());
    AuthService::instance().resetForTesting();
    AuthService::instance().setSessionFilePathForTesting(dir.path() + QStringLiteral("/session.json"));
    EventLoggingService::instance().resetForTesting();
    EventLoggingService::instance().setTimingForTesting(50ms, 2s);
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QString(); });

    ShellHooks::reset();
    AccountHooks::connect(ShellHooks::instance());
    // A page switch during the first frame comes before the logger exists: it is lost.
    ShellHooks::instance().logEvent(QStringLiteral("switchPage"), {{QStringLiteral("i"), 2}});

    MyApp view(nullptr, nullptr);
    QSignalSpy done(&view, &MyApp::appInitialized);
    testing::await(view._initializeApp());
    QCOMPARE(done.size(), 1);
    QVERIFY(AuthService::instance().isInitialized());

    const auto access = backend.rpcCalls(QStringLiteral("record_device_access"));
    QCOMPARE(access.size(), 1);
    QCOMPARE(access.at(0).args.value(QLatin1String("p_device_id")).toString(), CommonUtil::getDeviceId());
    QCOMPARE(access.at(0).args.value(QLatin1String("p_first_access_ip")).toString(), QStringLiteral("127.0.0.1"));

    ShellHooks::instance().logEvent(QStringLiteral("switchPage"), {{QStringLiteral("i"), 2}});
    QTRY_COMPARE(backend.rpcCalls(QStringLiteral("log_user_events")).size(), 1);
    const QJsonArray events =
        backend.rpcCalls(QStringLiteral("log_user_events")).at(0).args.value(QLatin1String("events")).toArray();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).toObject().value(QLatin1String("event_name")).toString(), QStringLiteral("start"));
    QVERIFY(events.at(0).toObject().value(QLatin1String("parameters")).isNull());
    QCOMPARE(events.at(1).toObject().value(QLatin1String("parameters")).toString(), QStringLiteral("{\"i\":2}"));

    ShellHooks::reset();
    DeviceService::setPublicIpLookup({});
    EventLoggingService::instance().resetForTesting();
    AuthService::instance().resetForTesting();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestAccountHooks test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_account_hooks.moc"
