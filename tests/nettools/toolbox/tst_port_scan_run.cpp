// The port scanner's run: input checks, the window of 50 attempts awaited oldest first, the
// progress figures, stop and close, and a scan of real listeners on loopback.
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fake_tcp_connector.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "nettools/toolbox/port_scan_run.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <numeric>
#include <stdexcept>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

QString en(const QString &key)
{
    return trKey(QStringLiteral("network_acceleration.port_scanner.") + key);
}

// The closing status: one text with the number of open ports in it.
QString summary(int count)
{
    return trKey(QStringLiteral("network_acceleration.port_scanner.scan_complete_summary"),
                 {{QStringLiteral("count"), QString::number(count)}});
}

QCoro::Task<QList<QHostAddress>> loopbackOnly()
{
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

// 100 consecutive loopback ports of our own: three listening, the others bound without
// listening, so a connection to them is refused and nothing else can take them.
class PortBlock {
public:
    static constexpr int kSize = 100;

    bool claim(const QList<int> &listenOffsets)
    {
        // Below the range the system hands out for outgoing connections and port 0 listeners,
        // so the scans and servers of other tests do not meet the block.
        int low = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly))
            low = range.readAll().simplified().split(' ').value(0).toInt();
        const int top = qBound(2000, low, 65535) - kSize;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int base = QRandomGenerator::global()->bounded(1025, top);
            if (tryBase(base, listenOffsets))
                return true;
            release();
        }
        return false;
    }
    int base() const { return m_base; }
    ~PortBlock() { release(); }

private:
    bool tryBase(int base, const QList<int> &listenOffsets)
    {
        m_base = base;
        for (int i = 0; i < kSize; ++i) {
            if (listenOffsets.contains(i)) {
                auto server = std::make_unique<QTcpServer>();
                if (!server->listen(QHostAddress::LocalHost, quint16(base + i)))
                    return false;
                m_listeners.push_back(std::move(server));
                continue;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0)
                return false;
            m_fds << fd;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(base + i));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                return false;
        }
        return true;
    }
    void release()
    {
        for (int fd : std::as_const(m_fds))
            ::close(fd);
        m_fds.clear();
        m_listeners.clear();
    }

    int m_base = 0;
    QList<int> m_fds;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
};

} // namespace

class TestPortScanRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void validation_data();
    void validation();
    void invalidInputLogsAndShowsTheError();
    void progressFigures_data();
    void progressFigures();
    void serviceNames_data();
    void serviceNames();
    void windowOfFiftyOldestFirst();
    void foundOutOfOrderListedAscending();
    void resolvesOncePerScan();
    void failingResolverFindsNothing_data();
    void failingResolverFindsNothing();
    void stopEndsTheScan();
    void closingAbortsAndStartsNothing();
    void realListenersOnLoopback();
    void selfConnectionCountsAsClosed();

private:
    PortScanRun::Seams seams();
    void startScan(PortScanRun &run, const QString &host, const QString &start, const QString &end);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    testing::FakeTcpConnector m_tcp;
    QStringList m_events;
    int m_resolves = 0;
};

void TestPortScanRun::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    m_tcp = testing::FakeTcpConnector();
    m_events.clear();
    m_resolves = 0;
}

void TestPortScanRun::cleanup()
{
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

PortScanRun::Seams TestPortScanRun::seams()
{
    PortScanRun::Seams s;
    s.connect = m_tcp.connector();
    s.resolve = [this](const QString &, std::shared_ptr<CancelToken>) {
        ++m_resolves;
        return loopbackOnly();
    };
    s.logEvent = [this](const QString &name) { m_events << name; };
    return s;
}

void TestPortScanRun::startScan(PortScanRun &run, const QString &host, const QString &start, const QString &end)
{
    run.setHostText(host);
    run.setStartPortText(start);
    run.setEndPortText(end);
    run.setRangeMode(!end.isNull());
    run._startPortScan();
}

void TestPortScanRun::validation_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("blank host, before the ports") << "   " << "0" << "0" << "empty_host" << 0 << 0;
    QTest::newRow("0") << "h" << "0" << "10" << "invalid_start_port" << 0 << 0;
    QTest::newRow("65536") << "h" << "65536" << "65536" << "invalid_start_port" << 0 << 0;
    QTest::newRow("end 65536") << "h" << "1" << "65536" << "invalid_end_port" << 0 << 0;
    QTest::newRow("end not a number") << "h" << "1" << "ten" << "invalid_end_port" << 0 << 0;
    QTest::newRow("-1") << "h" << "-1" << "-1" << "invalid_start_port" << 0 << 0;
    QTest::newRow("empty port") << "h" << "" << "" << "invalid_start_port" << 0 << 0;
    QTest::newRow("blanks around 80") << "h" << " 80 " << " 80 " << "" << 80 << 80;
    QTest::newRow("+80") << "h" << "+80" << "+80" << "" << 80 << 80;
    QTest::newRow("0x50") << "h" << "0x50" << "0x50" << "" << 80 << 80;
    QTest::newRow("100-99") << "h" << "100" << "99" << "start_greater_than_end" << 0 << 0;
    QTest::newRow("100-100") << "h" << "100" << "100" << "" << 100 << 100;
    QTest::newRow("1-65535") << "h" << "1" << "65535" << "" << 1 << 65535;
}

void TestPortScanRun::validation()
{
    QFETCH(QString, host);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, error);
    PortScanRun::Range range;
    const std::optional<QString> problem = PortScanRun::validate(host, start, end, &range);
    QCOMPARE(problem.value_or(QString()),
             error.isEmpty() ? QString() : QStringLiteral("network_acceleration.port_scanner.errors.") + error);
    if (!problem) {
        QTEST(range.start, "first");
        QTEST(range.end, "last");
    }
}

void TestPortScanRun::invalidInputLogsAndShowsTheError()
{
    PortScanRun run(seams());
    startScan(run, QStringLiteral("  "), QStringLiteral("443"), QString());
    QCOMPARE(run.errorText(), en(QStringLiteral("errors.empty_host")));
    QVERIFY(!run.scanning());
    QVERIFY(!run.done());
    QCOMPARE(m_events, QStringList{QStringLiteral("portscan")});
    QCOMPARE(m_resolves, 0);

    // Single mode takes the start field for both ends, whatever the end field holds.
    run.setHostText(QStringLiteral("127.0.0.1"));
    run.setEndPortText(QStringLiteral("1"));
    run.setStartPortText(QStringLiteral("443"));
    run.setRangeMode(false);
    run._startPortScan();
    QVERIFY(run.scanning());
    QVERIFY(run.errorText().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QCOMPARE(m_tcp.startedPorts(), QList<int>{443});
    QCOMPARE(m_events.size(), 2);
}

void TestPortScanRun::progressFigures_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("figures");
    QTest::newRow("single 443") << "443" << QString() << QStringList{"127.0.0.1:443 (100.0%)"};
    QTest::newRow("1 of 3") << "20" << "22"
                            << QStringList{"127.0.0.1:20 (33.3%)", "127.0.0.1:21 (66.7%)", "127.0.0.1:22 (100.0%)"};
}

void TestPortScanRun::progressFigures()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    PortScanRun run(seams());
    QStringList statuses;
    QList<double> progress;
    connect(&run, &PortScanRun::changed, this, [&] {
        if (!run.statusText().isEmpty() && (statuses.isEmpty() || statuses.last() != run.statusText())) {
            statuses << run.statusText();
            progress << run.progress();
        }
    });
    startScan(run, QStringLiteral(" 127.0.0.1 "), start, end);
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QFETCH(QStringList, figures);
    QStringList expected{en(QStringLiteral("scanning"))};
    for (const QString &f : figures)
        expected << en(QStringLiteral("scanning")) + QStringLiteral(": ") + f;
    expected << summary(0);
    QCOMPARE(statuses, expected);
    QCOMPARE(progress.last(), 1.0);
    QCOMPARE(progress.at(1), 1.0 / figures.size());
}

void TestPortScanRun::serviceNames_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("22") << 22 << "SSH";
    QTest::newRow("587") << 587 << "SMTP";
    QTest::newRow("8080") << 8080 << "HTTP Proxy";
    QTest::newRow("8443") << 8443 << "HTTPS Alt";
    QTest::newRow("9999") << 9999 << QString();
}

void TestPortScanRun::serviceNames()
{
    QFETCH(int, port);
    QTEST(PortScanRun::knownService(port), "name");
}

void TestPortScanRun::windowOfFiftyOldestFirst()
{
    // The first port hangs; every other one answers at once.
    m_tcp.hold = [](int port) { return port == 1; };
    PortScanRun run(seams());
    startScan(run, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("200"));
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 50, 10000);
    // 49 younger ones have finished, yet nothing new starts before the oldest ends.
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.outstanding, 1, 10000);
    QCOMPARE(m_tcp.attempts.size(), 50);
    QCOMPARE(run.progress(), 49.0 / 200.0);
    m_tcp.release(1);
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QCOMPARE(m_tcp.attempts.size(), 200);
    QVERIFY(m_tcp.peak <= 50);
    QCOMPARE(m_tcp.peak, 50);
    QList<int> ascending(200);
    std::iota(ascending.begin(), ascending.end(), 1);
    QCOMPARE(m_tcp.startedPorts(), ascending);
    for (const auto &a : std::as_const(m_tcp.attempts))
        QCOMPARE(a->limit, 500ms);
}

void TestPortScanRun::foundOutOfOrderListedAscending()
{
    m_tcp.answer = [](const QString &, int port) {
        return TcpConnectResult{port == 22 || port == 25 || port == 59, 1, {}};
    };
    // 22 and 25 answer last, after 59 (all within one window of 50).
    m_tcp.hold = [](int port) { return port == 22 || port == 25; };
    PortScanRun run(seams());
    startScan(run, QStringLiteral("127.0.0.1"), QStringLiteral("20"), QStringLiteral("60"));
    QTRY_COMPARE_WITH_TIMEOUT(run.openPorts(), QList<int>{59}, 10000);
    m_tcp.release(25);
    QTRY_COMPARE_WITH_TIMEOUT(run.openPorts(), (QList<int>{25, 59}), 10000);
    m_tcp.release(22);
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QCOMPARE(run.openPorts(), (QList<int>{22, 25, 59}));
    QCOMPARE(run.statusText(), summary(3));
}

void TestPortScanRun::resolvesOncePerScan()
{
    PortScanRun run(seams());
    startScan(run, QStringLiteral("scanner.test"), QStringLiteral("1000"), QStringLiteral("1199"));
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QCOMPARE(m_resolves, 1);
    QCOMPARE(m_tcp.attempts.size(), 200);
    for (const auto &a : std::as_const(m_tcp.attempts))
        QCOMPARE(a->host, QStringLiteral("127.0.0.1"));
}

void TestPortScanRun::failingResolverFindsNothing_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("no addresses") << false;
    QTest::newRow("lookup fails") << true;
}

void TestPortScanRun::failingResolverFindsNothing()
{
    QFETCH(bool, throws);
    PortScanRun::Seams s = seams();
    s.resolve = [throws](const QString &, std::shared_ptr<CancelToken>) -> QCoro::Task<QList<QHostAddress>> {
        if (throws)
            throw std::runtime_error("Host not found");
        co_return QList<QHostAddress>{};
    };
    PortScanRun run(std::move(s));
    startScan(run, QStringLiteral("nowhere.invalid"), QStringLiteral("1"), QStringLiteral("300"));
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 10000);
    QVERIFY(run.openPorts().isEmpty());
    QVERIFY(run.errorText().isEmpty());
    QVERIFY(m_tcp.attempts.isEmpty());
    QCOMPARE(run.progress(), 1.0);
}

void TestPortScanRun::stopEndsTheScan()
{
    // Every port is open; the stop comes while a range of 1000 is scanned.
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 1, {}}; };
    PortScanRun run(seams());
    qsizetype atStop = -1;
    qsizetype startedAtStop = -1;
    connect(&run, &PortScanRun::changed, this, [&] {
        if (atStop < 0 && run.openPorts().size() >= 120) {
            atStop = run.openPorts().size();
            startedAtStop = m_tcp.attempts.size();
            run._stopScan();
            QCOMPARE(run.statusText(), en(QStringLiteral("scan_cancelled")));
        }
    });
    startScan(run, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("1000"));
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 20000);
    QVERIFY(atStop > 0);
    QCOMPARE(run.openPorts().size(), atStop);
    QCOMPARE(m_tcp.attempts.size(), startedAtStop);
    QVERIFY(m_tcp.attempts.size() < 1000);
    QVERIFY(m_tcp.allFinished());
    QCOMPARE(run.statusText(), en(QStringLiteral("scan_cancelled")));
    QVERIFY(run.cancelled());

    // "Scan again" shows the form with the fields as they were.
    run.scanAgain();
    QVERIFY(!run.done());
    QVERIFY(!run.scanning());
    QCOMPARE(run.hostText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(run.endPortText(), QStringLiteral("1000"));
    QVERIFY(run.errorText().isEmpty());
}

void TestPortScanRun::closingAbortsAndStartsNothing()
{
    m_tcp.hold = [](int) { return true; };
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 1, {}}; };
    auto run = std::make_unique<PortScanRun>(seams());
    QSignalSpy changes(run.get(), &PortScanRun::changed);
    startScan(*run, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("5000"));
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 50, 10000);
    const qsizetype seen = changes.size();
    run->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_tcp.allFinished(), 5000);
    for (const auto &a : std::as_const(m_tcp.attempts))
        QVERIFY(a->aborted);
    QTest::qWait(100);
    QCOMPARE(m_tcp.attempts.size(), 50);
    QCOMPARE(changes.size(), seen);
    QVERIFY(run->openPorts().isEmpty());
    QCOMPARE(run->progress(), 0.0);

    // Destroyed with attempts outstanding: they end, and nothing new starts.
    m_tcp = testing::FakeTcpConnector();
    m_tcp.hold = [](int) { return true; };
    run = std::make_unique<PortScanRun>(seams());
    startScan(*run, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("5000"));
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 50, 10000);
    run.reset();
    QTRY_VERIFY_WITH_TIMEOUT(m_tcp.allFinished(), 5000);
    QTest::qWait(100);
    QCOMPARE(m_tcp.attempts.size(), 50);
}

void TestPortScanRun::realListenersOnLoopback()
{
    PortBlock block;
    const QList<int> offsets{3, 41, 97};
    QVERIFY2(block.claim(offsets), "no block of 100 free loopback ports");
    // The real connector and resolver; a limit that a busy machine cannot miss on loopback.
    PortScanRun::Seams real = PortScanRun::Seams::real();
    real.limit = 10s;
    real.logEvent = [](const QString &) {};
    PortScanRun run(real);
    startScan(run, QStringLiteral("127.0.0.1"), QString::number(block.base()),
              QString::number(block.base() + PortBlock::kSize - 1));
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 30000);
    QList<int> expected;
    for (int o : offsets)
        expected << block.base() + o;
    QCOMPARE(run.openPorts(), expected);
}

void TestPortScanRun::selfConnectionCountsAsClosed()
{
    // A free loopback port; the socket of the check is bound to it before it connects there,
    // which is what the system does now and then when it picks the source port itself.
    int port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    PortScanRun::Seams seams = PortScanRun::Seams::real();
    seams.limit = 10s;
    seams.logEvent = [](const QString &) {};
    bool bound = false;
    seams.connect = tcp_connector::realConnect(tcp_connector::steadyClock(), [&bound, port](QAbstractSocket &socket) {
        bound = socket.bind(QHostAddress::LocalHost, quint16(port));
    });
    PortScanRun run(seams);
    startScan(run, QStringLiteral("127.0.0.1"), QString::number(port), QString::number(port));
    QTRY_VERIFY_WITH_TIMEOUT(run.done(), 30000);
    QVERIFY(bound);
    QCOMPARE(run.openPorts(), QList<int>{});
}

QTEST_GUILESS_MAIN(TestPortScanRun)
#include "tst_port_scan_run.moc"
