// The diagnosis run: the service check's stop rule, the probes against loopback servers,
// the five checks in order with their details, and the end of a run when it is closed.
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fake_tcp_connector.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/stand_in_host.h"
#include "nettools/toolbox/diagnostic_run.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

QString en(const QString &key)
{
    return trKey(QStringLiteral("network_acceleration.diagnostic.") + key);
}

ServerEntry server(int id, int port, const QString &name = {})
{
    ServerEntry e;
    e.setText(QStringLiteral("id"), QString::number(id));
    e.setText(QStringLiteral("suf"), QStringLiteral("127.0.0.1"));
    e.setText(QStringLiteral("port"), QString::number(port));
    e.setText(QStringLiteral("namecn"), name.isEmpty() ? QStringLiteral("Server %1").arg(id) : name);
    return e;
}

QCoro::Task<> noPause()
{
    co_return;
}

} // namespace

class TestDiagnosticRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void serviceCheckStopRule_data();
    void serviceCheckStopRule();
    void recordPort_data();
    void recordPort();
    void emptyCatalogueStillChecksCurrentServer();
    void connectWithinAMillisecondPasses();
    void httpProbe_data();
    void httpProbe();
    void networkCheckDetails();
    void failureTextsTranslated_data();
    void failureTextsTranslated();
    void realTcpProbes();
    void allPassedNeedsFivePasses();
    void missingComponentReportsProblems();
    void proxyComponentOfThisMachine_data();
    void proxyComponentOfThisMachine();
    void eachStepPausesOneSecond();
    void closingEndsTheRun();

private:
    DiagnosticRun::Seams seams();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeHttpServer> m_http;
    testing::FakeTcpConnector m_tcp;
    QList<ServerEntry> m_catalogue;
    std::optional<ServerEntry> m_current;
    QStringList m_events;
    QList<std::chrono::milliseconds> m_pauses;
    bool m_component = false;
};

void TestDiagnosticRun::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    m_http = std::make_unique<FakeHttpServer>();
    QVERIFY(m_http->listen());
    m_http->route("GET", QStringLiteral("/geoip"), FakeHttpResponse::json(R"({"ip":"203.0.113.7","country":"NL"})"));
    m_http->route("GET", QStringLiteral("/member"), FakeHttpResponse::text("ok"));
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/geoip")).toString());
    AppSetting::setUserStringConfig(DiagnosticRun::kMemberUrlKey, m_http->url(QStringLiteral("/member")).toString());
    m_tcp = testing::FakeTcpConnector();
    m_catalogue.clear();
    m_current.reset();
    m_events.clear();
    m_pauses.clear();
    m_component = false;
}

void TestDiagnosticRun::cleanup()
{
    m_http.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

DiagnosticRun::Seams TestDiagnosticRun::seams()
{
    DiagnosticRun::Seams s = DiagnosticRun::Seams::real();
    s.connect = m_tcp.connector();
    s.delay = [this](std::chrono::milliseconds pause, std::shared_ptr<CancelToken>) {
        m_pauses << pause;
        return noPause();
    };
    s.allServers = [this] { return m_catalogue; };
    s.currentServer = [this]() -> QCoro::Task<std::optional<ServerEntry>> {
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        const std::optional<ServerEntry> current = m_current;
        co_return current;
    };
    s.logEvent = [this](const QString &name) { m_events << name; };
    s.componentProblem = [this] {
        return m_component ? std::nullopt : std::optional<QString>(DiagnosticRun::kComponentMissing);
    };
    return s;
}

void TestDiagnosticRun::serviceCheckStopRule_data()
{
    // The servers' answers in the order of their ids; the records are handed over in reverse,
    // so the check's own sorting decides the order.
    QTest::addColumn<QString>("answers");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<int>("probed");
    QTest::newRow("fail ok ok ok, more follow") << "-+++++" << true << 4;
    QTest::newRow("fail ok ok ok, the last") << "-+++" << true << 4;
    QTest::newRow("five, the first three answer") << "+++++" << true << 3;
    QTest::newRow("every one of two answers") << "++" << true << 2;
    QTest::newRow("ok fail ok") << "+-+" << false << 3;
    QTest::newRow("ok ok fail fail ok") << "++--+" << true << 5;
    QTest::newRow("none answers") << "---" << false << 3;
}

void TestDiagnosticRun::serviceCheckStopRule()
{
    QFETCH(QString, answers);
    QSet<int> answering;
    for (int i = answers.size() - 1; i >= 0; --i) {
        m_catalogue << server(i + 1, 2000 + i);
        if (answers.at(i) == u'+')
            answering << 2000 + i;
    }
    m_tcp.answer = [answering](const QString &, int port) {
        return answering.contains(port) ? TcpConnectResult{true, 7, {}} : TcpConnectResult{false, 0, QStringLiteral("refused")};
    };
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());

    QTEST(run.passed(DiagnosticRun::Service), "pass");
    // Four steps connect nothing else than the service check and the (absent) current server.
    QFETCH(int, probed);
    QCOMPARE(m_tcp.attempts.size(), probed);
    for (int i = 0; i < probed; ++i)
        QCOMPARE(m_tcp.attempts.at(i)->port, 2000 + i);
    const QStringList lines = run.details(DiagnosticRun::Service).split(u'\n');
    QCOMPARE(lines.size(), probed);
    QCOMPARE(lines.first(), answers.at(0) == u'+' ? QStringLiteral("Server 1: answered in 7 ms") : QStringLiteral("Server 1: no answer"));
}

void TestDiagnosticRun::recordPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("expected");
    QTest::newRow("absent") << QString() << 443;
    QTest::newRow("not a number") << "abc" << 443;
    QTest::newRow("text") << "8443" << 8443;
    QTest::newRow("blanks") << " 80 " << 80;
}

void TestDiagnosticRun::recordPort()
{
    QFETCH(QString, port);
    ServerEntry e = server(1, 1);
    if (port.isNull())
        e.remove(QStringLiteral("port"));
    else
        e.setText(QStringLiteral("port"), port);
    QTEST(DiagnosticRun::portOf(e), "expected");

    ServerEntry number = server(1, 1);
    number.setInt(QStringLiteral("port"), 22);
    QCOMPARE(DiagnosticRun::portOf(number), 22);

    // The probe goes to that port.
    m_current = e;
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());
    QCOMPARE(m_tcp.attempts.size(), 1);
    QTEST(m_tcp.attempts.first()->port, "expected");
    QCOMPARE(m_tcp.attempts.first()->limit, 5000ms);
}

void TestDiagnosticRun::emptyCatalogueStillChecksCurrentServer()
{
    m_current = server(9, 3100, QStringLiteral("Tokyo 01"));
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 12, {}}; };
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());
    QVERIFY(!run.passed(DiagnosticRun::Service));
    QCOMPARE(run.details(DiagnosticRun::Service), en(QStringLiteral("service_unavailable")));
    QVERIFY(run.passed(DiagnosticRun::CurrentServer));
    QCOMPARE(run.details(DiagnosticRun::CurrentServer), QStringLiteral("Tokyo 01: answered in 12 ms"));
    QCOMPARE(m_tcp.startedPorts(), QList<int>{3100});

    // No selected server (or a failure reading it) fails that check on its own.
    m_current.reset();
    DiagnosticRun none(seams());
    testing::await(none._startDiagnosis());
    QCOMPARE(none.details(DiagnosticRun::CurrentServer), en(QStringLiteral("current_server_unavailable")));
}

void TestDiagnosticRun::connectWithinAMillisecondPasses()
{
    m_catalogue = {server(1, 1), server(2, 2), server(3, 3)};
    m_current = server(1, 1, QStringLiteral("Local"));
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 0, {}}; };
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());
    QVERIFY(run.passed(DiagnosticRun::Service));
    QVERIFY(run.passed(DiagnosticRun::CurrentServer));
    QCOMPARE(run.details(DiagnosticRun::CurrentServer), QStringLiteral("Local: answered in 0 ms"));

    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{false, 0, QStringLiteral("refused")}; };
    DiagnosticRun refused(seams());
    testing::await(refused._startDiagnosis());
    QVERIFY(!refused.passed(DiagnosticRun::CurrentServer));
    QCOMPARE(refused.details(DiagnosticRun::CurrentServer), QStringLiteral("Local: no answer"));
}

void TestDiagnosticRun::httpProbe_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("error");
    QTest::newRow("JSON with ip") << "/geoip" << true << 200 << "203.0.113.7" << QString();
    QTest::newRow("text") << "/member" << true << 200 << "ok" << QString();
    // A JSON object is read for its address; without one there is none (not the body).
    QTest::newRow("JSON without ip") << "/other" << true << 200 << QString() << QString();
    QTest::newRow("created") << "/created" << true << 201 << "" << QString();
    QTest::newRow("404") << "/missing" << false << 404 << QString() << "Bad response";
    QTest::newRow("500") << "/broken" << false << 500 << QString() << "Bad response";
    QTest::newRow("no answer") << "/silent" << false << 0 << QString() << "Connection timeout: timed out";
}

void TestDiagnosticRun::httpProbe()
{
    QFETCH(QString, path);
    m_http->route("GET", QStringLiteral("/other"), FakeHttpResponse::json(R"({"origin":"x"})"));
    m_http->route("GET", QStringLiteral("/created"), FakeHttpResponse::text("", 201));
    m_http->route("GET", QStringLiteral("/broken"), FakeHttpResponse::text("down", 500));
    m_http->route("GET", QStringLiteral("/silent"), [](const FakeHttpRequest &) {
        FakeHttpResponse r;
        r.noAnswer = true;
        return r;
    });
    DiagnosticRun::Seams s = seams();
    s.httpConnectTimeout = 300ms; // instead of 10 s each
    s.httpReceiveTimeout = 300ms;
    DiagnosticRun run(std::move(s));
    const HttpProbeResult r = testing::await(run._testHttpConnection(m_http->url(path).toString()));
    QTEST(r.success, "success");
    QTEST(r.statusCode, "status");
    QFETCH(QString, data);
    QCOMPARE(r.data.has_value(), !data.isNull());
    if (r.data)
        QCOMPARE(*r.data, data);
    QFETCH(QString, error);
    QCOMPARE(r.error.value_or(QString()), error);

    const FakeHttpRequest request = m_http->requests().last();
    QCOMPARE(request.header("user-agent"), DiagnosticRun::kUserAgent.toUtf8());
    QCOMPARE(request.header("accept"), DiagnosticRun::kAccept.toUtf8());
}

void TestDiagnosticRun::networkCheckDetails()
{
    DiagnosticRun ok(seams());
    testing::await(ok._startDiagnosis());
    QVERIFY(ok.passed(DiagnosticRun::Network));
    QCOMPARE(ok.details(DiagnosticRun::Network), QStringLiteral("Connected; your address is 203.0.113.7"));
    QVERIFY(ok.passed(DiagnosticRun::MemberSystem));
    QCOMPARE(ok.details(DiagnosticRun::MemberSystem), QStringLiteral("The member service answers (status 200)"));

    m_http->route("GET", QStringLiteral("/no-ip"), FakeHttpResponse::json(R"({"country":"NL","city":"Delft"})"));
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/no-ip")).toString());
    DiagnosticRun noAddress(seams());
    testing::await(noAddress._startDiagnosis());
    QVERIFY(noAddress.passed(DiagnosticRun::Network));
    QCOMPARE(noAddress.details(DiagnosticRun::Network), QStringLiteral("Connected; your address is Unknown"));

    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/missing")).toString());
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort());
    AppSetting::setUserStringConfig(DiagnosticRun::kMemberUrlKey, refused);
    DiagnosticRun failing(seams());
    testing::await(failing._startDiagnosis());
    QVERIFY(!failing.passed(DiagnosticRun::Network));
    // The status is named once.
    QCOMPARE(failing.details(DiagnosticRun::Network), QStringLiteral("No connection (status 404): Bad response"));
    QVERIFY(!failing.passed(DiagnosticRun::MemberSystem));
    QVERIFY2(failing.details(DiagnosticRun::MemberSystem)
                 .startsWith(QStringLiteral("The member service does not answer (status 0): Connection error: ")),
             qPrintable(failing.details(DiagnosticRun::MemberSystem)));
}

void TestDiagnosticRun::failureTextsTranslated_data()
{
    QTest::addColumn<QString>("code");
    for (const char *code : {"de_DE", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh_CN", "zh_TW"})
        QTest::newRow(code) << code;
}

// What went wrong is told in the interface language, around the system's own error text.
void TestDiagnosticRun::failureTextsTranslated()
{
    QFETCH(QString, code);
    QVERIFY(m_translations->changeLocale(code));
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/missing")).toString());
    AppSetting::setUserStringConfig(DiagnosticRun::kMemberUrlKey,
                                    QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort()));
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());

    const QString status = trKey(QStringLiteral("network_acceleration.diagnostic.failure_bad_response"));
    QVERIFY2(!status.startsWith(QLatin1String("network_acceleration")) && !status.contains(QLatin1String("Bad response")),
             qPrintable(status));
    const QString details = run.details(DiagnosticRun::Network);
    QCOMPARE(details, en(QStringLiteral("network_connection_failed")).replace(QStringLiteral("{status}"), QStringLiteral("404"))
                          .replace(QStringLiteral("{error}"), status));
    QCOMPARE(details.count(QLatin1String("404")), 1);
    const QString connection = trKey(QStringLiteral("network_acceleration.diagnostic.failure_connection"),
                                     {{QStringLiteral("error"), QString()}});
    const QString member = run.details(DiagnosticRun::MemberSystem);
    QVERIFY2(!connection.startsWith(QLatin1String("network_acceleration")) && member.contains(connection.trimmed())
                     && !member.contains(QLatin1String("Connection error")),
             qPrintable(member));
}

void TestDiagnosticRun::realTcpProbes()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    DiagnosticRun::Seams s = seams();
    s.connect = tcp_connector::realConnect();
    DiagnosticRun run(std::move(s));
    const std::optional<qint64> ms = testing::await(run._testTcpConnection(QStringLiteral("127.0.0.1"), listener.serverPort()));
    QVERIFY(ms.has_value());
    QVERIFY(*ms >= 0);
    const ServerProbeResult probe = testing::await(run._testServerConnection(server(1, listener.serverPort())));
    QVERIFY(probe.success);

    const quint16 closed = freeLoopbackPort();
    QVERIFY(!testing::await(run._testTcpConnection(QStringLiteral("127.0.0.1"), closed)).has_value());
    const ServerProbeResult refused = testing::await(run._testServerConnection(server(1, closed)));
    QVERIFY(!refused.success);
    QVERIFY(refused.error.has_value());
}

void TestDiagnosticRun::allPassedNeedsFivePasses()
{
    m_component = true;
    m_catalogue = {server(1, 1), server(2, 2), server(3, 3)};
    m_current = server(2, 2);
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 3, {}}; };
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());
    for (int step = 0; step < DiagnosticRun::kStepTotal; ++step)
        QVERIFY2(run.passed(step), qPrintable(run.details(step)));
    QVERIFY(run.allPassed());
    QCOMPARE(run.details(DiagnosticRun::SystemPermission), en(QStringLiteral("system_permission_granted")));
    QVERIFY(run.complete());
    QVERIFY(!run.running());
    QCOMPARE(m_events, QStringList{QStringLiteral("diagnosis")});

    // One failing check is enough for "problems".
    m_tcp.answer = [](const QString &, int port) {
        return TcpConnectResult{port != 2, 3, {}};
    };
    DiagnosticRun oneFails(seams());
    testing::await(oneFails._startDiagnosis());
    QVERIFY(!oneFails.passed(DiagnosticRun::Service));
    QVERIFY(!oneFails.passed(DiagnosticRun::CurrentServer));
    QVERIFY(oneFails.passed(DiagnosticRun::SystemPermission));
    QVERIFY(!oneFails.allPassed());
}

void TestDiagnosticRun::missingComponentReportsProblems()
{
    m_catalogue = {server(1, 1), server(2, 2), server(3, 3)};
    m_current = server(2, 2);
    m_tcp.answer = [](const QString &, int) { return TcpConnectResult{true, 3, {}}; };
    DiagnosticRun run(seams());
    testing::await(run._startDiagnosis());
    QVERIFY(!run.passed(DiagnosticRun::SystemPermission));
    QCOMPARE(run.details(DiagnosticRun::SystemPermission), en(QStringLiteral("system_permission_denied")));
    QVERIFY(!run.allPassed());
}

// The check as the application runs it, on this machine: the stand-in host's proxy can be
// started on the address and ports a start uses, so the component passes, whatever
// listenHost says that a start listens on 127.0.0.1 for; with a port another program holds,
// it cannot, and the check says so in Connect's words.
void TestDiagnosticRun::proxyComponentOfThisMachine_data()
{
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("proxy connectable") << QString() << false;
    QTest::newRow("listenHost 0.0.0.0") << QStringLiteral("0.0.0.0") << false;
    QTest::newRow("listenHost localhost") << QStringLiteral("localhost") << false;
    QTest::newRow("SOCKS port taken") << QString() << true;
}

void TestDiagnosticRun::proxyComponentOfThisMachine()
{
    QFETCH(QString, listenHost);
    QFETCH(bool, portTaken);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    const quint16 socks = portTaken ? other.serverPort() : freeLoopbackPort();
    quint16 http = 0;
    do {
        http = freeLoopbackPort();
    } while (http == socks);
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socks);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), http);
    if (!listenHost.isEmpty())
        AppSetting::setUserStringConfig(QStringLiteral("listenHost"), listenHost);
    DiagnosticRun::Seams s = seams();
    s.componentProblem = DiagnosticRun::Seams::real().componentProblem;
    DiagnosticRun run(std::move(s));
    testing::await(run._startDiagnosis());
    QCOMPARE(run.passed(DiagnosticRun::SystemPermission), !portTaken);
    QCOMPARE(run.details(DiagnosticRun::SystemPermission),
             portTaken ? trKey(QStringLiteral("controlpanelpage_fix.port_in_use"))
                       : en(QStringLiteral("system_permission_granted")));
    // Nothing was left running or listening.
    QVERIFY(!StandInHost::instance().isProxyRunning());
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, http));
}

void TestDiagnosticRun::eachStepPausesOneSecond()
{
    DiagnosticRun run(seams());
    QList<int> steps;
    connect(&run, &DiagnosticRun::changed, this, [&] {
        if (steps.isEmpty() || steps.last() != run.currentStep())
            steps << run.currentStep();
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.complete(), 20000);
    QCOMPARE(steps, (QList<int>{-1, 0, 1, 2, 3, 4}));
    QCOMPARE(m_pauses, QList<std::chrono::milliseconds>(5, 1000ms));

    // Restart clears what the first run found and runs all five again.
    run.restart();
    QVERIFY(run.running());
    QVERIFY(!run.complete());
    QTRY_VERIFY_WITH_TIMEOUT(run.complete(), 20000);
    QCOMPARE(m_pauses.size(), 10);
    QCOMPARE(m_events, (QStringList{QStringLiteral("diagnosis"), QStringLiteral("diagnosis")}));
}

void TestDiagnosticRun::closingEndsTheRun()
{
    // The service check waits on its first server when the dialog goes away.
    m_catalogue = {server(1, 1), server(2, 2), server(3, 3), server(4, 4)};
    m_current = server(1, 1);
    m_tcp.hold = [](int port) { return port == 1; };
    auto run = std::make_unique<DiagnosticRun>(seams());
    QSignalSpy changes(run.get(), &DiagnosticRun::changed);
    run->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_tcp.attempts.size(), 1, 20000);
    QCOMPARE(run->currentStep(), int(DiagnosticRun::Service));
    const qsizetype seen = changes.size();
    run->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_tcp.allFinished(), 5000);
    QVERIFY(m_tcp.attempts.first()->aborted);
    QTest::qWait(100);
    QCOMPARE(m_tcp.attempts.size(), 1);
    QCOMPARE(changes.size(), seen);
    QVERIFY(m_events.isEmpty());
    QVERIFY(run->running()); // its state stays where it was

    // Deleted while an HTTP probe waits for an answer that never comes: nothing follows.
    m_http->route("GET", QStringLiteral("/silent"), [](const FakeHttpRequest &) {
        FakeHttpResponse r;
        r.noAnswer = true;
        return r;
    });
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, m_http->url(QStringLiteral("/silent")).toString());
    m_tcp = testing::FakeTcpConnector();
    m_pauses.clear();
    run = std::make_unique<DiagnosticRun>(seams());
    run->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_http->requestsTo(QStringLiteral("/silent")).size(), 1, 20000);
    run.reset();
    QTest::qWait(200);
    QVERIFY(m_tcp.attempts.isEmpty());
    QVERIFY(m_events.isEmpty());
    QCOMPARE(m_pauses.size(), 0);
}

QTEST_GUILESS_MAIN(TestDiagnosticRun)
#include "tst_diagnostic_run.moc"
