#include "core/account/old_version_app_auth_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

class TestOldVersionAppAuthService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void operationsSendTheirFormFields();
    void answers_data();
    void answers();
    void unreachableServiceIsAnAnswer();
    void passwordNeverTravelsOverPlainHttp();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeLegacyAuthService> m_service;
};

void TestOldVersionAppAuthService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_service = std::make_unique<FakeLegacyAuthService>();
    QVERIFY(m_service->listen());
    AppSetting::setUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"), m_service->baseUrl());
    OldVersionAppAuthService::setTimeoutForTesting(3s);
}

void TestOldVersionAppAuthService::cleanup()
{
    OldVersionAppAuthService::setTimeoutForTesting(60s);
    m_service.reset();
    m_settings.reset();
}

void TestOldVersionAppAuthService::operationsSendTheirFormFields()
{
    OldVersionAppAuthService legacy;
    const QJsonObject reset = testing::await(legacy.resetPassword(QStringLiteral("old@example.com"),
                                                                  QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99")));
    QCOMPARE(reset.value(QLatin1String("ret")).toInt(), 1);
    QCOMPARE(reset.value(QLatin1String("userID")).toString(), QStringLiteral("10086"));
    QCOMPARE(legacy.baseUrl(), m_service->baseUrl());

    AppSetting::setUserStringConfig(QStringLiteral("old_version_app_vercode"), QStringLiteral("wxyz"));
    const QJsonObject check = testing::await(
        legacy.checkAndUpdateUser(QStringLiteral("tok-1"), QStringLiteral("old@example.com"), QStringLiteral("pa ss")));
    QCOMPARE(check.value(QLatin1String("type")).toInt(), 1);

    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).fieldNames(), QStringList({"mail", "newpassword", "vercode", "appType", "appVersion", "macID", "name"}));
    QCOMPARE(requests.at(0).field(QStringLiteral("mail")), QStringLiteral("old@example.com"));
    QCOMPARE(requests.at(0).field(QStringLiteral("newpassword")), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
    QCOMPARE(requests.at(0).field(QStringLiteral("vercode")), OldVersionAppAuthService::kDefaultVerificationCode);
    QCOMPARE(requests.at(0).field(QStringLiteral("appType")), QStringLiteral("1"));
    QCOMPARE(requests.at(0).field(QStringLiteral("appVersion")), QStringLiteral("1.5.9"));
    QCOMPARE(requests.at(0).field(QStringLiteral("macID")), CommonUtil::getDeviceId());
    QCOMPARE(requests.at(0).field(QStringLiteral("name")), QStringLiteral("forgotpwd"));
    QCOMPARE(requests.at(0).headers.value("accept"), QByteArray("application/json"));

    QCOMPARE(requests.at(1).fieldNames(), QStringList({"app_id", "email", "passwd", "saveToken", "token", "macID", "name"}));
    QCOMPARE(requests.at(1).field(QStringLiteral("app_id")), QStringLiteral("quillon"));
    QCOMPARE(requests.at(1).field(QStringLiteral("passwd")), QStringLiteral("pa ss"));
    QCOMPARE(requests.at(1).field(QStringLiteral("saveToken")), QStringLiteral("tok-1"));
    QCOMPARE(requests.at(1).field(QStringLiteral("token")), QStringLiteral("tok-1"));
    QCOMPARE(requests.at(1).field(QStringLiteral("name")), QStringLiteral("check_and_update_user"));

    testing::await(legacy.resetPassword(QStringLiteral("old@example.com"), QStringLiteral("h")));
    QCOMPARE(m_service->requests().last().field(QStringLiteral("vercode")), QStringLiteral("wxyz"));
}

void TestOldVersionAppAuthService::answers_data()
{
    QTest::addColumn<FakeHttpResponse>("reply");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("messageStart");

    QTest::newRow("object") << FakeHttpResponse::json(R"({"type":2})") << QJsonObject{{"type", 2}} << QString();
    QTest::newRow("quoted JSON as text") << FakeHttpResponse::text(R"("{\"type\":-1,\"msg\":\"x\"}")")
                                         << QJsonObject{{"type", -1}, {"msg", "x"}} << QString();
    QTest::newRow("JSON string of an object") << FakeHttpResponse::json(R"("{\"ret\":1}")") << QJsonObject{{"ret", 1}}
                                              << QString();
    QTest::newRow("object as plain text") << FakeHttpResponse::text(R"({"ret":0,"msg":"no"})")
                                          << QJsonObject{{"ret", 0}, {"msg", "no"}} << QString();
    QTest::newRow("status 201") << FakeHttpResponse::json(R"({"type":1})", 201) << QJsonObject() << "请求失败: ";
    QTest::newRow("status 500") << FakeHttpResponse::text("oops", 500) << QJsonObject() << "请求失败: ";
    QTest::newRow("array") << FakeHttpResponse::json("[1,2]") << QJsonObject() << "未知的响应类型: array";
    QTest::newRow("not JSON") << FakeHttpResponse::text("<html>maintenance</html>") << QJsonObject()
                              << "响应解析失败: ";
    QTest::newRow("quoted non-object") << FakeHttpResponse::text(R"("just text")") << QJsonObject() << "响应解析失败: ";
}

void TestOldVersionAppAuthService::answers()
{
    QFETCH(FakeHttpResponse, reply);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, messageStart);
    m_service->setHandler([reply](const FakeLegacyAuthService::Request &) { return reply; });
    OldVersionAppAuthService legacy;
    const QJsonObject answer = testing::await(legacy.checkAndUpdateUser(QStringLiteral("t"), QStringLiteral("e@x.org"),
                                                                        QStringLiteral("p")));
    if (messageStart.isEmpty()) {
        QCOMPARE(answer, expected);
        return;
    }
    QCOMPARE(answer.value(QLatin1String("code")).toInt(), 500);
    QVERIFY2(answer.value(QLatin1String("message")).toString().startsWith(messageStart),
             qPrintable(answer.value(QLatin1String("message")).toString()));
    QVERIFY(answer.contains(QLatin1String("data")));
}

void TestOldVersionAppAuthService::unreachableServiceIsAnAnswer()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    AppSetting::setUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(port));
    OldVersionAppAuthService legacy;
    QJsonObject answer = testing::await(legacy.resetPassword(QStringLiteral("a@b.c"), QStringLiteral("h")));
    QCOMPARE(answer.value(QLatin1String("code")).toInt(), 500);
    QVERIFY(answer.value(QLatin1String("message")).toString().startsWith(QStringLiteral("请求失败: ")));
    QVERIFY(answer.value(QLatin1String("data")).isNull());

    // A service that never answers runs into the time-out.
    OldVersionAppAuthService::setTimeoutForTesting(150ms);
    m_service->setHandler([](const FakeLegacyAuthService::Request &) {
        FakeHttpResponse r;
        r.noAnswer = true;
        return r;
    });
    AppSetting::setUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"), m_service->baseUrl());
    OldVersionAppAuthService slow;
    answer = testing::await(slow.resetPassword(QStringLiteral("a@b.c"), QStringLiteral("h")));
    QCOMPARE(answer.value(QLatin1String("code")).toInt(), 500);
    QVERIFY(answer.value(QLatin1String("message")).toString().startsWith(QStringLiteral("请求失败: ")));
}

// The migration posts the typed password: an http address of another machine never gets it,
// whatever the setting says. (The client's proxy is a loopback fake, which would see the
// request if it were sent.)
void TestOldVersionAppAuthService::passwordNeverTravelsOverPlainHttp()
{
    FakeHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(R"({"type":1})"); });
    const quint16 port = proxy.port();
    OldVersionAppAuthService::setNetworkFactory([port] {
        auto network = std::make_unique<QNetworkAccessManager>();
        network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
        return network;
    });
    AppSetting::setUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"),
                                    QStringLiteral("http://sdk.example.com"));
    OldVersionAppAuthService legacy;
    const QJsonObject answer = testing::await(
        legacy.checkAndUpdateUser(QStringLiteral("tok"), QStringLiteral("old@example.com"), QStringLiteral("pw-123456")));
    OldVersionAppAuthService::setNetworkFactory({});
    QCOMPARE(answer.value(QLatin1String("code")).toInt(), 500);
    QVERIFY(answer.value(QLatin1String("type")).isUndefined());
    QCOMPARE(proxy.requests().size(), 0);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestOldVersionAppAuthService test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_old_version_app_auth_service.moc"
