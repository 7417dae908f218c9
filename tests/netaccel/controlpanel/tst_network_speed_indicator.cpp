// The live speed indicator: formatting, how answers change the texts, the one-second timer
// and the application's lifecycle, the two layouts, and real figures from the stand-in host.
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "netaccel/controlpanel/network_speed_indicator.h"
#include "netaccel/controlpanel/network_speed_monitor.h"
#include "proxy/proxy_service.h"
#include "widgets/elided_label.h"

#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace quillon;
using namespace quillon::fakes;

namespace {

// A query that answers what the test put in `next` (or throws when `fail` is set).
struct ScriptedStats {
    QVariantMap next;
    bool fail = false;
    int calls = 0;

    NetworkSpeedMonitor::StatsQuery query()
    {
        return [this]() -> QCoro::Task<QVariantMap> {
            ++calls;
            if (fail)
                throw std::runtime_error("the host did not answer");
            QVariantMap answer = next; // (QCoro moves from what co_return names)
            co_return answer;
        };
    }
};

QVariantMap speeds(const QVariant &up, const QVariant &down)
{
    return {{QStringLiteral("success"), true}, {QStringLiteral("uploadSpeed"), up}, {QStringLiteral("downloadSpeed"), down}};
}

} // namespace

class TestNetworkSpeedIndicator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatSpeed_data();
    void formatSpeed();
    void answersChangeTheTexts();
    void unreadableAnswersKeepTheTexts_data();
    void unreadableAnswersKeepTheTexts();
    void pollsEverySecond();
    void lifecycleStopsAndRestarts();
    void answerAfterTheIndicatorIsGone();
    void layouts();
    void showsRelayedTrafficOfTheStandInHost();
};

void TestNetworkSpeedIndicator::formatSpeed_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0.0 B/s";
    QTest::newRow("1023") << 1023.0 << "1023.0 B/s";
    QTest::newRow("fraction of a byte") << 0.25 << "0.3 B/s";
    QTest::newRow("1024") << 1024.0 << "1.0 KB/s";
    QTest::newRow("1536") << 1536.0 << "1.5 KB/s";
    QTest::newRow("just under 1 MB") << 1048575.0 << "1024.0 KB/s";
    QTest::newRow("1048576") << 1048576.0 << "1.0 MB/s";
    QTest::newRow("1 GB") << 1024.0 * 1024 * 1024 << "1.0 GB/s";
    QTest::newRow("3.5 GB") << 3.5 * 1024 * 1024 * 1024 << "3.5 GB/s";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "nan GB/s";
}

void TestNetworkSpeedIndicator::formatSpeed()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(NetworkSpeedMonitor::_formatSpeed(bytes), text);
}

void TestNetworkSpeedIndicator::answersChangeTheTexts()
{
    ScriptedStats stats;
    NetworkSpeedMonitor monitor(stats.query());
    QCOMPARE(monitor.uploadText(), QStringLiteral("0 KB/s"));
    QCOMPARE(monitor.downloadText(), QStringLiteral("0 KB/s"));

    // Integers are taken like real numbers.
    stats.next = speeds(2048, 1536.0);
    testing::await(monitor._updateNetworkSpeed());
    QCOMPARE(monitor.uploadText(), QStringLiteral("2.0 KB/s"));
    QCOMPARE(monitor.downloadText(), QStringLiteral("1.5 KB/s"));

    // A stopped core answers without the speed keys: both are zero.
    stats.next = {{QStringLiteral("success"), false}};
    testing::await(monitor._updateNetworkSpeed());
    QCOMPARE(monitor.uploadText(), QStringLiteral("0.0 B/s"));
    QCOMPARE(monitor.downloadText(), QStringLiteral("0.0 B/s"));

    // Null counts as absent.
    stats.next = speeds(QVariant::fromValue(nullptr), qint64(3) * 1024 * 1024);
    testing::await(monitor._updateNetworkSpeed());
    QCOMPARE(monitor.uploadText(), QStringLiteral("0.0 B/s"));
    QCOMPARE(monitor.downloadText(), QStringLiteral("3.0 MB/s"));
}

void TestNetworkSpeedIndicator::unreadableAnswersKeepTheTexts_data()
{
    QTest::addColumn<QVariantMap>("answer");
    QTest::addColumn<bool>("fail");
    QTest::newRow("speed as text") << speeds(QStringLiteral("2048"), 10) << false;
    QTest::newRow("speed as list") << speeds(10, QVariantList{1, 2}) << false;
    QTest::newRow("query fails") << QVariantMap{} << true;
}

void TestNetworkSpeedIndicator::unreadableAnswersKeepTheTexts()
{
    QFETCH(QVariantMap, answer);
    QFETCH(bool, fail);
    ScriptedStats stats;
    NetworkSpeedMonitor monitor(stats.query());
    stats.next = speeds(1024, 2048);
    testing::await(monitor._updateNetworkSpeed());
    QSignalSpy changed(&monitor, &NetworkSpeedMonitor::textsChanged);

    stats.next = answer;
    stats.fail = fail;
    testing::await(monitor._updateNetworkSpeed());
    QCOMPARE(monitor.uploadText(), QStringLiteral("1.0 KB/s"));
    QCOMPARE(monitor.downloadText(), QStringLiteral("2.0 KB/s"));
    QCOMPARE(changed.size(), 0);
    // The timer keeps running for the next try.
    QVERIFY(monitor.isMonitoring());
}

void TestNetworkSpeedIndicator::pollsEverySecond()
{
    ScriptedStats stats;
    stats.next = speeds(100, 200);
    NetworkSpeedMonitor monitor(stats.query());
    QVERIFY(monitor.isMonitoring());
    QCOMPARE(monitor.timer().interval(), 1000);
    QVERIFY(!monitor.timer().isSingleShot());
    // The first update comes a second after the start, not at once.
    QCOMPARE(stats.calls, 0);
    QTRY_VERIFY_WITH_TIMEOUT(stats.calls >= 2, 10000);
    QCOMPARE(monitor.uploadText(), QStringLiteral("100.0 B/s"));
}

void TestNetworkSpeedIndicator::lifecycleStopsAndRestarts()
{
    ScriptedStats stats;
    NetworkSpeedMonitor monitor(stats.query());
    monitor._handleAppLifecycleStateChange(Qt::ApplicationInactive);
    QVERIFY(!monitor.isMonitoring());
    monitor._handleAppLifecycleStateChange(Qt::ApplicationHidden);
    QVERIFY(!monitor.isMonitoring());
    monitor._handleAppLifecycleStateChange(Qt::ApplicationActive);
    QVERIFY(monitor.isMonitoring());
    // A fresh timer: its first tick a whole interval after the resume.
    QVERIFY(monitor.timer().remainingTime() > 500);
    monitor._handleAppLifecycleStateChange(Qt::ApplicationHidden);
    QVERIFY(monitor.isMonitoring());
    monitor._handleAppLifecycleStateChange(Qt::ApplicationSuspended);
    QVERIFY(!monitor.isMonitoring());
    QCOMPARE(stats.calls, 0);
}

void TestNetworkSpeedIndicator::answerAfterTheIndicatorIsGone()
{
    // The query answers 50 ms after the indicator was closed; nothing is touched then.
    bool answered = false;
    auto slow = [&answered]() -> QCoro::Task<QVariantMap> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await timer;
        answered = true;
        co_return speeds(5000, 5000);
    };
    auto *indicator = new NetworkSpeedIndicator(true, new NetworkSpeedMonitor(slow));
    indicator->monitor()->_updateNetworkSpeed();
    delete indicator;
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
}

void TestNetworkSpeedIndicator::layouts()
{
    ScriptedStats stats;
    NetworkSpeedIndicator extended(true, new NetworkSpeedMonitor(stats.query()));
    extended.resize(220, 40);
    extended.show();
    const auto labels = extended.findChildren<ElidedLabel *>();
    QCOMPARE(labels.size(), 2);
    QVERIFY(extended.findChild<QWidget *>(QStringLiteral("speedSeparator")));
    stats.next = speeds(1536, 3 * 1048576);
    testing::await(extended.monitor()->_updateNetworkSpeed());
    QCOMPARE(extended.findChild<ElidedLabel *>(QStringLiteral("uploadSpeed"))->text(), QStringLiteral("1.5 KB/s"));
    QCOMPARE(extended.findChild<ElidedLabel *>(QStringLiteral("downloadSpeed"))->text(), QStringLiteral("3.0 MB/s"));
    QVERIFY(!extended.findChild<ElidedLabel *>(QStringLiteral("uploadSpeed"))->isElided());
    // The largest figures of their units fit whole at the sidebar's width, inside the box.
    stats.next = speeds(1023.96 * 1048576, 1023.96 * 1073741824.0);
    testing::await(extended.monitor()->_updateNetworkSpeed());
    extended.resize(200, extended.sizeHint().height());
    QCoreApplication::processEvents();
    for (const ElidedLabel *label : labels) {
        QVERIFY2(label->text().startsWith(QLatin1String("1024.0 ")), qPrintable(label->text()));
        QVERIFY2(!label->isElided(), qPrintable(label->text()));
        const QRect inBox(label->mapTo(&extended, QPoint(0, 0)), label->size());
        QVERIFY2(extended.rect().contains(inBox),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in a box of %6 px").arg(label->text()).arg(inBox.x())
                                    .arg(inBox.y()).arg(inBox.width()).arg(inBox.height()).arg(extended.width())));
    }

    NetworkSpeedIndicator collapsed(false, new NetworkSpeedMonitor(stats.query()));
    QVERIFY(collapsed.findChildren<ElidedLabel *>().isEmpty());
    QVERIFY(!collapsed.findChild<QWidget *>(QStringLiteral("speedSeparator")));
    QVERIFY(collapsed.monitor()->isMonitoring());
}

void TestNetworkSpeedIndicator::showsRelayedTrafficOfTheStandInHost()
{
    testing::ScopedSettings settings;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    ProxyService service(&channel);

    const quint16 socks = freeLoopbackPort();
    quint16 http = freeLoopbackPort();
    while (http == socks)
        http = freeLoopbackPort();
    const QString key = QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77");
    CoreConfigOptions files;
    files.key = key;
    files.socksPort = socks;
    files.httpPort = http;
    const QString startPath = writeCoreConfigFiles(dir.path(), files).startPath;
    const ChannelReply started = testing::await(channel.invoke(QStringLiteral("startProxy"), {
        {QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("domain"), QStringLiteral("localhost")},
        {QStringLiteral("appConfigPath"), startPath}, {QStringLiteral("usepac"), 0},
        {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")}, {QStringLiteral("httpPort"), qint64(http)},
        {QStringLiteral("socksPort"), qint64(socks)}, {QStringLiteral("enableSharing"), false},
        {QStringLiteral("shareHost"), QString()}, {QStringLiteral("macID"), key},
        {QStringLiteral("sessionToken"), QStringLiteral("0")}, {QStringLiteral("proxyMode"), QStringLiteral("tun")},
        {QStringLiteral("tun_proxy_two_process"), 0}, {QStringLiteral("valid_port"), 18082},
        {QStringLiteral("canBackRunning"), 0}}));
    QVERIFY(started.hasValue());
    QCOMPARE(started.result().toMap().value(QStringLiteral("success")), QVariant(true));

    NetworkSpeedIndicator indicator(true, new NetworkSpeedMonitor([&service] { return service.getNetworkStats(); }));
    // Nothing relayed yet.
    testing::await(indicator.monitor()->_updateNetworkSpeed());
    QCOMPARE(indicator.downloadText(), QStringLiteral("0.0 B/s"));

    FakeHttpServer target;
    QVERIFY(target.listen());
    const QByteArray body(200000, 'b');
    target.route("GET", QStringLiteral("/blob"), FakeHttpResponse::text(body));
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), socks));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(target.url(QStringLiteral("/blob")))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->readAll().size(), body.size());

    testing::await(indicator.monitor()->_updateNetworkSpeed());
    QVERIFY2(indicator.downloadText().endsWith(QLatin1String(" KB/s")), qPrintable(indicator.downloadText()));
    QVERIFY2(indicator.downloadText() != QStringLiteral("0.0 KB/s"), qPrintable(indicator.downloadText()));
    QVERIFY2(indicator.uploadText() != QStringLiteral("0.0 B/s"), qPrintable(indicator.uploadText()));

    QVERIFY(testing::await(service.stopProxy()));
}

QTEST_MAIN(TestNetworkSpeedIndicator)
#include "tst_network_speed_indicator.moc"
