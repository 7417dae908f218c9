// The server picker: the first tab, the latency figures against local listeners and their
// window, the labels and flags, the promotion counter, selection, residential deletion,
// the rotating-IP switch, the first-visit dialog and the page's tabs and sections.

#include "core/account/auth_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/task_support.h"
#include "fakes/round_corners.h"
#include "fakes/test_support.h"
#include "netaccel/servers/server_selection_page.h"
#include "netaccel/servers/server_selection_state.h"
#include "netaccel/servers/server_selection_widgets.h"
#include "shell/home/shell_pages.h"
#include "widgets/elided_label.h"
#include "widgets/overlay_dialog.h"

#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <stdexcept>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

ServerEntry record(std::initializer_list<std::pair<const char *, nlohmann::ordered_json>> values)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto &[k, v] : values)
        json[k] = v;
    return ServerEntry::fromJson(json);
}

ServerEntry standard(const QString &id, const QString &name, quint16 port, const QString &flag = QStringLiteral("jp"))
{
    return record({{"id", id.toStdString()}, {"suf", "127.0.0.1"}, {"num", "1"}, {"namecn", name.toStdString()},
                   {"port", std::to_string(port)}, {"flagImg", flag.toStdString()}, {"vip", "0"}});
}

ServerEntry residential(const QString &id, const QString &name, qint64 sort, const QString &flag = QStringLiteral("us"))
{
    return record({{"id", id.toStdString()}, {"namecn", name.toStdString()}, {"flagImg", flag.toStdString()},
                   {"flag", flag.toUpper().toStdString()}, {"sort", sort}});
}

// A connection that counts its closes.
class FakeConnection : public LatencyConnection {
public:
    explicit FakeConnection(int *closes)
        : m_closes(closes)
    {
    }
    QCoro::Task<void> close() override
    {
        ++*m_closes;
        co_return;
    }

private:
    int *m_closes;
};

QCoro::Task<void> shortDelay(std::chrono::milliseconds)
{
    co_await QCoro::sleepFor(1ms);
}

// The lists and seams a state is built on; every list source reads the fixture's lists.
struct Fixture {
    QList<ServerEntry> super, advanced, standardList, kivora, dynamic, mobile, staticResidential, ipv6;
    qint64 now = 1'700'000'000'000;
    qint64 stopwatch = 0;
    QString failLoad;
    QStringList deletedIds, deletedCountries;
    QString deleteFailure;
    QHash<QString, ServerEntry> stored; // the residential store by id

    ServerSelectionState::Deps deps()
    {
        ServerSelectionState::Deps d;
        const auto source = [this](QList<ServerEntry> Fixture::*list) {
            return [this, list]() -> QCoro::Task<QList<ServerEntry>> {
                if (!failLoad.isEmpty())
                    throw std::runtime_error(failLoad.toStdString());
                // A copy: QCoro moves from an lvalue handed to co_return.
                co_return QList<ServerEntry>(this->*list);
            };
        };
        d.superServers = source(&Fixture::super);
        d.advancedServers = source(&Fixture::advanced);
        d.standardServers = source(&Fixture::standardList);
        d.kivoraServers = source(&Fixture::kivora);
        d.dynamicResidentialServers = source(&Fixture::dynamic);
        d.mobileServers = source(&Fixture::mobile);
        d.staticResidentialServers = source(&Fixture::staticResidential);
        d.ipv6OnlyServers = source(&Fixture::ipv6);
        d.now = [this] { return now; };
        d.stopwatch = [this] { return stopwatch; };
        d.delay = shortDelay;
        d.residentialById = [this](QString id) -> std::optional<ServerEntry> {
            if (!stored.contains(id))
                return std::nullopt;
            return stored.value(id);
        };
        d.deleteResidential = [this](QString id) {
            if (!deleteFailure.isEmpty())
                throw std::runtime_error(deleteFailure.toStdString());
            deletedIds << id;
            dynamic.removeIf([&](const ServerEntry &e) { return e.text(QStringLiteral("id")) == id; });
        };
        d.deleteResidentialCountry = [this](QString code) {
            deletedCountries << code;
            dynamic.removeIf([&](const ServerEntry &e) { return e.text(QStringLiteral("flag")).startsWith(code); });
        };
        d.countryName = [](QString code, QString language) { return language + QLatin1Char(':') + code; };
        d.openUrl = [](const QUrl &) { return true; };
        return d;
    }
};

struct Reported {
    std::optional<ServerEntry> server;
    bool keepOpen;
};

// A port on loopback that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

const QString kLastTest = QStringLiteral("kLastLatencyTest");

} // namespace

class TestServerSelection : public QObject {
    Q_OBJECT

public:
    // The info dialog's text is a web view.
    static void initMain() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }

private Q_SLOTS:
    void init();
    void cleanup();

    void initialTab_data();
    void initialTab();
    void latencyLabels_data();
    void latencyLabels();
    void countryFlags_data();
    void countryFlags();
    void deletableRecords_data();
    void deletableRecords();

    void latencyAgainstLocalListeners();
    void elapsedTimeBecomesFigure_data();
    void elapsedTimeBecomesFigure();
    void testedRecordsAndPorts();
    void latencyWindow_data();
    void latencyWindow();
    void refreshDoesNotMoveTheWindow();
    void testStopsWhenPageCloses();

    void promotionCounter_data();
    void promotionCounter();
    void loadFailureKeepsLists();
    void failedFirstLoadShowsEmptyTabs();
    void selectionReportsCopy();
    void residentialDeletion_data();
    void residentialDeletion();
    void rotatingPortStoresOnly();
    void firstVisitDialog();
    void openLinks();

    void pageTabsAndSections();
    void pageDeleteAllNamesTheCountry_data();
    void pageDeleteAllNamesTheCountry();
    void pageGridColumns();
    void pageLatencyLabelsAndBack();
    void pageFirstVisitMovesToResidential();
    void infoDialogHasRoundCorners();
    void registeredAtStartOnTheCatalogue();

private:
    std::unique_ptr<ServerSelectionState> makeState(std::optional<QString> selected = std::nullopt, bool kivoraTab = false)
    {
        auto state = std::make_unique<ServerSelectionState>(
                [this](std::optional<ServerEntry> server, bool keepOpen) { m_reported.append({std::move(server), keepOpen}); },
                std::move(selected), kivoraTab, m_fixture.deps());
        return state;
    }
    // Loads the lists and waits for the load and any latency test it started.
    void load(ServerSelectionState &state)
    {
        QSignalSpy loaded(&state, &ServerSelectionState::loadFinished);
        state.start();
        QVERIFY(loaded.count() == 1 || loaded.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isTesting(), 20000);
    }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    Fixture m_fixture;
    QList<Reported> m_reported;
};

void TestServerSelection::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    // Most cases are not about the first-visit dialog.
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    m_fixture = Fixture();
    m_reported.clear();
}

void TestServerSelection::cleanup()
{
    // Let delayed steps of closed states run out.
    QTest::qWait(30);
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
    ServerSelectionPage::setDefaultDepsFactory({});
}

void TestServerSelection::initialTab_data()
{
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<bool>("kivoraTab");
    QTest::addColumn<int>("tab");
    QTest::newRow("relay, relay tab") << std::optional<QString>(QStringLiteral("1000001")) << true << 2;
    QTest::newRow("relay, no relay tab") << std::optional<QString>(QStringLiteral("1000001")) << false << 1;
    QTest::newRow("last IPv6-only") << std::optional<QString>(QStringLiteral("15000")) << true << 1;
    QTest::newRow("first mobile") << std::optional<QString>(QStringLiteral("15001")) << true << 0;
    QTest::newRow("dynamic residential") << std::optional<QString>(QStringLiteral("100001")) << false << 0;
    QTest::newRow("first IPv6-only") << std::optional<QString>(QStringLiteral("10001")) << true << 1;
    QTest::newRow("standard") << std::optional<QString>(QStringLiteral("1")) << true << 1;
    QTest::newRow("not a number") << std::optional<QString>(QStringLiteral("abc")) << true << 1;
    QTest::newRow("none") << std::optional<QString>() << true << 1;
}

void TestServerSelection::initialTab()
{
    QFETCH(std::optional<QString>, selected);
    QFETCH(bool, kivoraTab);
    QFETCH(int, tab);
    QCOMPARE(ServerSelectionState::initialTabFor(selected, kivoraTab), tab);
    QCOMPARE(makeState(selected, kivoraTab)->initialTab(), tab);
}

void TestServerSelection::latencyLabels_data()
{
    QTest::addColumn<std::optional<int>>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tone");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("width");
    using T = ServerSelectionState::LatencyTone;
    QTest::newRow("untested") << std::optional<int>() << "-" << int(T::None) << false << 45;
    QTest::newRow("failed") << std::optional<int>(-1) << "Timeout" << int(T::Poor) << false << 80;
    QTest::newRow("0") << std::optional<int>(0) << "0ms" << int(T::Good) << true << 80;
    QTest::newRow("99") << std::optional<int>(99) << "99ms" << int(T::Good) << true << 80;
    QTest::newRow("100") << std::optional<int>(100) << "100ms" << int(T::Fair) << true << 80;
    QTest::newRow("299") << std::optional<int>(299) << "299ms" << int(T::Fair) << true << 80;
    QTest::newRow("300") << std::optional<int>(300) << "300ms" << int(T::Poor) << true << 80;
}

void TestServerSelection::latencyLabels()
{
    QFETCH(std::optional<int>, value);
    QFETCH(QString, text);
    QFETCH(int, tone);
    QFETCH(bool, bold);
    QFETCH(int, width);
    const auto label = ServerSelectionState::latencyLabel(value);
    QCOMPARE(label.text, text);
    QCOMPARE(int(label.tone), tone);
    QCOMPARE(label.bold, bold);
    QCOMPARE(label.width, width);
}

void TestServerSelection::countryFlags_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("flag");
    QTest::newRow("us") << "us" << QStringLiteral("🇺🇸");
    QTest::newRow("longer code") << "jpn" << QStringLiteral("🇯🇵");
    QTest::newRow("tw") << "tw" << QStringLiteral("🇨🇳");
    QTest::newRow("hk") << "HK" << QStringLiteral("🇨🇳");
    QTest::newRow("mo") << "mo" << QStringLiteral("🇨🇳");
    QTest::newRow("uk") << "uk" << QStringLiteral("🇬🇧");
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("one character") << "u" << QString();
}

void TestServerSelection::countryFlags()
{
    QFETCH(QString, code);
    QFETCH(QString, flag);
    QCOMPARE(ServerSelectionState::countryFlag(code), flag);
}

void TestServerSelection::deletableRecords_data()
{
    QTest::addColumn<ServerEntry>("server");
    QTest::addColumn<bool>("deletable");
    QTest::newRow("own entry") << residential(QStringLiteral("101000"), QStringLiteral("A"), 0) << true;
    QTest::newRow("built-in") << residential(QStringLiteral("100001"), QStringLiteral("B"), 1) << false;
    QTest::newRow("built-in, other sort") << residential(QStringLiteral("100002"), QStringLiteral("C"), 2) << true;
    QTest::newRow("sort as text") << record({{"id", "100003"}, {"sort", "1"}}) << true;
    QTest::newRow("no sort") << record({{"id", "100004"}}) << true;
}

void TestServerSelection::deletableRecords()
{
    QFETCH(ServerEntry, server);
    QFETCH(bool, deletable);
    QCOMPARE(ServerSelectionState::isDeletable(server), deletable);
}

void TestServerSelection::latencyAgainstLocalListeners()
{
    QTcpServer first, second;
    QVERIFY(first.listen(QHostAddress::LocalHost, 0));
    QVERIFY(second.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = closedPort();
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), first.serverPort())};
    m_fixture.advanced = {standard(QStringLiteral("2"), QStringLiteral("Seoul 01"), closed)};
    m_fixture.standardList = {standard(QStringLiteral("3"), QStringLiteral("Osaka 01"), second.serverPort())};
    // The failing server had a figure from an earlier success; it stays stored.
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms2"), 42);

    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.connect = ServerSelectionState::tcpConnector();
    deps.stopwatch = {}; // the real clock
    deps.serverDomain = {}; // the catalogue: a suffix with a dot is the host itself
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);

    QVERIFY(state.latency(QStringLiteral("1")).value_or(-1) >= 0);
    QVERIFY(state.latency(QStringLiteral("3")).value_or(-1) >= 0);
    QCOMPARE(state.latency(QStringLiteral("2")), std::optional<int>(-1));
    QCOMPARE(ServerSelectionState::latencyLabel(state.latency(QStringLiteral("2"))).text, QStringLiteral("Timeout"));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("ksrvms1"), -5), qint64(*state.latency(QStringLiteral("1"))));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("ksrvms3"), -5), qint64(*state.latency(QStringLiteral("3"))));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("ksrvms2"), -5), qint64(42));
    QCOMPARE(AppSetting::getUserIntConfig(kLastTest, 0), m_fixture.now);
    // Each listener saw one connection, which was closed again.
    QVERIFY(first.hasPendingConnections());
    QVERIFY(second.hasPendingConnections());

    // Within the window a new page shows the stored figures, the failed one its last success.
    ServerSelectionState again({}, std::nullopt, false, deps);
    load(again);
    QCOMPARE(again.latency(QStringLiteral("2")), std::optional<int>(42));
    QCOMPARE(again.latency(QStringLiteral("1")), state.latency(QStringLiteral("1")));
}

void TestServerSelection::elapsedTimeBecomesFigure_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("figure");
    QTest::addColumn<int>("tone");
    using T = ServerSelectionState::LatencyTone;
    QTest::newRow("299 ms") << 299 << 99 << int(T::Good);
    QTest::newRow("300 ms") << 300 << 100 << int(T::Fair);
    QTest::newRow("899 ms") << 899 << 299 << int(T::Fair);
    QTest::newRow("900 ms") << 900 << 300 << int(T::Poor);
}

void TestServerSelection::elapsedTimeBecomesFigure()
{
    QFETCH(int, elapsed);
    QFETCH(int, figure);
    QFETCH(int, tone);
    m_fixture.super = {standard(QStringLiteral("7"), QStringLiteral("Tokyo 07"), 443)};
    int closes = 0;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.serverDomain = [](QString suf, QString) -> QCoro::Task<QString> { co_return suf; };
    deps.connect = [&](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        m_fixture.stopwatch += elapsed;
        co_return std::make_unique<FakeConnection>(&closes);
    };
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);
    QCOMPARE(state.latency(QStringLiteral("7")), std::optional<int>(figure));
    QCOMPARE(int(ServerSelectionState::latencyLabel(figure).tone), tone);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("ksrvms7"), -5), qint64(figure));
    QCOMPARE(closes, 1);
}

void TestServerSelection::testedRecordsAndPorts()
{
    m_fixture.super = {record({{"id", "1"}, {"suf", "a.example"}, {"port", "8443"}}),
                       record({{"id", "2"}, {"suf", "b.example"}, {"port", "not-a-port"}}),
                       record({{"id", "3"}, {"suf", "c.example"}}),              // no port
                       record({{"id", ""}, {"suf", "d.example"}, {"port", "1"}}), // empty id
                       record({{"suf", "e.example"}, {"port", "1"}})};           // no id
    m_fixture.advanced = {record({{"id", "4"}, {"suf", "f.example"}, {"port", "443"}})};
    m_fixture.standardList = {record({{"id", "5"}, {"suf", "unknown"}, {"port", "443"}})};
    m_fixture.ipv6 = {record({{"id", "10001"}, {"suf", "g.example"}, {"port", "443"}})};
    QStringList probes;
    int closes = 0;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.serverDomain = [](QString suf, QString) -> QCoro::Task<QString> {
        if (suf == QLatin1String("unknown"))
            throw std::runtime_error("no domain for this server");
        co_return suf;
    };
    deps.connect = [&](QString host, quint16 port, std::chrono::milliseconds timeout)
            -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        probes << QStringLiteral("%1:%2").arg(host).arg(port);
        if (timeout != 6000ms)
            throw std::runtime_error("wrong time-out");
        if (host == QLatin1String("f.example"))
            throw std::runtime_error("Connection refused");
        co_return std::make_unique<FakeConnection>(&closes);
    };
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);
    QCOMPARE(probes, (QStringList{QStringLiteral("a.example:8443"), QStringLiteral("b.example:80"),
                                  QStringLiteral("f.example:443")}));
    QCOMPARE(closes, 2);
    QCOMPARE(state.latency(QStringLiteral("4")), std::optional<int>(-1));
    QCOMPARE(state.latency(QStringLiteral("5")), std::optional<int>(-1)); // its host cannot be worked out
    QCOMPARE(state.latency(QStringLiteral("3")), std::nullopt);
    QCOMPARE(state.latency(QStringLiteral("10001")), std::nullopt); // IPv6-only servers are never tested
}

void TestServerSelection::latencyWindow_data()
{
    QTest::addColumn<qint64>("sinceLast");
    QTest::addColumn<bool>("tests");
    QTest::newRow("never tested") << qint64(-1) << true;
    QTest::newRow("604,800 ms later") << qint64(604800) << false;
    QTest::newRow("604,801 ms later") << qint64(604801) << true;
}

void TestServerSelection::latencyWindow()
{
    QFETCH(qint64, sinceLast);
    QFETCH(bool, tests);
    const qint64 last = 1'700'000'000'000;
    if (sinceLast >= 0) {
        AppSetting::setUserIntConfig(kLastTest, last);
        m_fixture.now = last + sinceLast;
    }
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms1"), 77);
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443)};
    m_fixture.standardList = {standard(QStringLiteral("2"), QStringLiteral("Osaka 01"), 443)};
    int probes = 0;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.connect = [&](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        ++probes;
        m_fixture.stopwatch += 30;
        throw std::runtime_error("Connection refused");
        co_return std::unique_ptr<LatencyConnection>();
    };
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);
    if (tests) {
        QCOMPARE(probes, 2);
        QCOMPARE(state.latency(QStringLiteral("1")), std::optional<int>(-1));
        QCOMPARE(AppSetting::getUserIntConfig(kLastTest, 0), m_fixture.now);
    } else {
        QCOMPARE(probes, 0);
        QCOMPARE(state.latency(QStringLiteral("1")), std::optional<int>(77));
        QCOMPARE(state.latency(QStringLiteral("2")), std::nullopt);
        QCOMPARE(AppSetting::getUserIntConfig(kLastTest, 0), last);
    }
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("ksrvms1"), 0), qint64(77));
}

void TestServerSelection::refreshDoesNotMoveTheWindow()
{
    const qint64 last = m_fixture.now - 1000;
    AppSetting::setUserIntConfig(kLastTest, last);
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443)};
    int probes = 0;
    int closes = 0;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.connect = [&](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        ++probes;
        co_await QCoro::sleepFor(20ms);
        co_return std::make_unique<FakeConnection>(&closes);
    };
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);
    QCOMPARE(probes, 0);
    QSignalSpy finished(&state, &ServerSelectionState::testFinished);
    state._testLatency();
    QVERIFY(state.isTesting());
    state._testLatency(); // a second one while the first runs returns at once
    QVERIFY(finished.wait(5000));
    QCOMPARE(probes, 1);
    QCOMPARE(closes, 1);
    QCOMPARE(AppSetting::getUserIntConfig(kLastTest, 0), last);
}

void TestServerSelection::testStopsWhenPageCloses()
{
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443),
                       standard(QStringLiteral("2"), QStringLiteral("Tokyo 02"), 443)};
    int probes = 0;
    int closes = 0;
    bool finishedFirst = false;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.connect = [&](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        ++probes;
        co_await QCoro::sleepFor(50ms);
        finishedFirst = true;
        co_return std::make_unique<FakeConnection>(&closes);
    };
    auto state = std::make_unique<ServerSelectionState>(NetAccelHooks::ServerResult{}, std::nullopt, false, deps);
    state->start();
    QTRY_COMPARE(probes, 1);
    state.reset();
    QTRY_VERIFY(finishedFirst);
    QTRY_COMPARE(closes, 1);
    QTest::qWait(100);
    QCOMPARE(probes, 1);
    QVERIFY(!AppSetting::isConfigExist(QStringLiteral("ksrvms1")));
}

void TestServerSelection::promotionCounter_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("shows");
    QTest::addColumn<qint64>("countAfter");
    QTest::newRow("below the maximum") << qint64(11) << "https://k.example/app" << true << qint64(12);
    QTest::newRow("at the maximum") << qint64(12) << "https://k.example/app" << false << qint64(12);
    QTest::newRow("5 characters") << qint64(0) << "k.exa" << true << qint64(1);
    QTest::newRow("4 characters") << qint64(3) << "k.ex" << false << qint64(3);
}

void TestServerSelection::promotionCounter()
{
    QFETCH(qint64, count);
    QFETCH(QString, link);
    QFETCH(bool, shows);
    QFETCH(qint64, countAfter);
    AppSetting::setUserIntConfig(QStringLiteral("showKivoraPromo"), count);
    AppSetting::setUserStringConfig(QStringLiteral("kivoraAppLink"), link);
    auto state = makeState();
    load(*state);
    QCOMPARE(state->showsPromoBox(), shows);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("showKivoraPromo"), -1), countAfter);
    if (shows && countAfter == 12) {
        // The next opening finds the counter at its maximum: no box.
        auto next = makeState();
        load(*next);
        QVERIFY(!next->showsPromoBox());
    }
}

void TestServerSelection::loadFailureKeepsLists()
{
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443)};
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    auto state = makeState();
    load(*state);
    QCOMPARE(state->superServers().size(), 1);

    m_fixture.failLoad = QStringLiteral("catalogue unreadable");
    m_fixture.super.clear();
    QSignalSpy messages(state.get(), &ServerSelectionState::message);
    QSignalSpy loaded(state.get(), &ServerSelectionState::loadFinished);
    state->loadServers();
    QVERIFY(loaded.count() == 1 || loaded.wait(5000));
    QCOMPARE(loaded.constFirst().at(0).toBool(), false);
    QVERIFY(!state->isLoading());
    QCOMPARE(state->superServers().size(), 1);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.constFirst().at(0).toString(), QStringLiteral("Load servers failed: catalogue unreadable"));
}

// A first load that fails still draws both tabs: the empty cards and the add tile, not blank
// tabs.
void TestServerSelection::failedFirstLoadShowsEmptyTabs()
{
    m_fixture.failLoad = QStringLiteral("catalogue unreadable");
    ServerSelectionPage page({}, QStringLiteral("1"), false, m_fixture.deps());
    page.resize(800, 900);
    page.show();
    QTRY_VERIFY(!page.state()->isLoading());
    QTRY_VERIFY(page.tabArea(0)->widget() && page.tabArea(1)->widget());
    QWidget *residential = page.tabArea(0)->widget();
    QWidget *unlimited = page.tabArea(1)->widget();
    QVERIFY(residential && unlimited);
    QVERIFY(residential->findChild<QWidget *>(QStringLiteral("addDynamicResidential")));
    QVERIFY(residential->findChildren<QLabel *>(QStringLiteral("noServers")).isEmpty());
    QVERIFY(residential->findChild<QFrame *>(QStringLiteral("emptyServerCard")));
    QCOMPARE(unlimited->findChildren<QLabel *>(QStringLiteral("noServers")).size(), 4);
}

void TestServerSelection::selectionReportsCopy()
{
    const ServerEntry tokyo = standard(QStringLiteral("5"), QStringLiteral("Tokyo 05"), 443);
    auto state = makeState(QStringLiteral("1"));
    QVERIFY(!state->isSelected(tokyo));
    state->selectServer(tokyo);
    QCOMPARE(state->selectedId(), std::optional<QString>(QStringLiteral("5")));
    QVERIFY(state->isSelected(tokyo));
    QVERIFY(m_reported.isEmpty()); // reported a moment later
    // Reported also when the page has gone meanwhile.
    state.reset();
    QTRY_COMPARE(m_reported.size(), 1);
    QCOMPARE(*m_reported.constFirst().server, tokyo);
    QCOMPARE(m_reported.constFirst().keepOpen, false);
}

void TestServerSelection::residentialDeletion_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("deletedIds");
    QTest::addColumn<QStringList>("deletedCountries");
    QTest::addColumn<int>("left");
    QTest::newRow("this one") << "101000" << "current" << "en_US" << QStringList{"101000"} << QStringList{} << 3;
    QTest::newRow("whole country") << "101000" << "all_country" << "zh_CN" << QStringList{} << QStringList{"US"} << 2;
    QTest::newRow("cancel") << "101000" << "cancel" << "en_US" << QStringList{} << QStringList{} << 4;
    QTest::newRow("closed") << "101000" << "" << "en_US" << QStringList{} << QStringList{} << 4;
    QTest::newRow("built-in record") << "100001" << "current" << "en_US" << QStringList{} << QStringList{} << 4;
}

void TestServerSelection::residentialDeletion()
{
    QFETCH(QString, id);
    QFETCH(QString, answer);
    QFETCH(QString, language);
    QFETCH(QStringList, deletedIds);
    QFETCH(QStringList, deletedCountries);
    QFETCH(int, left);
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), language);
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    m_fixture.dynamic = {residential(QStringLiteral("101000"), QStringLiteral("New York"), 0, QStringLiteral("us")),
                         residential(QStringLiteral("101001"), QStringLiteral("Texas"), 0, QStringLiteral("us")),
                         residential(QStringLiteral("101002"), QStringLiteral("Osaka"), 0, QStringLiteral("jp")),
                         residential(QStringLiteral("100001"), QStringLiteral("Taipei"), 1, QStringLiteral("tw"))};
    m_fixture.dynamic[1].setText(QStringLiteral("flag"), QStringLiteral("US-TX")); // begins with "US"
    m_fixture.stored.insert(QStringLiteral("101000"), m_fixture.dynamic.at(0));
    auto state = makeState(QStringLiteral("101000"));
    QStringList asked;
    ServerSelectionState::Ui ui;
    ui.askDelete = [&](QString country) -> QCoro::Task<QString> {
        asked << country;
        co_return answer;
    };
    state->setUi(ui);
    load(*state);
    testing::await(state->_deleteDynamicResidentialServer(id));
    QCOMPARE(m_fixture.deletedIds, deletedIds);
    QCOMPARE(m_fixture.deletedCountries, deletedCountries);
    QCOMPARE(state->dynamicResidentialServers().size(), left);
    if (id == QLatin1String("100001"))
        QVERIFY(asked.isEmpty());
    else
        QCOMPARE(asked, QStringList{(language.startsWith(QLatin1String("zh")) ? QStringLiteral("zh") : QStringLiteral("en"))
                                    + QStringLiteral(":US")});
    // The selection stays, also when the selected entry went.
    QCOMPARE(state->selectedId(), std::optional<QString>(QStringLiteral("101000")));
    QVERIFY(m_reported.isEmpty());
}

void TestServerSelection::rotatingPortStoresOnly()
{
    AppSetting::setUserBoolConfig(QStringLiteral("res_rotating_port"), false);
    auto state = makeState();
    QVERIFY(state->rotatingPort()); // until the lists load
    load(*state);
    QVERIFY(!state->rotatingPort());
    QSignalSpy lists(state.get(), &ServerSelectionState::listsChanged);
    state->_toggleRotatingPort(true);
    QVERIFY(state->rotatingPort());
    QVERIFY(AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false));
    QCOMPARE(lists.count(), 0);
}

void TestServerSelection::firstVisitDialog()
{
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 0);
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    int dialogs = 0;
    QList<int> moves;
    ServerSelectionState::Ui ui;
    ui.showFeatureDialog = [&]() -> QCoro::Task<void> {
        ++dialogs;
        co_await QCoro::sleepFor(5ms);
    };
    ui.moveToTab = [&](int index) {
        moves << index;
        return true;
    };
    auto state = makeState(QStringLiteral("1"));
    state->setUi(ui);
    load(*state);
    QTRY_COMPARE(moves, QList<int>{0});
    QCOMPARE(dialogs, 1);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("firstSelectServer"), 0), qint64(1));

    // The next opening shows nothing.
    auto next = makeState(QStringLiteral("1"));
    next->setUi(ui);
    load(*next);
    QTest::qWait(50);
    QCOMPARE(dialogs, 1);

    // Without a tab bar the page stays where it is and says so.
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 0);
    ui.moveToTab = {};
    auto third = makeState(QStringLiteral("1"));
    third->setUi(ui);
    testing::LogCapture log;
    load(*third);
    QTRY_VERIFY(log.contains(QStringLiteral("TabController is null")));
    QCOMPARE(dialogs, 2);
}

void TestServerSelection::openLinks()
{
    QList<QUrl> opened;
    bool canOpen = true;
    ServerSelectionState::Deps deps = m_fixture.deps();
    deps.openUrl = [&](const QUrl &url) {
        opened << url;
        return canOpen;
    };
    AppSetting::setUserStringConfig(QStringLiteral("kivoraAppLink"), QStringLiteral("https://k.example/get"));
    ServerSelectionState state({}, std::nullopt, false, deps);
    load(state);
    QSignalSpy messages(&state, &ServerSelectionState::message);
    state._openKivoraPromoLink();
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://k.example/get"))});
    QCOMPARE(messages.count(), 0);
    canOpen = false;
    state._openKivoraPromoLink();
    QCOMPARE(messages.count(), 1);
    QVERIFY(messages.constLast().at(0).toString().endsWith(QStringLiteral("Open link failed.")));
    state.openKivoraWebsite();
    QCOMPARE(opened.constLast(), QUrl(ServerSelectionState::kDefaultWebsiteUrl));
    QCOMPARE(messages.constLast().at(0).toString(), QStringLiteral("Cannot open website"));

    // Both addresses are remote settings: a local file or another program's scheme is refused
    // before the system is asked.
    canOpen = true;
    opened.clear();
    AppSetting::setUserStringConfig(QStringLiteral("kivoraAppLink"), QStringLiteral("file:///etc/passwd"));
    AppSetting::setUserStringConfig(QStringLiteral("kivoraWebsiteUrl"), QStringLiteral("smb://share.example/x"));
    ServerSelectionState remote({}, std::nullopt, false, deps);
    load(remote);
    QSignalSpy refusals(&remote, &ServerSelectionState::message);
    remote._openKivoraPromoLink();
    remote.openKivoraWebsite();
    QVERIFY(opened.isEmpty());
    QCOMPARE(refusals.count(), 2);
    QVERIFY(refusals.at(0).at(0).toString().endsWith(QStringLiteral("Open link failed.")));
    QCOMPARE(refusals.at(1).at(0).toString(), QStringLiteral("Cannot open website"));
    AppSetting::setUserStringConfig(QStringLiteral("kivoraWebsiteUrl"), ServerSelectionState::kDefaultWebsiteUrl);

    deps.openUrl = [](const QUrl &) -> bool { throw std::runtime_error("no browser"); };
    ServerSelectionState failing({}, std::nullopt, false, deps);
    QSignalSpy failures(&failing, &ServerSelectionState::message);
    failing.openKivoraWebsite();
    QCOMPARE(failures.constLast().at(0).toString(), QStringLiteral("Failed to open website: no browser"));
}

void TestServerSelection::pageDeleteAllNamesTheCountry_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("country");
    // The country name as the state asks for it: in Chinese for a Chinese interface, else in
    // English (the languages of the country table).
    QTest::newRow("en_US") << "en_US" << "en:US";
    QTest::newRow("de_DE") << "de_DE" << "en:US";
    QTest::newRow("fr_FR") << "fr_FR" << "en:US";
    QTest::newRow("ja_JP") << "ja_JP" << "en:US";
    QTest::newRow("zh_CN") << "zh_CN" << "zh:US";
}

// The button that deletes a whole country's servers is one sentence of the language, with the
// country's name where that language puts it.
void TestServerSelection::pageDeleteAllNamesTheCountry()
{
    QFETCH(QString, code);
    QFETCH(QString, country);
    QVERIFY(m_translations->changeLocale(code));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), code);
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    m_fixture.dynamic = {residential(QStringLiteral("101000"), QStringLiteral("New York"), 0, QStringLiteral("us"))};
    m_fixture.stored.insert(QStringLiteral("101000"), m_fixture.dynamic.at(0));
    ServerSelectionPage page({}, QStringLiteral("1"), false, m_fixture.deps());
    page.resize(800, 900);
    page.show();
    QTRY_VERIFY(!page.state()->isLoading());
    QWidget *tile = page.tabArea(0)->widget()->findChild<QWidget *>(QStringLiteral("server_101000"));
    QVERIFY(tile);
    tile->findChild<QToolButton *>(QStringLiteral("deleteButton"))->click();
    OverlayDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = OverlayDialog::topDialog(&page)) != nullptr);
    auto *all = dialog->findChild<QPushButton *>(QStringLiteral("deleteAllButton"));
    QVERIFY(all);
    const QString sentence = trKey(QStringLiteral("serverselectionpage.delete_all"));
    QVERIFY2(sentence.contains(QLatin1String("@country")), qPrintable(sentence));
    QCOMPARE(all->text(), QString(sentence).replace(QLatin1String("@country"), country));
    QTest::mouseClick(all, Qt::LeftButton);
    QTRY_COMPARE(m_fixture.deletedCountries, QStringList{QStringLiteral("US")});
}

void TestServerSelection::pageTabsAndSections()
{
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    m_fixture.dynamic = {residential(QStringLiteral("101000"), QStringLiteral("New York"), 0),
                         residential(QStringLiteral("100001"), QStringLiteral("Taipei"), 1, QStringLiteral("tw"))};
    m_fixture.staticResidential = {};
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443)};
    for (bool kivoraTab : {false, true}) {
        ServerSelectionPage page({}, QStringLiteral("1000001"), kivoraTab, m_fixture.deps());
        page.resize(800, 900);
        page.show();
        QTRY_VERIFY(!page.state()->isLoading());
        QCOMPARE(page.tabBar()->count(), kivoraTab ? 3 : 2);
        QCOMPARE(page.currentTab(), kivoraTab ? 2 : 1);
        QCOMPARE(page.tabArea(2) != nullptr, kivoraTab);
        QVERIFY(page.refreshButton()->isVisible());
        if (kivoraTab) {
            QVERIFY(page.tabArea(2)->widget()->findChild<QToolButton *>(QStringLiteral("addKivoraProxy")));
        }

        QWidget *residentialTab = page.tabArea(0)->widget();
        // No mobile section; the dynamic grid starts with the add tile; the static header
        // stands right over an empty card, which holds no words.
        QVERIFY(!residentialTab->findChild<QWidget *>(QStringLiteral("section_Mobile_servers")));
        auto *staticHeader = residentialTab->findChild<QWidget *>(QStringLiteral("section_Static_residential_servers"));
        QVERIFY(staticHeader);
        QVERIFY(residentialTab->findChildren<QLabel *>(QStringLiteral("noServers")).isEmpty());
        auto *emptyCard = residentialTab->findChild<QFrame *>(QStringLiteral("emptyServerCard"));
        QVERIFY(emptyCard);
        QVERIFY(emptyCard->findChildren<QLabel *>().isEmpty());
        QVERIFY(!emptyCard->isHidden() && emptyCard->minimumHeight() > 0);
        QLayout *column = residentialTab->layout();
        QVERIFY(column);
        QCOMPARE(column->indexOf(emptyCard), column->indexOf(staticHeader) + 1);
        QVERIFY(residentialTab->findChild<QCheckBox *>(QStringLiteral("rotatingIp")));
        QVERIFY(residentialTab->findChild<QWidget *>(QStringLiteral("addDynamicResidential")));
        auto *own = residentialTab->findChild<QWidget *>(QStringLiteral("server_101000"));
        auto *builtIn = residentialTab->findChild<QWidget *>(QStringLiteral("server_100001"));
        QVERIFY(own && builtIn);
        QVERIFY(own->findChild<QToolButton *>(QStringLiteral("deleteButton")));
        QVERIFY(!builtIn->findChild<QToolButton *>(QStringLiteral("deleteButton")));

        // The unlimited tab: three empty lists say so.
        QWidget *unlimited = page.tabArea(1)->widget();
        QCOMPARE(unlimited->findChildren<QLabel *>(QStringLiteral("noServers")).size(), 3);
    }

    // Tapping a tab shows it; the first-visit move goes to tab 0.
    ServerSelectionPage page({}, QStringLiteral("1"), false, m_fixture.deps());
    page.resize(800, 900);
    page.show();
    QTRY_VERIFY(!page.state()->isLoading());
    QCOMPARE(page.currentTab(), 1);
    QTest::mouseClick(page.tabBar(), Qt::LeftButton, {}, page.tabBar()->tabRect(0).center());
    QCOMPARE(page.currentTab(), 0);
    QVERIFY(page.tabArea(0)->isVisible());
}

void TestServerSelection::pageGridColumns()
{
    ServerGrid grid;
    QCOMPARE(grid.columnsFor(600), 3);
    QCOMPARE(grid.columnsFor(599), 2);
    for (int i = 0; i < 4; ++i)
        grid.addCell(new QWidget);
    // 3 columns 3.6 times as wide as high: (608 - 16) / 3 = 197 wide, 55 high; two rows.
    QCOMPARE(grid.heightForWidth(608), 2 * 55 + 8);
    // 2 columns 2.4 times as wide as high: (488 - 8) / 2 = 240 wide, 100 high; two rows.
    QCOMPARE(grid.heightForWidth(488), 2 * 100 + 8);
}

void TestServerSelection::pageLatencyLabelsAndBack()
{
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    AppSetting::setUserIntConfig(QStringLiteral("ksrvms1"), 150);
    m_fixture.super = {standard(QStringLiteral("1"), QStringLiteral("Tokyo 01"), 443)};
    m_fixture.ipv6 = {standard(QStringLiteral("10001"), QStringLiteral("Frankfurt v6"), 443, QStringLiteral("de"))};
    ServerSelectionPage page({}, QStringLiteral("1"), false, m_fixture.deps());
    QList<Reported> reported;
    ServerSelectionPage other([&](std::optional<ServerEntry> s, bool keep) { reported.append({std::move(s), keep}); },
                              QStringLiteral("1"), false, m_fixture.deps());
    page.resize(800, 900);
    page.show();
    QTRY_VERIFY(!page.state()->isLoading());
    QTRY_COMPARE(page.latencyLabel(QStringLiteral("1"))->text(), QStringLiteral("150ms"));
    QCOMPARE(page.latencyLabel(QStringLiteral("10001"))->text(), QStringLiteral("-"));
    auto *row = page.tabArea(1)->widget()->findChild<ServerTile *>(QStringLiteral("server_1"));
    QVERIFY(row && row->isSelected());

    other.findChild<QToolButton *>(QStringLiteral("backButton"))->click();
    QCOMPARE(reported.size(), 1);
    QVERIFY(!reported.constFirst().server);
    QVERIFY(!reported.constFirst().keepOpen);

    // A tap on a row reports that record.
    other.resize(800, 900);
    other.show();
    QTRY_VERIFY(!other.state()->isLoading());
    auto *frankfurt = other.tabArea(1)->widget()->findChild<ServerTile *>(QStringLiteral("server_10001"));
    QVERIFY(frankfurt);
    QTest::mouseClick(frankfurt, Qt::LeftButton);
    QVERIFY(frankfurt->isSelected());
    QTRY_COMPARE(reported.size(), 2);
    QCOMPARE(reported.constLast().server->text(QStringLiteral("namecn")), QStringLiteral("Frankfurt v6"));
}

void TestServerSelection::pageFirstVisitMovesToResidential()
{
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 0);
    AppSetting::setUserIntConfig(kLastTest, m_fixture.now);
    QWidget window;
    window.resize(900, 800);
    auto *page = new ServerSelectionPage({}, QStringLiteral("1"), false, m_fixture.deps(), &window);
    page->resize(900, 800);
    window.show();
    QCOMPARE(page->currentTab(), 1);
    OverlayDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = OverlayDialog::topDialog(&window)) != nullptr);
    QCOMPARE(dialog->objectName(), QStringLiteral("newFeatureDialog"));
    QCOMPARE(page->currentTab(), 1);
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_COMPARE(page->currentTab(), 0);
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("firstSelectServer"), 0), qint64(1));
}

// The info dialog is a box with corners of radius 16, over which nothing in it paints.
void TestServerSelection::infoDialogHasRoundCorners()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The dialog's text is a web view, and the browser engine is not built with the
    // sanitizers: its own threads' allocations read as leaks there. The ordinary pass runs it.
    QSKIP("the info dialog's text is a web view, which the sanitizer build does not run");
#endif
#endif
    ServerSelectionPage page({}, QStringLiteral("1"), false, m_fixture.deps());
    page.resize(900, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(!page.state()->isLoading());
    page._showAlertInfoMessage(QStringLiteral("Servers for **everyday** use."));
    auto *dialog = page.findChild<OverlayDialog *>(QStringLiteral("serverInfoDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible() && dialog->card()->width() > 100);
    QCOMPARE(dialog->cornerRadius(), 16);
    const QRect box = dialog->card()->geometry().translated(dialog->mapTo(&page, QPoint(0, 0)));
    const QStringList problems = testing::squareCorners(&page, box);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    dialog->done(QDialog::Rejected);
}

void TestServerSelection::registeredAtStartOnTheCatalogue()
{
    // The built-in catalogue, a signed-out user, and a recent test: no probe leaves the machine.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    AuthService::instance().setInitializedForTesting(true);
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    AppSetting::setUserIntConfig(kLastTest, QDateTime::currentMSecsSinceEpoch());
    NetAccelHooks::reset();
    ShellPages::registerFeaturePages();
    QVERIFY(NetAccelHooks::instance().serverSelection);
    QList<Reported> reported;
    std::unique_ptr<QWidget> widget(NetAccelHooks::instance().serverSelection(
            [&](std::optional<ServerEntry> s, bool keep) { reported.append({std::move(s), keep}); },
            QStringLiteral("100001"), false));
    auto *page = qobject_cast<ServerSelectionPage *>(widget.get());
    QVERIFY(page);
    QCOMPARE(page->currentTab(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!page->state()->isLoading(), 10000);
    QVERIFY(!page->state()->isTesting());
    QVERIFY(!page->state()->dynamicResidentialServers().isEmpty());
    QVERIFY(!page->state()->staticResidentialServers().isEmpty());
    QVERIFY(page->tabArea(0)->widget()->findChild<ServerTile *>(QStringLiteral("server_100001")));
    // The first-visit step follows the load after 100 ms of real time; it ends (the page is
    // not shown) before the page goes, so nothing is left pending at exit.
    QTest::qWait(500);
    NetAccelHooks::reset();
    ShellPages::reset();
    qunsetenv("XDG_DATA_HOME");
}

QTEST_MAIN(TestServerSelection)
#include "tst_server_selection.moc"

