#include "core/account/backend_client.h"
#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/platform/platform_info.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

class TestEventLogging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void eventsBeforeInitializeAreDropped();
    void hundredthEventSendsOneBatch();
    void eventRecordOnTheWire();
    void failedUploadRequeues_data();
    void failedUploadRequeues();
    void timerSendsWaitingEvents();
    void disabledAtInitializeStaysOff();
    void secondInitializeChangesNothing();
    void deviceIdWithoutMachineGuidIsKept();

private:
    std::shared_ptr<BackendClient> makeClient(FakeBackend &backend) const;
    QJsonArray eventsOf(const FakeBackend::RpcCall &call) const;
    void initialize();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<BackendClient> m_client;
    QTemporaryDir m_machine;
};

void TestEventLogging::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    EventLoggingService::instance().resetForTesting();
    // Long period: only the 100-event trigger or an explicit send uploads.
    EventLoggingService::instance().setTimingForTesting(60s, 2s);
    PlatformInfo::setOsReleaseOverride(QStringLiteral("14.2"));
    PlatformInfo::setModelIdentifierOverride(QStringLiteral("Mac14,9"));
    QFile id(m_machine.path() + QStringLiteral("/machine-id"));
    QVERIFY(id.open(QIODevice::WriteOnly));
    id.write("3f2a9c1e7b444d0a9e152c6f8b1d0a77\n");
    id.close();
    CommonUtil::setMachineIdPaths({id.fileName()});
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_client = makeClient(*m_backend);
}

void TestEventLogging::cleanup()
{
    EventLoggingService::instance().resetForTesting();
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    PlatformInfo::setOsReleaseOverride(std::nullopt);
    PlatformInfo::setModelIdentifierOverride(std::nullopt);
    m_client.reset();
    m_backend.reset();
    m_settings.reset();
}

std::shared_ptr<BackendClient> TestEventLogging::makeClient(FakeBackend &backend) const
{
    BackendClientOptions o;
    o.baseUrl = backend.baseUrl();
    o.anonKey = backend.anonKey();
    return std::make_shared<BackendClient>(o);
}

QJsonArray TestEventLogging::eventsOf(const FakeBackend::RpcCall &call) const
{
    return call.args.value(QLatin1String("events")).toArray();
}

void TestEventLogging::initialize()
{
    testing::await(EventLoggingService::instance().initialize(m_client));
}

void TestEventLogging::eventsBeforeInitializeAreDropped()
{
    auto &service = EventLoggingService::instance();
    for (int i = 0; i < 150; ++i)
        service.logEvent(QStringLiteral("switchPage"), QJsonObject{{QStringLiteral("i"), 2}});
    QVERIFY(service.queue().isEmpty());
    initialize();
    QVERIFY(service.queue().isEmpty());
    service.logEvent(QStringLiteral("start"));
    QCOMPARE(service.queue().size(), 1);
    QVERIFY(m_backend->rpcCalls().isEmpty());
}

void TestEventLogging::hundredthEventSendsOneBatch()
{
    initialize();
    auto &service = EventLoggingService::instance();
    for (int i = 0; i < 99; ++i)
        service.logEvent(QStringLiteral("e%1").arg(i));
    QVERIFY(!service.isSending());
    QCOMPARE(service.queue().size(), 99);

    service.logEvent(QStringLiteral("e99"));
    QVERIFY(service.isSending());
    QVERIFY(service.queue().isEmpty());
    // Logged while the batch is in flight: waits for the next one.
    service.logEvent(QStringLiteral("late"));
    QTRY_VERIFY(!service.isSending());

    const auto calls = m_backend->rpcCalls(QStringLiteral("log_user_events"));
    QCOMPARE(calls.size(), 1);
    const QJsonArray events = eventsOf(calls.at(0));
    QCOMPARE(events.size(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(events.at(i).toObject().value(QLatin1String("event_name")).toString(), QStringLiteral("e%1").arg(i));
    QCOMPARE(service.queue().size(), 1);
    QCOMPARE(service.queue().at(0).event_name, QStringLiteral("late"));
}

void TestEventLogging::eventRecordOnTheWire()
{
    initialize();
    auto &service = EventLoggingService::instance();
    service.setUserId(QStringLiteral("5b1f6c0e-1111-4222-8333-944455556666"));
    service.logEvent(QStringLiteral("switchPage"), QJsonObject{{QStringLiteral("i"), 2}});
    service.logEvent(QStringLiteral("start"));
    testing::await(service.sendEvents());

    const auto calls = m_backend->rpcCalls(QStringLiteral("log_user_events"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).header("apikey"), m_backend->anonKey().toUtf8());
    const QJsonArray events = eventsOf(calls.at(0));
    QCOMPARE(events.size(), 2);
    const QJsonObject first = events.at(0).toObject();
    QCOMPARE(first.value(QLatin1String("event_name")).toString(), QStringLiteral("switchPage"));
    QCOMPARE(first.value(QLatin1String("user_id")).toString(), QStringLiteral("5b1f6c0e-1111-4222-8333-944455556666"));
    QCOMPARE(first.value(QLatin1String("device_id")).toString(), QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77"));
    QCOMPARE(first.value(QLatin1String("app_version")).toString(), CommonUtil::getAppVersion());
    QCOMPARE(first.value(QLatin1String("os_info")).toString(), QStringLiteral("Linux 14.2"));
    QCOMPARE(first.value(QLatin1String("device_info")).toString(), QStringLiteral("Mac14,9"));
    QCOMPARE(first.value(QLatin1String("parameters")), QJsonValue(QStringLiteral("{\"i\":2}")));
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    QVERIFY2(iso.match(first.value(QLatin1String("timestamp")).toString()).hasMatch(),
             qPrintable(first.value(QLatin1String("timestamp")).toString()));
    QVERIFY(events.at(1).toObject().value(QLatin1String("parameters")).isNull());
    QVERIFY(events.at(1).toObject().contains(QLatin1String("parameters")));

    // The members go out in their record order.
    const QByteArray raw = calls.at(0).rawBody;
    qsizetype last = -1;
    for (const char *key : {"event_name", "user_id", "device_id", "app_version", "os_info", "device_info",
                            "timestamp", "parameters"}) {
        const qsizetype at = raw.indexOf(QByteArray("\"") + key + "\"");
        QVERIFY2(at > last, key);
        last = at;
    }
}

void TestEventLogging::failedUploadRequeues_data()
{
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<int>("expected");

    QTest::newRow("60 + 30 back in") << 60 << 30 << false << 90;
    QTest::newRow("80 + 30 dropped") << 80 << 30 << false << 30;
    QTest::newRow("70 + 30 exactly 100") << 70 << 30 << false << 100;
    QTest::newRow("time-out requeues") << 10 << 0 << true << 10;
}

void TestEventLogging::failedUploadRequeues()
{
    QFETCH(int, batch);
    QFETCH(int, meanwhile);
    QFETCH(bool, timeout);
    QFETCH(int, expected);

    m_backend->setRpcHandler(QStringLiteral("log_user_events"), [timeout](const FakeBackend::RpcCall &) {
        FakeHttpResponse r = FakeBackend::restError(500, QStringLiteral("XX000"), QStringLiteral("upload failed"));
        r.noAnswer = timeout;
        return r;
    });
    auto &service = EventLoggingService::instance();
    service.setTimingForTesting(60s, 200ms);
    initialize();
    for (int i = 0; i < batch; ++i)
        service.logEvent(QStringLiteral("b%1").arg(i));
    auto sending = service.sendEvents();
    QVERIFY(service.isSending());
    for (int i = 0; i < meanwhile; ++i)
        service.logEvent(QStringLiteral("m%1").arg(i));
    testing::await(std::move(sending));

    QVERIFY(!service.isSending());
    const QList<UsageEvent> queue = service.queue();
    QCOMPARE(queue.size(), expected);
    // Events logged meanwhile come first, the returned batch after them in its order.
    for (int i = 0; i < qMin(meanwhile, expected); ++i)
        QCOMPARE(queue.at(i).event_name, QStringLiteral("m%1").arg(i));
    if (expected > meanwhile) {
        for (int i = 0; i < batch; ++i)
            QCOMPARE(queue.at(meanwhile + i).event_name, QStringLiteral("b%1").arg(i));
    }
}

void TestEventLogging::timerSendsWaitingEvents()
{
    auto &service = EventLoggingService::instance();
    service.setTimingForTesting(50ms, 2s);
    initialize();
    QTest::qWait(120);
    QVERIFY(m_backend->rpcCalls().isEmpty()); // nothing waiting, nothing sent
    service.logEvent(QStringLiteral("con"));
    QTRY_COMPARE(m_backend->rpcCalls(QStringLiteral("log_user_events")).size(), 1);
    QTRY_VERIFY(service.queue().isEmpty() && !service.isSending());
}

void TestEventLogging::disabledAtInitializeStaysOff()
{
    AppSetting::setUserBoolConfig(QStringLiteral("enable_event_logging"), false);
    initialize();
    auto &service = EventLoggingService::instance();
    QVERIFY(!service.isEnabled());
    AppSetting::setUserBoolConfig(QStringLiteral("enable_event_logging"), true);
    for (int i = 0; i < 120; ++i)
        service.logEvent(QStringLiteral("con"));
    QVERIFY(service.queue().isEmpty());
    QVERIFY(!service.isSending());
    QVERIFY(m_backend->rpcCalls().isEmpty());
}

void TestEventLogging::secondInitializeChangesNothing()
{
    initialize();
    FakeBackend other;
    QVERIFY(other.listen());
    PlatformInfo::setOsReleaseOverride(QStringLiteral("15.0"));
    testing::await(EventLoggingService::instance().initialize(makeClient(other)));
    auto &service = EventLoggingService::instance();
    QCOMPARE(service.osInfo(), PlatformInfo::osName() + QStringLiteral(" 14.2"));
    service.logEvent(QStringLiteral("start"));
    testing::await(service.sendEvents());
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("log_user_events")).size(), 1);
    QVERIFY(other.rpcCalls().isEmpty());
}

void TestEventLogging::deviceIdWithoutMachineGuidIsKept()
{
    CommonUtil::setMachineIdPaths({m_machine.path() + QStringLiteral("/absent")});
    initialize();
    const QString id = EventLoggingService::instance().deviceId();
    QVERIFY(!QUuid::fromString(id).isNull());
    QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("device_id"), {}), id);

    // Next run: the same id.
    EventLoggingService::instance().resetForTesting();
    initialize();
    QCOMPARE(EventLoggingService::instance().deviceId(), id);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestEventLogging test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_event_logging.moc"
