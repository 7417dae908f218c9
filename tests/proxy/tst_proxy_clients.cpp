#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_proxy_servers.h"
#include "fakes/test_support.h"
#include "proxy/config/core_listen_settings.h"
#include "proxy/net/proxy_client_adapter.h"
#include "proxy/net/sanitized_http_client.h"
#include "proxy/net/tavoro_proxy_aware_adapter.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;

namespace {

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Receives every piece of a streamed body separately.
QCoro::Task<QList<QByteArray>> collectPieces(StreamedResponse &response)
{
    QList<QByteArray> pieces;
    while (auto piece = co_await response.nextChunk())
        pieces.append(*piece);
    co_return pieces;
}

// The failure text of a send that must fail ("" when it answered). Caught inside a coroutine:
// an exception must not escape to the event loop that waitFor runs.
QCoro::Task<QString> failureOf(QCoro::Task<StreamedResponse> task)
{
    try {
        co_await std::move(task);
    } catch (const HttpClientException &e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

class TestProxyClients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void headerCleaning_data();
    void headerCleaning();
    void sanitizedClientSendsCleanedHeadersThroughSocks();
    void sanitizedClientProxyHost_data();
    void sanitizedClientProxyHost();

    void socksAdapterNeedsAnAddress_data();
    void socksAdapterNeedsAnAddress();

    void requestPreparation_data();
    void requestPreparation();
    void adapterStreamsThroughTheLocalHttpPort();
    void adapterReadsThePortForEachRequest();
    void stalledStreamEndsAtTheIdleLimit();
    void adapterGetDecodesUtf8_data();
    void adapterGetDecodesUtf8();
    void adapterFailsWhileThePortIsClosed();
    void directiveParsing_data();
    void directiveParsing();
    void directiveTakesTheListenSettingsHost();
    void directiveHostFromItsSource_data();
    void directiveHostFromItsSource();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestProxyClients::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
}

void TestProxyClients::cleanup()
{
    m_settings.reset();
}

void TestProxyClients::headerCleaning_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks around wide text fold") << QStringLiteral("Mac 中文 14") << true << QStringLiteral("Mac 14");
    QTest::newRow("only wide text drops the header") << QStringLiteral("中文") << false << QString();
    QTest::newRow("ascii with a tab stays") << QStringLiteral("a\tb") << true << QStringLiteral("a\tb");
    QTest::newRow("five wide characters fold twice")
        << QStringLiteral("a五个中文字b") << true << QStringLiteral("a  b");
    QTest::newRow("controls go too once the value is wide")
        << QStringLiteral("x\ty é") << true << QStringLiteral("x y");
    QTest::newRow("trailing wide character is trimmed") << QStringLiteral("café") << true << QStringLiteral("caf");
}

void TestProxyClients::headerCleaning()
{
    QFETCH(QString, value);
    QFETCH(bool, kept);
    QFETCH(QString, expected);
    const std::optional<QString> cleaned = SanitizedHttpClient::cleanHeaderValue(value);
    QCOMPARE(cleaned.has_value(), kept);
    if (kept)
        QCOMPARE(*cleaned, expected);
}

void TestProxyClients::sanitizedClientSendsCleanedHeadersThroughSocks()
{
    FakeHttpServer backend;
    QVERIFY(backend.listen());
    backend.route("POST", QStringLiteral("/rest/v1/rpc/check"), FakeHttpResponse::json(R"({"ok":true})"));
    FakeSocks5Proxy socks;
    socks.mapHost(QStringLiteral("backend.test"));
    QVERIFY(socks.listen());

    SanitizedHttpClient client(QStringLiteral("127.0.0.1"), socks.port());
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://backend.test:%1/rest/v1/rpc/check").arg(backend.port()));
    request.headers = {{QStringLiteral("X-Device"), QStringLiteral("Mac 中文 14")},
                       {QStringLiteral("X-Name"), QStringLiteral("中文")},
                       {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    request.body = R"({"a":1})";
    StreamedResponse response = QCoro::waitFor(client.send(request));
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(QCoro::waitFor(response.readAll()), QByteArray(R"({"ok":true})"));
    QCOMPARE(response.contentLength, std::optional<qint64>(11));
    QCOMPARE(response.reasonPhrase, QStringLiteral("OK"));

    QCOMPARE(backend.requests().size(), 1);
    const FakeHttpRequest &seen = backend.requests().first();
    QCOMPARE(seen.header("x-device"), QByteArray("Mac 14"));
    QVERIFY(!seen.headers.contains("x-name"));
    QCOMPARE(seen.body, QByteArray(R"({"a":1})"));
    // The name went to the proxy unresolved.
    QCOMPARE(socks.targetHosts(), QStringList{QStringLiteral("backend.test")});
}

void TestProxyClients::sanitizedClientProxyHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("address") << "127.0.0.1" << 1088 << false << true;
    QTest::newRow("ipv6 address") << "::1" << 1088 << false << true;
    QTest::newRow("name") << "localhost" << 1088 << true << false;
    QTest::newRow("short form is not an address") << "127.1" << 1088 << true << false;
    QTest::newRow("empty host means direct") << "" << 1088 << false << false;
}

void TestProxyClients::sanitizedClientProxyHost()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, throws);
    QFETCH(bool, proxied);
    try {
        SanitizedHttpClient client(host, port);
        QVERIFY(!throws);
        QCOMPARE(client.proxyHost().has_value(), proxied);
    } catch (const std::invalid_argument &) {
        QVERIFY(throws);
    }
}

void TestProxyClients::socksAdapterNeedsAnAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("works");
    QTest::newRow("localhost fails") << "localhost" << false;
    QTest::newRow("127.0.0.1 connects") << "127.0.0.1" << true;
}

void TestProxyClients::socksAdapterNeedsAnAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, works);
    FakeHttpServer web;
    QVERIFY(web.listen());
    web.route("GET", QStringLiteral("/plain"), FakeHttpResponse::text("hi"));
    FakeSocks5Proxy socks;
    socks.mapHost(QStringLiteral("web.test"));
    QVERIFY(socks.listen());

    TavoroProxyAwareAdapter adapter(host, socks.port());
    const QUrl url(QStringLiteral("http://web.test:%1/plain").arg(web.port()));
    const HttpResult result = QCoro::waitFor(adapter.fetch(QNetworkRequest(url)));
    QCOMPARE(result.status == 200, works);
    QCOMPARE(socks.targets().size(), works ? 1 : 0);
    QCOMPARE(web.requests().size(), works ? 1 : 0);
    if (works) {
        QCOMPARE(result.body, QByteArray("hi"));
        QCOMPARE(socks.targets().first().host, QStringLiteral("web.test"));
    } else {
        QVERIFY(!result.errorString.isEmpty());
    }
}

void TestProxyClients::requestPreparation_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("accept");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedBody");
    QTest::addColumn<QString>("expectedContentType");
    const QByteArray spaced = R"({"model":"m","stream": true})";
    QTest::newRow("openai event stream is made compact")
        << "https://api.openai.com/v1/chat/completions" << "text/event-stream" << "application/json" << spaced
        << QByteArray(R"({"model":"m","stream":true})") << "application/json; charset=utf-8";
    QTest::newRow("openai stream member added")
        << "https://api.openai.com/v1/chat/completions" << "text/event-stream" << "Application/JSON"
        << QByteArray(R"({"model":"m"})") << QByteArray(R"({"model":"m","stream":true})")
        << "application/json; charset=utf-8";
    QTest::newRow("other host unchanged") << "https://api.other.test/v1/chat" << "text/event-stream"
                                          << "application/json" << spaced << spaced
                                          << "application/json; charset=utf-8";
    QTest::newRow("openai without event stream unchanged")
        << "https://api.openai.com/v1/chat/completions" << "" << "application/json" << spaced << spaced
        << "application/json; charset=utf-8";
    QTest::newRow("undecodable body kept") << "https://api.openai.com/v1/x" << "text/event-stream"
                                           << "text/plain" << QByteArray("{not json") << QByteArray("{not json")
                                           << "text/plain";
}

void TestProxyClients::requestPreparation()
{
    QFETCH(QString, url);
    QFETCH(QString, accept);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expectedBody);
    QFETCH(QString, expectedContentType);
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    if (!accept.isEmpty())
        request.setHeader(QStringLiteral("Accept"), accept);
    request.setHeader(QStringLiteral("Content-Type"), contentType);
    request.body = body;
    const HttpClientRequest wire = ProxyClientAdapter::prepare(request);
    QCOMPARE(wire.body, expectedBody);
    QCOMPARE(wire.header(QStringLiteral("content-type")), expectedContentType);
}

void TestProxyClients::adapterStreamsThroughTheLocalHttpPort()
{
    FakeHttpServer provider;
    QVERIFY(provider.listen());
    FakeHttpResponse stream;
    stream.contentType = "text/event-stream";
    stream.chunks = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
    stream.chunkIntervalMs = 80;
    provider.route("POST", QStringLiteral("/v1/chat/completions"), stream);
    FakeHttpProxy proxy;
    proxy.mapHost(QStringLiteral("api.openai.com")); // leads to the loopback provider
    QVERIFY(proxy.listen());
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), QStringLiteral("127.0.0.1"));
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), proxy.port());

    ProxyClientAdapter adapter;
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://api.openai.com:%1/v1/chat/completions").arg(provider.port()));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.body = R"({"model":"m","stream": true})";
    StreamedResponse response = QCoro::waitFor(adapter.send(request));
    QCOMPARE(response.statusCode, 200);
    const QList<QByteArray> pieces = QCoro::waitFor(collectPieces(response));

    // The first piece was handed over before the rest of the body existed.
    QVERIFY2(pieces.size() >= 2, QByteArray::number(pieces.size()));
    QCOMPARE(pieces.first(), QByteArray("data: one\n\n"));
    QCOMPARE(pieces.join(), QByteArray("data: one\n\ndata: two\n\ndata: three\n\n"));
    QVERIFY(!response.failed());

    QCOMPARE(proxy.targets().size(), 1);
    QCOMPARE(proxy.targets().first().protocol, RelayProxyServer::Protocol::HttpForward);
    QCOMPARE(proxy.targets().first().host, QStringLiteral("api.openai.com"));
    const FakeHttpRequest &seen = provider.requests().first();
    QCOMPARE(seen.body, QByteArray(R"({"model":"m","stream":true})"));
    QCOMPARE(seen.header("content-type"), QByteArray("application/json; charset=utf-8"));
}

void TestProxyClients::stalledStreamEndsAtTheIdleLimit()
{
    FakeHttpServer provider;
    QVERIFY(provider.listen());
    FakeHttpResponse stream;
    stream.contentType = "text/event-stream";
    stream.chunks = {"data: one\n\n", "data: late\n\n"};
    stream.chunkIntervalMs = 5000; // far beyond the idle limit below
    provider.route("GET", QStringLiteral("/events"), stream);
    FakeHttpProxy proxy;
    QVERIFY(proxy.listen());
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), proxy.port());

    ProxyClientAdapter adapter;
    adapter.client().setIdleTimeout(std::chrono::milliseconds(200));
    HttpClientRequest request;
    request.url = provider.url(QStringLiteral("/events"));
    StreamedResponse response = QCoro::waitFor(adapter.send(request));
    const QList<QByteArray> pieces = QCoro::waitFor(collectPieces(response));
    QCOMPARE(pieces.join(), QByteArray("data: one\n\n"));
    QVERIFY(response.failed());
    QCOMPARE(response.errorString(), QStringLiteral("timed out"));
}

void TestProxyClients::adapterReadsThePortForEachRequest()
{
    FakeHttpServer web;
    QVERIFY(web.listen());
    web.route("GET", QStringLiteral("/x"), FakeHttpResponse::text("x"));
    FakeHttpProxy first;
    FakeHttpProxy second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());

    ProxyClientAdapter adapter;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(web.port()));
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), first.port());
    QCOMPARE(QCoro::waitFor(adapter.get(url)).statusCode, 200);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), second.port());
    QCOMPARE(QCoro::waitFor(adapter.get(url)).statusCode, 200);
    QCOMPARE(first.targets().size(), 1);
    QCOMPARE(second.targets().size(), 1);

    // The same for a manager driven directly.
    QNetworkAccessManager manager;
    manager.setProxyFactory(new LocalHttpProxyFactory);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), first.port());
    QCOMPARE(QCoro::waitFor(fetch(manager, QNetworkRequest(url))).status, 200);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), second.port());
    QCOMPARE(QCoro::waitFor(fetch(manager, QNetworkRequest(url))).status, 200);
    QCOMPARE(first.targets().size(), 2);
    QCOMPARE(second.targets().size(), 2);
}

void TestProxyClients::adapterGetDecodesUtf8_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("utf-8") << QByteArray("grüße") << 200 << QStringLiteral("grüße");
    QTest::newRow("invalid byte") << QByteArray("ab\xff" "cd") << 500 << QString();
    QTest::newRow("cut sequence at the end") << QByteArray("ab\xc3") << 500 << QString();
}

void TestProxyClients::adapterGetDecodesUtf8()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);
    FakeHttpServer web;
    QVERIFY(web.listen());
    web.route("GET", QStringLiteral("/t"), FakeHttpResponse::text(body));
    FakeHttpProxy proxy;
    QVERIFY(proxy.listen());
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), proxy.port());

    ProxyClientAdapter adapter;
    const HttpClientResponse r =
        QCoro::waitFor(adapter.get(web.url(QStringLiteral("/t")), {{QStringLiteral("X-A"), QStringLiteral("1")}}));
    QCOMPARE(r.statusCode, status);
    QCOMPARE(web.requests().first().header("x-a"), QByteArray("1"));
    if (status == 200) {
        QCOMPARE(r.body, text);
    } else {
        QVERIFY(r.body.startsWith(QStringLiteral("Error processing response: ")));
        QCOMPARE(r.reasonPhrase, QStringLiteral("Error processing response"));
        QVERIFY(!r.headers.isEmpty());
    }
}

void TestProxyClients::adapterFailsWhileThePortIsClosed()
{
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), closedPort());
    ProxyClientAdapter adapter;
    adapter.client().setConnectionTimeout(std::chrono::milliseconds(2000));
    HttpClientRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:9/none"));
    QVERIFY(!QCoro::waitFor(failureOf(adapter.send(request))).isEmpty());
}

void TestProxyClients::directiveParsing_data()
{
    QTest::addColumn<QString>("directive");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("direct") << "DIRECT" << true << int(QNetworkProxy::NoProxy) << "" << 0;
    QTest::newRow("none is direct") << "" << true << int(QNetworkProxy::NoProxy) << "" << 0;
    QTest::newRow("proxy") << "PROXY 127.0.0.1:2022" << true << int(QNetworkProxy::HttpProxy) << "127.0.0.1" << 2022;
    QTest::newRow("ipv6 proxy") << "PROXY [::1]:2022" << true << int(QNetworkProxy::HttpProxy) << "::1" << 2022;
    QTest::newRow("no port") << "PROXY 127.0.0.1" << false << 0 << "" << 0;
    QTest::newRow("port out of range") << "PROXY 127.0.0.1:70000" << false << 0 << "" << 0;
    QTest::newRow("unknown kind") << "SOCKS 127.0.0.1:1" << false << 0 << "" << 0;
}

void TestProxyClients::directiveParsing()
{
    QFETCH(QString, directive);
    QFETCH(bool, valid);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto proxy = DelayedProxyHttpClient::parseDirective(directive);
    QCOMPARE(proxy.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(int(proxy->type()), type);
    if (type == QNetworkProxy::HttpProxy) {
        QCOMPARE(proxy->hostName(), host);
        QCOMPARE(int(proxy->port()), port);
    }
}

// The listen settings install themselves as the directive's host when the layer is loaded:
// a program that uses only the clients reaches the core where it really listens.
void TestProxyClients::directiveTakesTheListenSettingsHost()
{
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), QStringLiteral("192.168.7.2"));
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), true);
    AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), true);
    AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("user"));
    AppSetting::setUserEncStringConfig(QStringLiteral("sharePass"), QStringLiteral("pass"));
    QCOMPARE(ProxyClientAdapter::localProxyDirective(), QStringLiteral("PROXY 192.168.7.2:2022"));
    QCOMPARE(LocalHttpProxyFactory().queryProxy().first().hostName(), QStringLiteral("192.168.7.2"));
}

void TestProxyClients::directiveHostFromItsSource_data()
{
    QTest::addColumn<bool>("hasSource");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("directive");
    QTest::newRow("no source") << false << QString() << "PROXY 127.0.0.1:2022";
    QTest::newRow("IPv4") << true << "10.0.0.3" << "PROXY 10.0.0.3:2022";
    QTest::newRow("IPv6 gets brackets") << true << "::1" << "PROXY [::1]:2022";
    QTest::newRow("IPv6 in brackets") << true << "[::1]" << "PROXY [::1]:2022";
}

void TestProxyClients::directiveHostFromItsSource()
{
    QFETCH(bool, hasSource);
    QFETCH(QString, host);
    QFETCH(QString, directive);
    if (hasSource)
        ProxyClientAdapter::setLocalHostSource([host] { return host; });
    else
        ProxyClientAdapter::setLocalHostSource({});
    const QString answered = ProxyClientAdapter::localProxyDirective();
    ProxyClientAdapter::setLocalHostSource(&CoreListenSettings::currentLocalHost);
    QCOMPARE(answered, directive);
}

QTEST_GUILESS_MAIN(TestProxyClients)
#include "tst_proxy_clients.moc"
