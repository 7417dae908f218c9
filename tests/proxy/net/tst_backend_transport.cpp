// The account backend reached through the application's header-cleaning client, as the
// application wires it at start-up.
#include "core/account/auth_service.h"
#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_proxy_servers.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "proxy/net/sanitized_http_client.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("Secr3t-Pa55word");
const QString kPhrase = QStringLiteral("test-pass-phrase-0123456789");

// The stored form of an anonymous key: its UTF-8 bytes combined with the pass phrase, in Base64.
QString storedKeyText(const QString &key)
{
    QByteArray bytes = key.toUtf8();
    const QByteArray phrase = kPhrase.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes.at(i) ^ phrase.at(i % phrase.size()));
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class TestBackendTransport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void signInThroughSocksWithCleanedHeaders();
    void directWithoutProxySettings();
    void wholeExchangeLimit();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
};

void TestBackendTransport::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_backend->addUser(kEmail, kPassword);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), m_backend->baseUrl());

    AuthService &auth = AuthService::instance();
    auth.resetForTesting();
    auth.setSessionFilePathForTesting(m_dir->path() + QStringLiteral("/session.json"));
    auth.setTimeoutsForTesting(5s, 5s, 5s);
    auth.setDeviceIdSourceForTesting([] { return QStringLiteral("DEV-1234"); });
    // What main() installs.
    auth.setNetworkFactory(&SanitizedHttpClient::backendTransport);
    EventLoggingService::instance().resetForTesting();
    EventLoggingService::instance().setTimingForTesting(60s, 2s);
    CommonUtil::setMachineIdPaths({m_dir->path() + QStringLiteral("/no-machine-id")});
    DeviceService::setPublicIpLookup([](QString, int) -> QCoro::Task<QString> { co_return QStringLiteral("203.0.113.9"); });
}

void TestBackendTransport::cleanup()
{
    AuthService::instance().resetForTesting();
    EventLoggingService::instance().resetForTesting();
    DeviceService::setPublicIpLookup({});
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    m_backend.reset();
    m_dir.reset();
    m_settings.reset();
}

// The anonymous key holds characters a wire header cannot carry: the backend accepts only the
// cleaned value, so the sign-in succeeds only when every request was cleaned, and every
// request goes through the SOCKS5 proxy of the settings.
void TestBackendTransport::signInThroughSocksWithCleanedHeaders()
{
    FakeSocks5Proxy socks;
    QVERIFY(socks.listen());
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), socks.host());
    AppSetting::setUserIntConfig(QStringLiteral("auth_proxy_port"), socks.port());
    AppSetting::setUserStringConfig(QStringLiteral("auth_anon_key_phrase"), kPhrase);
    AppSetting::setUserStringConfig(QStringLiteral("auth_anon_key_data"), storedKeyText(QStringLiteral("anon 密钥 key")));
    m_backend->setAnonKey(QStringLiteral("anon key"));

    AuthService &auth = AuthService::instance();
    testing::await(auth.initialize());
    QVERIFY(auth.isInitialized());
    testing::await(auth.signInWithPassword(kEmail, kPassword));
    QVERIFY(auth.isAuthenticated());

    QVERIFY(!m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("password")).isEmpty());
    const QList<FakeBackend::RpcCall> calls = m_backend->rpcCalls();
    QVERIFY(!calls.isEmpty());
    for (const FakeBackend::RpcCall &call : calls)
        QCOMPARE(call.header("apikey"), QByteArrayLiteral("anon key"));
    const QString backendHost = QUrl(m_backend->baseUrl()).host();
    QVERIFY(!socks.targets().isEmpty());
    for (const QString &host : socks.targetHosts())
        QCOMPARE(host, backendHost);
    QVERIFY(socks.refused().isEmpty());
}

void TestBackendTransport::directWithoutProxySettings()
{
    FakeSocks5Proxy socks;
    QVERIFY(socks.listen());
    // Four characters are too few to name a proxy host.
    AppSetting::setUserStringConfig(QStringLiteral("auth_proxy_host"), QStringLiteral("1.23"));
    AppSetting::setUserIntConfig(QStringLiteral("auth_proxy_port"), socks.port());
    m_backend->setAnonKey(AuthService::instance()._decryptAnonKey());
    testing::await(AuthService::instance().initialize());
    QVERIFY(testing::await(AuthService::instance().checkUserIsRegistered(kEmail)));
    QVERIFY(socks.targets().isEmpty());
}

// The backend's time limits cover the whole exchange, however slowly the answer trickles.
void TestBackendTransport::wholeExchangeLimit()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpResponse slow = FakeHttpResponse::json("{}");
    slow.noAnswer = true;
    server.route("POST", QStringLiteral("/rest/v1/rpc/slow"), slow);
    const BackendTransport transport = SanitizedHttpClient::backendTransport(std::nullopt, std::nullopt);
    BackendRequest request;
    request.method = "POST";
    request.url = server.url(QStringLiteral("/rest/v1/rpc/slow"));
    request.headers = {{QStringLiteral("X-Device"), QStringLiteral("Mac 中文 14")}};
    request.body = "{}";
    request.timeout = 300ms;
    const HttpResult result = testing::await(transport(request));
    QVERIFY(result.timedOut);
    QVERIFY(!result.hasReply());
    QTRY_COMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().header("x-device"), QByteArrayLiteral("Mac 14"));
}

QTEST_GUILESS_MAIN(TestBackendTransport)
#include "tst_backend_transport.moc"
