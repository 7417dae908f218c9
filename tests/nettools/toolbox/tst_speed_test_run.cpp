// The speed test's run: both legs against a loopback file server, directly and through a
// real SOCKS5 relay, with stops, edits, failures and the comparison.
#include "core/account/backend_client.h"
#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_file_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/relay/relay_proxy_server.h"
#include "nettools/toolbox/speed_test_run.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

const QString kComplete = QStringLiteral("network_acceleration.speed_test.test_complete");
const QString kTestingProxy = QStringLiteral("network_acceleration.speed_test.testing_proxy");

// A clock that moves on by `step` microseconds whenever the file server receives a request,
// so each leg, from its start to its end, takes exactly one step.
SpeedTestRun::Clock steppedClock(FakeFileServer &files, qint64 step)
{
    auto now = std::make_shared<qint64>(0);
    QObject::connect(&files, &FakeFileServer::requestReceived, &files, [now, step] { *now += step; });
    return [now] { return *now; };
}

} // namespace

class TestSpeedTestRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void comparison_data();
    void comparison();
    void directOnlyWithoutProxy();
    void eachRunLogsItsEvent();
    void noLengthShowsNoLiveProgress();
    void speedUsesMicroseconds();
    void bothLegsThroughTheSocksRelay();
    void stoppingDirectStartsProxyAtOnce();
    void stoppingProxyShowsResults();
    void failingProxyLegStillShowsResults();
    void badAddressFailsTheDirectLeg_data();
    void badAddressFailsTheDirectLeg();
    void idleTransferTimesOut();
    void closingCancelsWithoutTouchingState();

private:
    std::unique_ptr<SpeedTestRun> makeRun(bool proxyRunning);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeFileServer> m_files;
    std::unique_ptr<RelayProxyServer> m_relay;
};

void TestSpeedTestRun::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    m_files = std::make_unique<FakeFileServer>();
    QVERIFY(m_files->listen());
    m_relay = std::make_unique<RelayProxyServer>(RelayProxyServer::Socks5Mode);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, 0));
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), QStringLiteral("127.0.0.1"));
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), m_relay->port());
}

void TestSpeedTestRun::cleanup()
{
    m_relay.reset();
    m_files.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

std::unique_ptr<SpeedTestRun> TestSpeedTestRun::makeRun(bool proxyRunning)
{
    auto run = std::make_unique<SpeedTestRun>(proxyRunning);
    run->setAddress(m_files->url().toString());
    return run;
}

void TestSpeedTestRun::comparison_data()
{
    QTest::addColumn<double>("direct");
    QTest::addColumn<double>("proxied");
    QTest::addColumn<bool>("faster");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("difference");
    QTest::newRow("40/50") << 40.0 << 50.0 << true << "25.0" << "10.00";
    QTest::newRow("50/40") << 50.0 << 40.0 << false << "20.0" << "10.00";
    QTest::newRow("equal") << 30.0 << 30.0 << false << "0.0" << "0.00";
    QTest::newRow("0/5") << 0.0 << 5.0 << true << "0.0" << "5.00";
    QTest::newRow("both 0") << 0.0 << 0.0 << false << "0.0" << "0.00";
}

void TestSpeedTestRun::comparison()
{
    QFETCH(double, direct);
    QFETCH(double, proxied);
    const SpeedComparison c = SpeedComparison::build(direct, proxied);
    QTEST(c.proxyFaster, "faster");
    QTEST(c.percent, "percent");
    QTEST(c.difference, "difference");
}

void TestSpeedTestRun::directOnlyWithoutProxy()
{
    m_files->setOptions({2 * 1000 * 1000, true, 0, 200, -1});
    auto run = makeRun(false);
    run->setClock(steppedClock(*m_files, 1'000'000));
    testing::await(run->startSpeedTest());
    QVERIFY(run->showResults());
    QVERIFY(!run->testing());
    QCOMPARE(run->statusKey(), kComplete);
    QVERIFY(run->errorText().isEmpty());
    // 2 MB in one second of the clock.
    QCOMPARE(run->directSpeed(), 16.0);
    QCOMPARE(run->directProgress(), 1.0);
    QVERIFY(!run->directLegRunning());
    QCOMPARE(run->proxySpeed(), 0.0);
    QCOMPARE(run->proxyProgress(), 0.0);
    QCOMPARE(m_files->requests().size(), 1);
    QCOMPARE(m_files->requests().first().header("user-agent"), SpeedTestRun::kUserAgent.toUtf8());
    QCOMPARE(m_relay->activeConnections(), 0);
    QCOMPARE(m_relay->bytesDown(), 0);
}

void TestSpeedTestRun::eachRunLogsItsEvent()
{
    auto &logging = EventLoggingService::instance();
    logging.resetForTesting();
    logging.setTimingForTesting(600s, 2s); // nothing is sent while the case runs
    FakeBackend backend;
    QVERIFY(backend.listen());
    BackendClientOptions options;
    options.baseUrl = backend.baseUrl();
    options.anonKey = backend.anonKey();
    testing::await(logging.initialize(std::make_shared<BackendClient>(options)));

    m_files->setOptions({1000, true, 0, 200, -1});
    auto run = makeRun(false);
    testing::await(run->startSpeedTest());
    testing::await(run->startSpeedTest());
    const QList<UsageEvent> events = logging.queue();
    logging.resetForTesting();
    QCOMPARE(events.size(), 2);
    for (const UsageEvent &e : events) {
        QCOMPARE(e.event_name, QStringLiteral("speedtest"));
        QVERIFY(!e.parameters.has_value());
    }
}

void TestSpeedTestRun::noLengthShowsNoLiveProgress()
{
    m_files->setOptions({600 * 1000, false, 1000 * 1000, 200, -1});
    auto run = makeRun(false);
    run->setClock(steppedClock(*m_files, 1'000'000));
    bool sawRunning = false;
    bool liveValues = false;
    connect(run.get(), &SpeedTestRun::changed, this, [&] {
        if (run->directLegRunning()) {
            sawRunning = true;
            liveValues = liveValues || run->directProgress() != 0 || run->directSpeed() != 0;
        }
    });
    testing::await(run->startSpeedTest());
    QVERIFY(sawRunning);
    QVERIFY(!liveValues);
    QCOMPARE(run->directSpeed(), 4.8); // the final speed: 600 kB over one second
    QCOMPARE(run->directProgress(), 1.0);
    QVERIFY(run->showResults());
}

void TestSpeedTestRun::speedUsesMicroseconds()
{
    m_files->setOptions({1000, true, 0, 200, -1});
    auto run = makeRun(false);
    run->setClock(steppedClock(*m_files, 500)); // the whole download within half a millisecond
    testing::await(run->startSpeedTest());
    QCOMPARE(run->directSpeed(), 16.0); // 1000 bytes in 0.5 ms
}

void TestSpeedTestRun::bothLegsThroughTheSocksRelay()
{
    m_files->setOptions({1000 * 1000, true, 0, 200, -1});
    QList<RelayProxyServer::Target> targets;
    connect(m_relay.get(), &RelayProxyServer::targetRequested, this,
            [&](const RelayProxyServer::Target &t) { targets.append(t); });
    testing::LogCapture log;
    auto run = makeRun(true);
    run->setClock(steppedClock(*m_files, 1'000'000));
    testing::await(run->startSpeedTest());
    QVERIFY2(run->errorText().isEmpty(), qPrintable(run->errorText()));
    QVERIFY(run->showResults());
    QCOMPARE(run->statusKey(), kComplete);
    QCOMPARE(run->directSpeed(), 8.0);
    QCOMPARE(run->proxySpeed(), 8.0);
    QCOMPARE(run->proxyProgress(), 1.0);
    QVERIFY(!run->proxyLegRunning());
    QCOMPARE(m_files->requests().size(), 2);
    QCOMPARE(m_files->requests().at(1).header("user-agent"), SpeedTestRun::kUserAgent.toUtf8());
    QCOMPARE(targets.size(), 1);
    QCOMPARE(targets.first().host, QStringLiteral("127.0.0.1"));
    QCOMPARE(targets.first().port, m_files->port());
    QVERIFY(m_relay->bytesDown() >= 1000 * 1000);
    QVERIFY(log.contains(QStringLiteral("开始代理下载测试文件: ") + m_files->url().toString()));
}

void TestSpeedTestRun::stoppingDirectStartsProxyAtOnce()
{
    // The direct download is slow; the proxied one goes to the edited address at full speed.
    m_files->setOptions({20 * 1000 * 1000, true, 1000 * 1000, 200, -1});
    auto run = makeRun(true);
    QSignalSpy changed(run.get(), &SpeedTestRun::changed);
    auto task = run->startSpeedTest();
    QTRY_VERIFY_WITH_TIMEOUT(run->directSpeed() > 0 && run->directProgress() > 0, 20000);
    QVERIFY(run->directLegRunning());
    run->setAddress(m_files->url(QStringLiteral("/edited.bin")).toString());
    m_files->setOptions({300 * 1000, true, 0, 200, -1});

    run->stopDirectTest();
    const double lastLive = run->directSpeed();
    QVERIFY(!run->directLegRunning());
    QCOMPARE(run->directProgress(), 1.0);
    QVERIFY(run->proxyLegRunning());
    QCOMPARE(run->statusKey(), kTestingProxy);
    QVERIFY(run->testing());

    testing::await(std::move(task)); // the stopped run ends at once
    QTRY_VERIFY_WITH_TIMEOUT(run->showResults(), 20000);
    QVERIFY2(run->errorText().isEmpty(), qPrintable(run->errorText()));
    QVERIFY(!run->testing());
    QCOMPARE(run->statusKey(), kComplete);
    QCOMPARE(run->directSpeed(), lastLive);
    QVERIFY(run->proxySpeed() > 0);
    QCOMPARE(m_files->requests().size(), 2);
    QCOMPARE(m_files->requests().at(1).path, QStringLiteral("/edited.bin"));
    QCOMPARE(m_relay->activeConnections() <= 1, true);
    // The direct download was really cut off.
    QTRY_VERIFY_WITH_TIMEOUT(m_files->openTransfers() == 0, 20000);
    QVERIFY(m_files->bytesSent() < 20 * 1000 * 1000);
}

void TestSpeedTestRun::stoppingProxyShowsResults()
{
    m_files->setOptions({200 * 1000, true, 0, 200, -1});
    auto run = makeRun(true);
    connect(m_files.get(), &FakeFileServer::requestReceived, this, [&] {
        // The proxied download: slow and long.
        m_files->setOptions({20 * 1000 * 1000, true, 500 * 1000, 200, -1});
    });
    auto task = run->startSpeedTest();
    QTRY_VERIFY_WITH_TIMEOUT(run->proxyLegRunning() && run->proxySpeed() > 0, 20000);
    run->stopProxyTest();
    const double lastLive = run->proxySpeed();
    QVERIFY(run->showResults());
    QVERIFY(!run->testing());
    QCOMPARE(run->proxyProgress(), 1.0);
    testing::await(std::move(task));
    QCOMPARE(run->proxySpeed(), lastLive);
    QVERIFY(run->errorText().isEmpty());
}

void TestSpeedTestRun::failingProxyLegStillShowsResults()
{
    m_files->setOptions({100 * 1000, true, 0, 200, -1});
    auto run = makeRun(true);
    connect(m_files.get(), &FakeFileServer::requestReceived, this, [&] {
        m_relay->close(); // the proxy goes away after the direct leg began
    });
    testing::await(run->startSpeedTest());
    QVERIFY(run->showResults());
    QCOMPARE(run->statusKey(), kComplete);
    QVERIFY(!run->testing());
    QVERIFY(!run->proxyLegRunning());
    QVERIFY(run->directSpeed() > 0);
    QVERIFY2(run->errorText().startsWith(QStringLiteral("The proxy test failed: ")), qPrintable(run->errorText()));
}

void TestSpeedTestRun::badAddressFailsTheDirectLeg_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/file.bin");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/file.bin");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("malformed") << QStringLiteral("http://[::1/file");
    QTest::newRow("no host") << QStringLiteral("http:///file");
}

void TestSpeedTestRun::badAddressFailsTheDirectLeg()
{
    QFETCH(QString, address);
    auto run = makeRun(true);
    run->setAddress(address);
    testing::await(run->startSpeedTest());
    QVERIFY2(run->errorText().startsWith(QStringLiteral("The direct test failed: Invalid URL")),
             qPrintable(run->errorText()));
    QVERIFY(!run->testing());
    QVERIFY(!run->directLegRunning());
    QVERIFY(!run->proxyLegRunning());
    QVERIFY(!run->showResults());
    QVERIFY(m_files->requests().isEmpty());
}

void TestSpeedTestRun::idleTransferTimesOut()
{
    // A server that stops sending fails after the idle limit, and a 404 fails at once.
    m_files->setOptions({1000 * 1000, true, 0, 200, 1000});
    auto run = makeRun(false);
    run->setReceiveTimeout(300ms);
    testing::await(run->startSpeedTest());
    QCOMPARE(run->errorText(), QStringLiteral("The direct test failed: timed out"));
    QVERIFY(!run->showResults());

    m_files->setOptions({10, true, 0, 404, -1});
    testing::await(run->startSpeedTest());
    QVERIFY2(run->errorText().contains(QStringLiteral("404")), qPrintable(run->errorText()));
}

void TestSpeedTestRun::closingCancelsWithoutTouchingState()
{
    m_files->setOptions({20 * 1000 * 1000, true, 1000 * 1000, 200, -1});
    auto run = makeRun(true);
    auto task = run->startSpeedTest();
    QTRY_VERIFY_WITH_TIMEOUT(run->directProgress() > 0, 20000);
    const double speed = run->directSpeed();
    run->cancelAllRequests();
    testing::await(std::move(task));
    QVERIFY(run->directLegRunning()); // left as it was
    QVERIFY(run->testing());
    QCOMPARE(run->directSpeed(), speed);
    QTRY_VERIFY_WITH_TIMEOUT(m_files->openTransfers() == 0, 20000);
    QCOMPARE(m_files->requests().size(), 1);

    // Destroying a run mid-download is safe too.
    m_files->setOptions({20 * 1000 * 1000, true, 1000 * 1000, 200, -1});
    auto second = makeRun(false);
    auto secondTask = second->startSpeedTest();
    QTRY_VERIFY_WITH_TIMEOUT(second->directProgress() > 0, 20000);
    second.reset();
    testing::await(std::move(secondTask));
    QTRY_VERIFY_WITH_TIMEOUT(m_files->openTransfers() == 0, 20000);
}

QTEST_GUILESS_MAIN(TestSpeedTestRun)
#include "tst_speed_test_run.moc"
