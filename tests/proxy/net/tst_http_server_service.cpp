#include "core/platform/common_util.h"
#include "core/platform/http_fetch.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/net/http_server_service.h"

#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <numeric>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;

namespace {

// The host functions a browser gives a proxy auto-configuration script, enough for ours.
const char *kPacHelpers = R"(
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function shExpMatch(str, pattern) {
    var re = '^' + pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$';
    return new RegExp(re).test(str);
}
function toInt(ip) {
    var p = ip.split('.');
    if (p.length !== 4) return null;
    var n = 0;
    for (var i = 0; i < 4; ++i) {
        var v = parseInt(p[i], 10);
        if (isNaN(v) || v < 0 || v > 255) return null;
        n = n * 256 + v;
    }
    return n;
}
function isInNet(host, pattern, mask) {
    var h = toInt(host), p = toInt(pattern), m = toInt(mask);
    if (h === null) return false;
    return ((h & m) >>> 0) === ((p & m) >>> 0);
}
)";

} // namespace

class TestHttpServerService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startAndStop();
    void portTakenAnswersFalse();
    void portOutOfRange();
    void pacScriptFollowsHttpPort();
    void pacScriptDecisions_data();
    void pacScriptDecisions();
    void optionsCarriesCors();
    void jsonRoutes_data();
    void jsonRoutes();
    void echo_data();
    void echo();
    void unencodableQueryGives500();
    void connectionsSpreadOverThreads();

private:
    HttpResult request(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body = {},
                       const QByteArray &contentType = {});
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_service->port()); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<HttpServerService> m_service;
    QNetworkAccessManager m_manager;
};

void TestHttpServerService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_manager.setProxy(QNetworkProxy::NoProxy);
    m_manager.clearConnectionCache();
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0); // any free loopback port
    m_service = std::make_unique<HttpServerService>();
    QVERIFY(m_service->startServer());
}

void TestHttpServerService::cleanup()
{
    m_manager.clearConnectionCache();
    m_service.reset();
    m_settings.reset();
}

HttpResult TestHttpServerService::request(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body,
                                          const QByteArray &contentType)
{
    QNetworkRequest req(QUrl(base() + pathAndQuery));
    if (!contentType.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return QCoro::waitFor(fetch(m_manager, req, verb, body, std::chrono::seconds(10)));
}

void TestHttpServerService::startAndStop()
{
    const quint16 port = m_service->port();
    QVERIFY(port > 0);
    QVERIFY(m_service->isRunning());
    QCOMPARE(m_service->version(), CommonUtil::getAppVersion());

    // A second start keeps the same server.
    QVERIFY(m_service->startServer());
    QCOMPARE(m_service->port(), port);
    QCOMPARE(request("GET", "/health").status, 200);

    m_service->stopServer();
    QVERIFY(!m_service->isRunning());
    QCOMPARE(m_service->port(), quint16(0));
    m_service->stopServer(); // stopping twice does nothing

    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)));
    m_manager.clearConnectionCache();
    const HttpResult refused = QCoro::waitFor(fetch(m_manager, req, "GET", {}, std::chrono::seconds(10)));
    QVERIFY(!refused.hasReply());

    // It can start again, printing where it listens.
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), port);
    testing::LogCapture log;
    QVERIFY(m_service->startServer());
    QCOMPARE(m_service->port(), port);
    QVERIFY(log.contains(QStringLiteral("[HttpServerService] Server started at http://127.0.0.1:%1").arg(port)));
}

void TestHttpServerService::portTakenAnswersFalse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), holder.serverPort());

    HttpServerService second;
    testing::LogCapture log;
    QVERIFY(!second.startServer());
    QVERIFY(!second.isRunning());
    QVERIFY(!log.contains(QStringLiteral("[HttpServerService]")));

    // Once the port is free, a later start succeeds.
    const quint16 port = holder.serverPort();
    holder.close();
    QVERIFY(second.startServer());
    QCOMPARE(second.port(), port);
    second.stopServer();

    // A port held by another of these servers is taken too: the port its threads share is not
    // open to a second server of this machine.
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), m_service->port());
    QVERIFY(!second.startServer());
    QVERIFY(!second.isRunning());
    QCOMPARE(request("GET", "/health").status, 200);
}

void TestHttpServerService::portOutOfRange()
{
    HttpServerService other;
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 70000);
    QVERIFY(!other.startServer());
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), -1);
    QVERIFY(!other.startServer());
    QVERIFY(!other.isRunning());
}

void TestHttpServerService::pacScriptFollowsHttpPort()
{
    HttpResult first = request("GET", "/");
    QCOMPARE(first.status, 200);
    QCOMPARE(first.rawHeader("Content-Type"), QByteArray("application/x-ns-proxy-autoconfig"));
    QCOMPARE(first.rawHeader("Access-Control-Allow-Origin"), QByteArray("*"));
    QVERIFY(first.body.contains("function FindProxyForURL(url, host)"));
    QVERIFY(first.body.contains("\"PROXY 127.0.0.1:2022\""));

    // The port is read at each request; a query does not change the route.
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 3100);
    HttpResult second = request("GET", "/?x=1");
    QCOMPARE(second.status, 200);
    QVERIFY(second.body.contains("\"PROXY 127.0.0.1:3100\""));
    QVERIFY(!second.body.contains("2022"));
    // Any method reaches the script.
    QVERIFY(request("POST", "/", "{}", "application/json").body.contains("3100"));
}

void TestHttpServerService::pacScriptDecisions_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    const QString proxy = QStringLiteral("PROXY 127.0.0.1:2455");
    QTest::newRow("loopback 127.0.0.x") << "127.0.0.5" << "DIRECT";
    QTest::newRow("loopback outside 127.0.0/24") << "127.1.2.3" << proxy;
    QTest::newRow("10/8") << "10.20.30.40" << "DIRECT";
    QTest::newRow("172.16/12") << "172.31.255.1" << "DIRECT";
    QTest::newRow("172.32 is public") << "172.32.0.1" << proxy;
    QTest::newRow("192.168/16") << "192.168.1.10" << "DIRECT";
    QTest::newRow("public address") << "8.8.8.8" << proxy;
    QTest::newRow("public name") << "www.example.com" << proxy;
    QTest::newRow(".local name") << "printer.local" << "DIRECT";
    QTest::newRow("plain host name") << "intranet" << "DIRECT";
}

void TestHttpServerService::pacScriptDecisions()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), 2455);
    const HttpResult reply = request("GET", "/");
    QCOMPARE(reply.status, 200);

    QJSEngine engine;
    QJSValue helpers = engine.evaluate(QString::fromUtf8(kPacHelpers));
    QVERIFY2(!helpers.isError(), qPrintable(helpers.toString()));
    QJSValue script = engine.evaluate(QString::fromUtf8(reply.body));
    QVERIFY2(!script.isError(), qPrintable(script.toString()));
    QJSValue find = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
    QVERIFY(find.isCallable());
    const QJSValue answer = find.call({QStringLiteral("http://") + host + QStringLiteral("/"), host});
    QVERIFY2(!answer.isError(), qPrintable(answer.toString()));
    QCOMPARE(answer.toString(), expected);
}

void TestHttpServerService::optionsCarriesCors()
{
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("/api/echo"), QStringLiteral("/nowhere")}) {
        const HttpResult reply = request("OPTIONS", path);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(reply.rawHeader("Access-Control-Allow-Origin"), QByteArray("*"));
        QCOMPARE(reply.rawHeader("Access-Control-Allow-Methods"), QByteArray("GET, POST, PUT, DELETE, OPTIONS"));
        QCOMPARE(reply.rawHeader("Access-Control-Allow-Headers"), QByteArray("Content-Type"));
        QCOMPARE(reply.rawHeader("Content-Type"), QByteArray("application/json; charset=utf-8"));
    }
}

void TestHttpServerService::jsonRoutes_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("keyOrder"); // the top-level keys as they appear in the bytes
    QTest::newRow("health") << QByteArray("GET") << "/health" << 200 << QByteArray("status,message,timestamp");
    QTest::newRow("status") << QByteArray("GET") << "/api/status" << 200 << QByteArray("success,data");
    QTest::newRow("info by DELETE") << QByteArray("DELETE") << "/api/info" << 200 << QByteArray("success,data");
    QTest::newRow("listed but absent") << QByteArray("GET") << "/api/data" << 404 << QByteArray("success,error,path");
    QTest::newRow("unknown") << QByteArray("GET") << "/api/health/" << 404 << QByteArray("success,error,path");
}

void TestHttpServerService::jsonRoutes()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, keyOrder);

    const HttpResult reply = request(verb, path);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.rawHeader("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(reply.rawHeader("Access-Control-Allow-Origin"), QByteArray("*"));
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    // QJsonObject sorts its keys, so the order is read from the bytes.
    qsizetype last = -1;
    for (const QByteArray &key : keyOrder.split(',')) {
        const qsizetype at = reply.body.indexOf("\"" + key + "\":");
        QVERIFY2(at > last, key.constData());
        last = at;
    }
    QCOMPARE(body.size(), keyOrder.count(',') + 1);

    const QRegularExpression localTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    if (path == QLatin1String("/health")) {
        QCOMPARE(body.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(body.value("message").toString(), QStringLiteral("HTTP Server is running"));
        QVERIFY(localTime.match(body.value("timestamp").toString()).hasMatch());
    } else if (path == QLatin1String("/api/status")) {
        const QJsonObject data = body.value("data").toObject();
        QCOMPARE(body.value("success").toBool(), true);
        QCOMPARE(data.value("server").toString(), QStringLiteral("running"));
        QCOMPARE(data.value("version").toString(), CommonUtil::getAppVersion());
        QVERIFY(localTime.match(data.value("uptime").toString()).hasMatch());
    } else if (path == QLatin1String("/api/info")) {
        const QJsonObject data = body.value("data").toObject();
        QCOMPARE(data.value("name").toString(), QStringLiteral("Quillon HTTP Server"));
        QCOMPARE(data.value("description").toString(), QStringLiteral("Simple HTTP server for Quillon application"));
        QCOMPARE(data.value("endpoints").toArray(),
                 QJsonArray({"/health", "/api/status", "/api/info", "/api/echo", "/api/data"}));
    } else {
        QCOMPARE(body.value("success").toBool(true), false);
        QCOMPARE(body.value("error").toString(), QStringLiteral("Endpoint not found"));
        QCOMPARE(body.value("path").toString(), path);
    }
}

void TestHttpServerService::echo_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedQuery");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("GET with query") << QByteArray("GET") << "?b=2&a=x%20y&flag" << QByteArray()
                                    << QByteArray(R"({"b":"2","a":"x y","flag":""})") << QByteArray("{}");
    QTest::newRow("GET with a key given twice") << QByteArray("GET") << "?a=1&b=2&a=3" << QByteArray()
                                                << QByteArray(R"({"a":"3","b":"2"})") << QByteArray("{}");
    QTest::newRow("GET with escapes") << QByteArray("GET") << "?q=%22%5C%0A%09%08%0C%0D%01%1F%7F/" << QByteArray()
                                      << QByteArray(R"({"q":"\"\\\n\t\b\f\r\u0001\u001f)" "\x7f" R"(/"})")
                                      << QByteArray("{}");
    QTest::newRow("GET with UTF-8") << QByteArray("GET") << "?%C3%A9=%E2%9C%93" << QByteArray()
                                    << QByteArray("{\"\xc3\xa9\":\"\xe2\x9c\x93\"}") << QByteArray("{}");
    QTest::newRow("POST object keeps order") << QByteArray("POST") << "" << QByteArray(R"({"z":1,"a":{"n":[true]}})")
                                             << QByteArray("{}") << QByteArray(R"({"z":1,"a":{"n":[true]}})");
    QTest::newRow("PUT object") << QByteArray("PUT") << "?q=1" << QByteArray(R"({"k":"v"})")
                                << QByteArray(R"({"q":"1"})") << QByteArray(R"({"k":"v"})");
    QTest::newRow("POST list") << QByteArray("POST") << "" << QByteArray("[1,2]") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("POST malformed") << QByteArray("POST") << "" << QByteArray("{\"a\":") << QByteArray("{}")
                                    << QByteArray("{}");
    QTest::newRow("POST bad UTF-8") << QByteArray("POST") << "" << QByteArray("{\"a\":\"\xff\"}") << QByteArray("{}")
                                    << QByteArray("{}");
    QTest::newRow("POST empty") << QByteArray("POST") << "" << QByteArray() << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("PATCH has no body parameters") << QByteArray("PATCH") << "" << QByteArray(R"({"k":"v"})")
                                                  << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("POST above the limit") << QByteArray("POST") << ""
                                          << QByteArray("{\"k\":\"") + QByteArray(HttpServerService::kMaxBodyBytes, 'x')
                                                 + QByteArray("\"}")
                                          << QByteArray("{}") << QByteArray("{}");
}

void TestHttpServerService::echo()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expectedQuery);
    QFETCH(QByteArray, expectedBody);

    const HttpResult reply = request(verb, QStringLiteral("/api/echo") + query, body, "application/json");
    QCOMPARE(reply.status, 200);
    const QByteArray expected = R"({"success":true,"method":")" + verb + R"(","queryParams":)" + expectedQuery
                                + R"(,"bodyParams":)" + expectedBody
                                + R"(,"message":"Echo endpoint - returns all parameters"})";
    QCOMPARE(reply.body, expected);
}

void TestHttpServerService::unencodableQueryGives500()
{
    const HttpResult reply = request("GET", "/api/echo?a=%FF");
    QCOMPARE(reply.status, 500);
    QVERIFY(reply.body.isEmpty());
    // The server keeps answering.
    QCOMPARE(request("GET", "/health").status, 200);
}

namespace {

// The kernel's listening sockets in this network namespace on 127.0.0.1:`port`, as it lists
// them in /proc/net/tcp (local address in hexadecimal, state 0A for listening).
int loopbackListenersOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int listeners = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            ++listeners;
    }
    return listeners;
}

} // namespace

// Each thread listens on a socket of its own, so the kernel spreads connections over the
// threads as they arrive. With one socket shared by the threads, whichever thread wakes first
// takes as many as wait, and a burst of connections (a client opening its pool) lands mostly
// or wholly on one thread, which then serves every request they send.
void TestHttpServerService::connectionsSpreadOverThreads()
{
    QCOMPARE(loopbackListenersOn(m_service->port()), HttpServerService::kThreads);

    constexpr int kConnections = 32;
    std::vector<int> sockets;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_service->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        sockets.push_back(fd);
    }
    // A reply on each means each was taken by a thread and counted.
    const QByteArray get = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const int fd : sockets) {
        QCOMPARE(::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL), ssize_t(get.size()));
        char head[16];
        QVERIFY(::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head));
        QVERIFY(QByteArray(head, sizeof head).startsWith("HTTP/1.1 200"));
    }
    for (const int fd : sockets)
        ::close(fd);

    const QList<qint64> taken = m_service->connectionsPerThread();
    const QByteArray counts = QByteArray::number(taken.value(0)) + " and " + QByteArray::number(taken.value(1));
    QCOMPARE(taken.size(), HttpServerService::kThreads);
    QCOMPARE(std::accumulate(taken.cbegin(), taken.cend(), qint64(0)), qint64(kConnections));
    // Spread by the kernel's hash of each connection's addresses, both threads take some but
    // once in two thousand million bursts.
    for (const qint64 count : taken)
        QVERIFY2(count > 0, counts.constData());
    m_service->stopServer();
    QVERIFY(m_service->connectionsPerThread().isEmpty());
}

QTEST_GUILESS_MAIN(TestHttpServerService)
#include "tst_http_server_service.moc"
