// The diagnosis and port scanner dialogs over a window: their layout by width, what each
// view shows, and that closing them ends their runs.
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fake_tcp_connector.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "nettools/toolbox/diagnostic_dialog.h"
#include "nettools/toolbox/port_scanner_dialog.h"
#include "nettools/toolbox/tool_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

QString diag(const QString &key)
{
    return trKey(QStringLiteral("network_acceleration.diagnostic.") + key);
}

QString scan(const QString &key)
{
    return trKey(QStringLiteral("network_acceleration.port_scanner.") + key);
}

QCoro::Task<> noPause()
{
    co_return;
}

QCoro::Task<> gatedPause(std::shared_ptr<detail::Wake> gate)
{
    co_await *gate;
}

QCoro::Task<QList<QHostAddress>> loopbackOnly()
{
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

FakeHttpResponse silent()
{
    FakeHttpResponse r;
    r.noAnswer = true;
    return r;
}

} // namespace

class TestNetworkCheckDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void layoutByWidth_data();
    void layoutByWidth();
    void diagnosisProgressLine();
    void failingCheckKeepsItsSpinnerThroughThePause();
    void diagnosisFinishedWithProblems();
    void closingTheDiagnosisEndsIt();
    void scannerForm();
    void scannerScanAndResult();
    void closingTheScannerEndsTheScan();

private:
    DiagnosticRun::Seams diagnosisSeams();
    PortScanRun::Seams scannerSeams();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<FakeHttpServer> m_http;
    testing::FakeTcpConnector m_tcp;
    QStringList m_events;
};

void TestNetworkCheckDialogs::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 800);
    m_window->show();
    m_http = std::make_unique<FakeHttpServer>();
    QVERIFY(m_http->listen());
    m_http->route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(R"({"ip":"203.0.113.7"})"));
    m_http->route("GET", QStringLiteral("/member"), FakeHttpResponse::text("ok"));
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/geoip")).toString());
    AppSetting::setUserStringConfig(DiagnosticRun::kMemberUrlKey, m_http->url(QStringLiteral("/member")).toString());
    m_tcp = testing::FakeTcpConnector();
    m_events.clear();
}

void TestNetworkCheckDialogs::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_http.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

DiagnosticRun::Seams TestNetworkCheckDialogs::diagnosisSeams()
{
    DiagnosticRun::Seams s = DiagnosticRun::Seams::real();
    s.connect = m_tcp.connector();
    s.delay = [](std::chrono::milliseconds, std::shared_ptr<CancelToken>) { return noPause(); };
    s.allServers = [] { return QList<ServerEntry>{}; };
    s.currentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return std::nullopt; };
    s.logEvent = [this](const QString &name) { m_events << name; };
    s.componentProblem = [] { return std::optional<QString>(DiagnosticRun::kComponentMissing); };
    return s;
}

PortScanRun::Seams TestNetworkCheckDialogs::scannerSeams()
{
    PortScanRun::Seams s;
    s.connect = m_tcp.connector();
    s.resolve = [](const QString &, std::shared_ptr<CancelToken>) { return loopbackOnly(); };
    s.logEvent = [this](const QString &name) { m_events << name; };
    return s;
}

void TestNetworkCheckDialogs::layoutByWidth_data()
{
    QTest::addColumn<bool>("wide");
    QTest::newRow("600 and wider") << true;
    QTest::newRow("narrower") << false;
}

void TestNetworkCheckDialogs::layoutByWidth()
{
    QFETCH(bool, wide);
    m_window->resize(wide ? 600 : 599, 800);
    const auto expected = wide ? OverlayDialog::Placement::Box : OverlayDialog::Placement::FullPage;

    auto *diagnosis = qobject_cast<DiagnosticDialog *>(createDiagnosticDialog(m_window.get(), wide));
    QVERIFY(diagnosis);
    diagnosis->open();
    QCOMPARE(diagnosis->placement(), expected);
    QCOMPARE(diagnosis->isDismissible(), wide);
    QVERIFY(diagnosis->confirmationShown());
    QCOMPARE(diagnosis->startButton()->text(), diag(QStringLiteral("start_diagnostic")));
    if (wide)
        QCOMPARE(diagnosis->card()->size(), QSize(600 - 2 * OverlayDialog::kWindowMargin, 640));
    // A tap outside closes only the wide one.
    diagnosis->reject();
    QCOMPARE(!diagnosis->isVisible(), wide);
    diagnosis->closeDialog();

    auto *scanner = qobject_cast<PortScannerDialog *>(createPortScannerDialog(m_window.get(), wide));
    QVERIFY(scanner);
    scanner->open();
    QCOMPARE(scanner->placement(), expected);
    QCOMPARE(scanner->isDismissible(), wide);
    QVERIFY(scanner->formShown());
    scanner->reject();
    QCOMPARE(!scanner->isVisible(), wide);
    scanner->closeDialog();
}

void TestNetworkCheckDialogs::diagnosisProgressLine()
{
    // The network check waits for its answer: step 1 of 5.
    m_http->route("GET", QStringLiteral("/geoip"), silent());
    auto *first = new DiagnosticDialog(m_window.get(), true, diagnosisSeams());
    first->open();
    first->startButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_http->requestsTo(QStringLiteral("/geoip")).size(), 1, 10000);
    QVERIFY(!first->confirmationShown());
    QCOMPARE(first->progressLabel()->text(), diag(QStringLiteral("in_progress")) + QStringLiteral(" (1 ")
                                                 + diag(QStringLiteral("of_total_steps")) + QStringLiteral(" 5)"));
    QVERIFY(first->itemDiagnosing(0));
    for (int step = 1; step < DiagnosticRun::kStepTotal; ++step) {
        QVERIFY(!first->itemDiagnosing(step));
        QVERIFY(!first->itemCardShown(step));
    }
    first->closeDialog();

    // The member check waits: step 5 of 5, the four before it shown as cards.
    m_http->route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(R"({"ip":"203.0.113.7"})"));
    m_http->route("GET", QStringLiteral("/member"), silent());
    auto *last = new DiagnosticDialog(m_window.get(), true, diagnosisSeams());
    last->open();
    last->startButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_http->requestsTo(QStringLiteral("/member")).size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(last->progressLabel()->text().endsWith(QStringLiteral(" (5 of 5)")), 5000);
    QVERIFY(last->itemDiagnosing(4));
    for (int step = 0; step < 4; ++step)
        QVERIFY(last->itemCardShown(step));
    last->closeDialog();
    QTest::qWait(50);
    QVERIFY(m_events.isEmpty());
}

void TestNetworkCheckDialogs::failingCheckKeepsItsSpinnerThroughThePause()
{
    auto gate = std::make_shared<detail::Wake>();
    DiagnosticRun::Seams s = diagnosisSeams();
    s.delay = [gate](std::chrono::milliseconds, std::shared_ptr<CancelToken>) { return gatedPause(gate); };
    auto *passing = new DiagnosticDialog(m_window.get(), true, s);
    passing->open();
    passing->startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(passing->run()->passed(0), 10000);
    QVERIFY(passing->itemCardShown(0));
    QVERIFY(!passing->itemDiagnosing(0));
    passing->closeDialog();
    gate->fire();

    m_http->route("GET", QStringLiteral("/geoip"), FakeHttpResponse::text("gone", 404));
    auto gate2 = std::make_shared<detail::Wake>();
    s.delay = [gate2](std::chrono::milliseconds, std::shared_ptr<CancelToken>) { return gatedPause(gate2); };
    auto *failing = new DiagnosticDialog(m_window.get(), true, s);
    failing->open();
    failing->startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!failing->run()->details(0).isEmpty(), 10000);
    QVERIFY(failing->itemDiagnosing(0));
    QVERIFY(!failing->itemCardShown(0));
    failing->closeDialog();
    gate2->fire();
    QTest::qWait(20);
}

void TestNetworkCheckDialogs::diagnosisFinishedWithProblems()
{
    auto *dialog = new DiagnosticDialog(m_window.get(), true, diagnosisSeams());
    dialog->open();
    dialog->startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->complete(), 10000);
    QVERIFY(!dialog->progressLabel()->isVisible());
    for (int step = 0; step < DiagnosticRun::kStepTotal; ++step)
        QVERIFY(dialog->itemCardShown(step));
    QCOMPARE(dialog->summaryLabel()->text(), diag(QStringLiteral("problems_detected")));
    QVERIFY(dialog->restartButton()->isVisible());
    QCOMPARE(dialog->itemDetailsText(DiagnosticRun::Service), diag(QStringLiteral("service_unavailable")));
    QCOMPARE(dialog->itemDetailsText(DiagnosticRun::Network), QStringLiteral("Connected; your address is 203.0.113.7"));
    QCOMPARE(m_events, QStringList{QStringLiteral("diagnosis")});

    dialog->restartButton()->click();
    QVERIFY(dialog->run()->running());
    QVERIFY(!dialog->summaryLabel()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->complete(), 10000);
    QCOMPARE(m_events.size(), 2);
    dialog->closeDialog();
}

void TestNetworkCheckDialogs::closingTheDiagnosisEndsIt()
{
    m_tcp.hold = [](int) { return true; };
    DiagnosticRun::Seams s = diagnosisSeams();
    s.allServers = [] {
        ServerEntry e;
        e.setText(QStringLiteral("id"), QStringLiteral("1"));
        e.setText(QStringLiteral("suf"), QStringLiteral("127.0.0.1"));
        e.setText(QStringLiteral("port"), QStringLiteral("9"));
        return QList<ServerEntry>{e, e, e};
    };
    QPointer<DiagnosticDialog> dialog = new DiagnosticDialog(m_window.get(), false, s);
    dialog->open();
    dialog->startButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 1, 10000);
    dialog->closeButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_tcp.allFinished(), 5000);
    QVERIFY(m_tcp.attempts.first()->aborted);
    QTest::qWait(100);
    QCOMPARE(m_tcp.attempts.size(), 1);
    QVERIFY(m_events.isEmpty());
}

void TestNetworkCheckDialogs::scannerForm()
{
    auto *dialog = new PortScannerDialog(m_window.get(), true, scannerSeams());
    dialog->open();
    QVERIFY(dialog->hostField()->text().isEmpty());
    QCOMPARE(dialog->startPortField()->text(), QStringLiteral("443"));
    QVERIFY(dialog->endPortField()->isHidden());
    QCOMPARE(dialog->infoIcon()->toolTip(), scan(QStringLiteral("single_port_desc")));
    dialog->rangeBox()->setChecked(true);
    dialog->refreshNow();
    QVERIFY(!dialog->endPortField()->isHidden());
    QCOMPARE(dialog->infoIcon()->toolTip(), scan(QStringLiteral("range_port_desc")));

    dialog->hostField()->setText(QStringLiteral("127.0.0.1"));
    dialog->startPortField()->setText(QStringLiteral("100"));
    dialog->endPortField()->setText(QStringLiteral("99"));
    dialog->startButton()->click();
    dialog->refreshNow();
    QVERIFY(dialog->formShown());
    QVERIFY(dialog->errorLabel()->isVisible());
    QCOMPARE(dialog->errorLabel()->text(), scan(QStringLiteral("errors.start_greater_than_end")));
    QCOMPARE(m_events, QStringList{QStringLiteral("portscan")});
    dialog->closeDialog();
}

void TestNetworkCheckDialogs::scannerScanAndResult()
{
    m_tcp.answer = [](const QString &, int port) {
        return TcpConnectResult{port == 587 || port == 590, 1, {}};
    };
    m_tcp.hold = [](int port) { return port == 600; };
    QPointer<PortScannerDialog> dialog = new PortScannerDialog(m_window.get(), true, scannerSeams());
    dialog->open();
    dialog->hostField()->setText(QStringLiteral("127.0.0.1"));
    dialog->rangeBox()->setChecked(true);
    dialog->startPortField()->setText(QStringLiteral("580"));
    dialog->endPortField()->setText(QStringLiteral("600"));
    dialog->startButton()->click();
    QVERIFY(dialog->scanViewShown());
    QVERIFY(dialog->stopButton()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->run()->openPorts().size(), 2, 10000);
    dialog->refreshNow();
    QCOMPARE(dialog->portRows(),
             (QStringList{QStringLiteral("Port 587 · Possible service: SMTP"), QStringLiteral("Port 590 · Possible service: ")
                                                                                      + scan(QStringLiteral("unknown_service"))}));
    m_tcp.release(600);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->resultShown(), 10000);
    QVERIFY(dialog->finishButton()->isVisible());
    QCOMPARE(dialog->portRows().size(), 2);
    const auto heading = [&](const char *name) { return dialog->findChild<QLabel *>(QString::fromLatin1(name))->text(); };
    QCOMPARE(heading("resultHeading"), QStringLiteral("Scan complete: 127.0.0.1"));
    QCOMPARE(heading("foundHeading"), QStringLiteral("Open ports found: 2"));
    // French puts a (no-break) space before the colon.
    QVERIFY(m_translations->changeLocale(QStringLiteral("fr_FR")));
    dialog->refreshNow();
    QCOMPARE(heading("resultHeading"), QStringLiteral("Scan terminé\u00A0: 127.0.0.1"));
    QCOMPARE(heading("foundHeading"), QStringLiteral("Ports ouverts trouvés\u00A0: 2"));
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));

    dialog->scanAgainButton()->click();
    QVERIFY(dialog->formShown());
    QCOMPARE(dialog->hostField()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(dialog->endPortField()->text(), QStringLiteral("600"));

    // Nothing open: the result says so.
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{false, 0, QStringLiteral("refused")}; };
    m_tcp.hold = [](int) { return false; };
    dialog->startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->resultShown(), 10000);
    QCOMPARE(dialog->emptyListText(), scan(QStringLiteral("no_open_ports")));
    QVERIFY(dialog->portRows().isEmpty());
    dialog->finishButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
}

void TestNetworkCheckDialogs::closingTheScannerEndsTheScan()
{
    m_tcp.hold = [](int) { return true; };
    QPointer<PortScannerDialog> dialog = new PortScannerDialog(m_window.get(), false, scannerSeams());
    dialog->open();
    dialog->hostField()->setText(QStringLiteral("127.0.0.1"));
    dialog->rangeBox()->setChecked(true);
    dialog->startPortField()->setText(QStringLiteral("1"));
    dialog->endPortField()->setText(QStringLiteral("1000"));
    dialog->startButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 50, 10000);
    dialog->refreshNow();
    QCOMPARE(dialog->emptyListText(), scan(QStringLiteral("still_searching")));
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_tcp.allFinished(), 5000);
    for (const auto &a : std::as_const(m_tcp.attempts))
        QVERIFY(a->aborted);
    QTest::qWait(100);
    QCOMPARE(m_tcp.attempts.size(), 50);
}

QTEST_MAIN(TestNetworkCheckDialogs)
#include "tst_network_check_dialogs.moc"
