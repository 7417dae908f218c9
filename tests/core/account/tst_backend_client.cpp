#include "core/account/backend_client.h"
#include "fakes/fake_backend.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return testing::await(std::move(task));
}

template<typename T>
std::optional<BackendError> failureOf(QCoro::Task<T> task)
{
    return testing::awaitFailure<BackendError>(std::move(task));
}

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("Secr3t-Pa55word");

} // namespace

class TestBackendClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void signInStoresSessionAndNewClientRestoresIt();
    void expiredStoredSessionIsRefreshedOnce();
    void concurrentCallsShareOneRefresh();
    void everyWaiterOfAFailedRefreshGetsItsError();
    void refusedRefreshSignsOut();
    void refreshWithoutNetworkKeepsSession();
    void timerRefreshesBeforeExpiry();
    void authErrors_data();
    void authErrors();
    void rpcHeadersAndAnswers();
    void rpcFailures_data();
    void rpcFailures();
    void signUpAndRecoverSendRedirect();
    void updateUserKeepsStoredUser();
    void signOutEndsSessionEvenWhenBackendUnreachable();
    void oldClientRefreshDoesNotUndoAnotherClientsSignOut();
    void unreadableSessionFileStartsSignedOut();
    void secretsNeverLogged();
    void refreshCannotStorm();
    void failedRefreshesBackOff();

private:
    std::unique_ptr<BackendClient> makeClient(bool restore = true, std::function<qint64()> clock = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    QString m_sessionFile;
    QString m_userId;
};

void TestBackendClient::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_sessionFile = m_dir->path() + QStringLiteral("/session.json");
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());
    m_userId = m_backend->addUser(kEmail, kPassword);
}

void TestBackendClient::cleanup()
{
    m_backend.reset();
    m_dir.reset();
}

std::unique_ptr<BackendClient> TestBackendClient::makeClient(bool restore, std::function<qint64()> clock)
{
    BackendClientOptions o;
    o.baseUrl = m_backend->baseUrl();
    o.anonKey = m_backend->anonKey();
    o.sessionFilePath = m_sessionFile;
    o.restoreSession = restore;
    o.requestTimeout = 5s;
    o.clock = std::move(clock);
    return std::make_unique<BackendClient>(o);
}

void TestBackendClient::signInStoresSessionAndNewClientRestoresIt()
{
    auto first = makeClient();
    run(first->initialize());
    QVERIFY(!first->currentSession());

    const AuthResponse answer = run(first->signInWithPassword(kEmail, kPassword));
    QVERIFY(answer.session && answer.user);
    QCOMPARE(answer.user->id, m_userId);
    QCOMPARE(answer.user->email, kEmail);

    QFileInfo info(m_sessionFile);
    QVERIFY(info.exists());
    QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                   | QFileDevice::WriteOther | QFileDevice::ExeOwner),
             QFileDevice::Permissions());
    QVERIFY(info.permissions().testFlag(QFileDevice::ReadOwner));

    auto second = makeClient();
    run(second->initialize());
    QVERIFY(second->currentSession());
    QCOMPARE(second->currentUser()->id, m_userId);
    QCOMPARE(second->currentSession()->accessToken, answer.session->accessToken);
    QCOMPARE(m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), 0);

    // A client that does not restore starts signed out although the file is there.
    auto fresh = makeClient(false);
    run(fresh->initialize());
    QVERIFY(!fresh->currentSession());
}

void TestBackendClient::expiredStoredSessionIsRefreshedOnce()
{
    {
        auto first = makeClient();
        run(first->signInWithPassword(kEmail, kPassword));
    }
    const QString oldRefresh = QJsonDocument::fromJson([&] {
                                   QFile f(m_sessionFile);
                                   f.open(QIODevice::ReadOnly);
                                   return f.readAll();
                               }())
                                   .object()
                                   .value(QLatin1String("refresh_token"))
                                   .toString();
    m_backend->expireAccessTokens();

    // Two hours later the stored access token has expired.
    auto later = makeClient(true, [] { return QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000; });
    run(later->initialize());
    // The user is known at once; a call made now waits for the refresh and uses its token.
    QCOMPARE(later->currentUser()->id, m_userId);
    run(later->rpc(QStringLiteral("check_email_exists"), nlohmann::ordered_json::object()));
    QCOMPARE(m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), 1);
    QVERIFY(later->currentSession());
    QVERIFY(later->currentSession()->refreshToken != oldRefresh);
    QCOMPARE(m_backend->rpcCalls(QStringLiteral("check_email_exists")).at(0).header("authorization"),
             "Bearer " + later->currentSession()->accessToken.toUtf8());
    QVERIFY(!m_backend->isRefreshTokenValid(oldRefresh));
    QVERIFY(m_backend->isAccessTokenValid(later->currentSession()->accessToken));

    // The new session is what the file holds now.
    QFile f(m_sessionFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("refresh_token")).toString(),
             later->currentSession()->refreshToken);
}

void TestBackendClient::concurrentCallsShareOneRefresh()
{
    qint64 offset = 0;
    auto client = makeClient(true, [&offset] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    run(client->signInWithPassword(kEmail, kPassword));
    m_backend->expireAccessTokens();
    offset = 2 * 3600 * 1000;

    auto a = client->rpc(QStringLiteral("check_email_exists"), nlohmann::ordered_json{{"p_email", "a@b.c"}});
    auto b = client->rpc(QStringLiteral("check_email_exists"), nlohmann::ordered_json{{"p_email", "d@e.f"}});
    QCOMPARE(run(std::move(a)).toObject().value(QLatin1String("exists")).toBool(), false);
    QCOMPARE(run(std::move(b)).toObject().value(QLatin1String("exists")).toBool(), false);

    QCOMPARE(m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), 1);
    const auto calls = m_backend->rpcCalls(QStringLiteral("check_email_exists"));
    QCOMPARE(calls.size(), 2);
    for (const auto &call : calls)
        QCOMPARE(call.header("authorization"), "Bearer " + client->currentSession()->accessToken.toUtf8());
}

void TestBackendClient::everyWaiterOfAFailedRefreshGetsItsError()
{
    auto client = makeClient();
    run(client->signInWithPassword(kEmail, kPassword));
    m_backend->setAuthOverride(FakeHttpResponse::text("<html>bad gateway</html>", 502));

    // The later callers wait for the first one's exchange and share its outcome.
    auto a = client->refreshSession();
    auto b = client->refreshSession();
    auto c = client->refreshSession();
    const auto first = failureOf(std::move(a));
    const auto second = failureOf(std::move(b));
    const auto third = failureOf(std::move(c));
    QVERIFY(first && second && third);
    QVERIFY(!first->message().isEmpty());
    QCOMPARE(second->message(), first->message());
    QCOMPARE(third->message(), first->message());
    QCOMPARE(m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), 1);
}

void TestBackendClient::refusedRefreshSignsOut()
{
    {
        auto first = makeClient();
        run(first->signInWithPassword(kEmail, kPassword));
    }
    // The backend forgot the session (e.g. it was revoked elsewhere).
    m_backend.reset();
    m_backend = std::make_unique<FakeBackend>();
    QVERIFY(m_backend->listen());

    auto later = makeClient(true, [] { return QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000; });
    QSignalSpy events(later.get(), &BackendClient::authStateChanged);
    run(later->initialize());
    QTRY_VERIFY(!later->currentSession());
    QVERIFY(!QFile::exists(m_sessionFile));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::SignedIn);
    QCOMPARE(events.at(1).at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::SignedOut);

    QVERIFY(failureOf(later->refreshSession()).has_value());
}

void TestBackendClient::refreshWithoutNetworkKeepsSession()
{
    {
        auto first = makeClient();
        run(first->signInWithPassword(kEmail, kPassword));
    }
    const auto later = [] { return QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000; };

    // A server error of the backend is no refusal of the token.
    m_backend->setAuthOverride(FakeHttpResponse::text("<html>bad gateway</html>", 502));
    auto gateway = makeClient(true, later);
    QSignalSpy gatewayDone(gateway.get(), &BackendClient::refreshFinished);
    run(gateway->initialize());
    QTRY_COMPARE(gatewayDone.size(), 1);
    QVERIFY(gateway->currentSession());
    QVERIFY(QFile::exists(m_sessionFile));

    // Nor is a backend nobody answers at.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    BackendClientOptions o;
    o.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    o.anonKey = m_backend->anonKey();
    o.sessionFilePath = m_sessionFile;
    o.requestTimeout = 2s;
    o.clock = later;
    BackendClient offline(o);
    QSignalSpy offlineDone(&offline, &BackendClient::refreshFinished);
    run(offline.initialize());
    QTRY_COMPARE(offlineDone.size(), 1);
    QVERIFY(offline.currentSession());
    QCOMPARE(offline.currentUser()->id, m_userId);
    QVERIFY(QFile::exists(m_sessionFile));
    const auto failure = failureOf(offline.refreshSession());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), BackendError::Kind::Network);
    QVERIFY(offline.currentSession());
}

void TestBackendClient::timerRefreshesBeforeExpiry()
{
    m_backend->setAccessTokenLifetime(60);
    BackendClientOptions o;
    o.baseUrl = m_backend->baseUrl();
    o.anonKey = m_backend->anonKey();
    o.refreshMargin = 59900ms; // due 100 ms after sign-in
    o.minRefreshInterval = 50ms;
    BackendClient client(o);
    run(client.signInWithPassword(kEmail, kPassword));
    const QString first = client.currentSession()->accessToken;
    QSignalSpy spy(&client, &BackendClient::authStateChanged);
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(),
                              1, 3000);
    QTRY_VERIFY(client.currentSession()->accessToken != first);
    QVERIFY(spy.size() >= 1);
    QCOMPARE(spy.at(0).at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::TokenRefreshed);
}

void TestBackendClient::authErrors_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<std::optional<FakeHttpResponse>>("override");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");

    const int auth = int(BackendError::Kind::Auth);
    QTest::newRow("wrong password") << "signin" << kEmail << "wrong-password" << std::optional<FakeHttpResponse>()
                                    << auth << "Invalid login credentials" << "invalid_credentials";
    QTest::newRow("unknown user") << "signin" << "nobody@example.com" << kPassword << std::optional<FakeHttpResponse>()
                                  << auth << "Invalid login credentials" << "invalid_credentials";
    QTest::newRow("taken e-mail") << "signup" << kEmail << kPassword << std::optional<FakeHttpResponse>() << auth
                                  << "User already registered" << "user_already_exists";
    QTest::newRow("weak password") << "signup" << "new@example.com" << "123" << std::optional<FakeHttpResponse>()
                                   << auth << "Password should be at least 6 characters." << "weak_password";
    QTest::newRow("older error shape")
        << "signin" << kEmail << kPassword
        << std::optional<FakeHttpResponse>(FakeHttpResponse::json(
               R"({"error":"invalid_grant","error_description":"Email not confirmed"})", 400))
        << auth << "Email not confirmed" << "invalid_grant";
    QTest::newRow("gateway text") << "signin" << kEmail << kPassword
                                  << std::optional<FakeHttpResponse>(FakeHttpResponse::text("upstream down", 502))
                                  << auth << "upstream down" << "";
    QTest::newRow("not json") << "signin" << kEmail << kPassword
                              << std::optional<FakeHttpResponse>(FakeHttpResponse::text("ok"))
                              << int(BackendError::Kind::Reply) << "The backend's answer is not a JSON object" << "";
    QTest::newRow("session without user")
        << "signin" << kEmail << kPassword
        << std::optional<FakeHttpResponse>(FakeHttpResponse::json(R"({"access_token":"a","refresh_token":"b"})"))
        << int(BackendError::Kind::Reply) << "The backend's session answer is incomplete" << "";
}

void TestBackendClient::authErrors()
{
    QFETCH(QString, operation);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(std::optional<FakeHttpResponse>, override);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, code);

    m_backend->setAuthOverride(override);
    auto client = makeClient();
    const std::optional<BackendError> failure =
        operation == QLatin1String("signin")
            ? failureOf(client->signInWithPassword(email, password))
            : failureOf(client->signUp(email, password, QStringLiteral("https://confirm.example/confirm/")));
    QVERIFY(failure);
    QCOMPARE(int(failure->kind()), kind);
    QCOMPARE(failure->message(), message);
    QCOMPARE(QString::fromUtf8(failure->what()), message);
    QCOMPARE(failure->code(), code);
    QVERIFY(!client->currentSession());
    QVERIFY(!QFile::exists(m_sessionFile));
}

void TestBackendClient::rpcHeadersAndAnswers()
{
    auto client = makeClient();
    m_backend->setRpcHandler(QStringLiteral("scalar"), [](const FakeBackend::RpcCall &) {
        return FakeHttpResponse::json("true");
    });

    // Nobody signed in: the anonymous key is the bearer.
    QCOMPARE(run(client->rpc(QStringLiteral("scalar"), nlohmann::ordered_json::object())), QJsonValue(true));
    auto calls = m_backend->rpcCalls(QStringLiteral("scalar"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).header("apikey"), m_backend->anonKey().toUtf8());
    QCOMPARE(calls.at(0).header("authorization"), "Bearer " + m_backend->anonKey().toUtf8());
    QCOMPARE(calls.at(0).header("content-type"), QByteArray("application/json"));

    // Signed in: the session's access token; the argument order is kept on the wire.
    run(client->signInWithPassword(kEmail, kPassword));
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["p_user_email"] = kEmail.toStdString();
    args["a_second"] = 2;
    const QJsonValue answer = run(client->rpc(QStringLiteral("check_user_status"), args));
    QCOMPARE(answer.toObject().value(QLatin1String("is_active")), QJsonValue(true));
    calls = m_backend->rpcCalls(QStringLiteral("check_user_status"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).header("apikey"), m_backend->anonKey().toUtf8());
    QCOMPARE(calls.at(0).header("authorization"), "Bearer " + client->currentSession()->accessToken.toUtf8());
    QCOMPARE(calls.at(0).rawBody, QByteArray(R"({"p_user_email":"ada@example.com","a_second":2})"));

    // A procedure without result answers null.
    QCOMPARE(run(client->rpc(QStringLiteral("log_user_events"), nlohmann::ordered_json::object())),
             QJsonValue(QJsonValue::Null));
}

void TestBackendClient::rpcFailures_data()
{
    QTest::addColumn<FakeHttpResponse>("reply");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");

    QTest::newRow("rest error") << FakeBackend::restError(400, QStringLiteral("P0001"), QStringLiteral("boom"))
                                << int(BackendError::Kind::Rpc) << "boom" << 400;
    QTest::newRow("bare 500") << FakeHttpResponse::text("", 500) << int(BackendError::Kind::Rpc)
                              << "The backend answered status 500" << 500;
    QTest::newRow("garbage 200") << FakeHttpResponse::text("{oops") << int(BackendError::Kind::Reply)
                                 << "The answer of probe is not JSON" << 200;
    FakeHttpResponse silent;
    silent.noAnswer = true;
    QTest::newRow("no answer") << silent << int(BackendError::Kind::Timeout)
                               << "The backend did not answer within 150 ms" << 0;
}

void TestBackendClient::rpcFailures()
{
    QFETCH(FakeHttpResponse, reply);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(int, status);
    m_backend->setRpcHandler(QStringLiteral("probe"), [reply](const FakeBackend::RpcCall &) { return reply; });
    auto client = makeClient();
    // A short limit for the server that never answers; the others answer, however late a
    // busy machine lets them.
    const std::chrono::milliseconds limit = reply.noAnswer ? 150ms : 60000ms;
    const auto failure = failureOf(client->rpc(QStringLiteral("probe"), nlohmann::ordered_json::object(), limit));
    QVERIFY(failure);
    QCOMPARE(int(failure->kind()), kind);
    QCOMPARE(failure->message(), message);
    QCOMPARE(failure->status(), status);
}

void TestBackendClient::signUpAndRecoverSendRedirect()
{
    auto client = makeClient();
    const AuthResponse answer = run(client->signUp(QStringLiteral("new@example.com"), QStringLiteral("longenough"),
                                                   QStringLiteral("https://confirm.example/confirm/")));
    QVERIFY(!answer.session);
    QVERIFY(answer.user);
    QCOMPARE(answer.user->email, QStringLiteral("new@example.com"));
    QVERIFY(!client->currentSession());
    auto calls = m_backend->authCalls(QStringLiteral("/signup"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).query, QStringLiteral("redirect_to=https://confirm.example/confirm/"));

    m_backend->setAutoConfirm(true);
    const AuthResponse confirmed = run(client->signUp(QStringLiteral("quick@example.com"), QStringLiteral("longenough"), {}));
    QVERIFY(confirmed.session);
    QCOMPARE(client->currentUser()->email, QStringLiteral("quick@example.com"));

    run(client->resetPasswordForEmail(kEmail, QStringLiteral("https://confirm.example")));
    calls = m_backend->authCalls(QStringLiteral("/recover"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).body.value(QLatin1String("email")).toString(), kEmail);
    QCOMPARE(calls.at(0).query, QStringLiteral("redirect_to=https://confirm.example"));
    const auto bad = failureOf(client->resetPasswordForEmail(QStringLiteral("not-an-address"), {}));
    QVERIFY(bad);
    QCOMPARE(bad->kind(), BackendError::Kind::Auth);
}

void TestBackendClient::updateUserKeepsStoredUser()
{
    auto client = makeClient();
    QVERIFY(failureOf(client->updateUser(QStringLiteral("x@example.com"), {})).has_value());

    run(client->signInWithPassword(kEmail, kPassword));
    const BackendUser user = run(client->updateUser(QStringLiteral("ada2@example.com"), {}));
    QCOMPARE(user.email, QStringLiteral("ada2@example.com"));
    QCOMPARE(client->currentUser()->email, QStringLiteral("ada2@example.com"));
    auto restored = makeClient();
    run(restored->initialize());
    QCOMPARE(restored->currentUser()->email, QStringLiteral("ada2@example.com"));

    run(client->updateUser({}, QStringLiteral("an0ther-pass")));
    QCOMPARE(m_backend->user(QStringLiteral("ada2@example.com"))->password, QStringLiteral("an0ther-pass"));
    const auto same = failureOf(client->updateUser({}, QStringLiteral("an0ther-pass")));
    QVERIFY(same);
    QCOMPARE(same->code(), QStringLiteral("same_password"));
}

void TestBackendClient::signOutEndsSessionEvenWhenBackendUnreachable()
{
    auto client = makeClient();
    run(client->signInWithPassword(kEmail, kPassword));
    const QString access = client->currentSession()->accessToken;
    run(client->signOut());
    QVERIFY(!client->currentSession());
    QVERIFY(!QFile::exists(m_sessionFile));
    QVERIFY(!m_backend->isAccessTokenValid(access));
    QCOMPARE(m_backend->authCalls(QStringLiteral("/logout")).size(), 1);
    QCOMPARE(m_backend->authCalls(QStringLiteral("/logout")).at(0).headers.value("authorization"),
             "Bearer " + access.toUtf8());

    run(client->signInWithPassword(kEmail, kPassword));
    FakeHttpResponse silent;
    silent.noAnswer = true;
    m_backend->setAuthOverride(silent);
    BackendClientOptions o;
    o.baseUrl = m_backend->baseUrl();
    o.anonKey = m_backend->anonKey();
    o.sessionFilePath = m_sessionFile;
    o.requestTimeout = 100ms;
    BackendClient quick(o);
    run(quick.initialize());
    QVERIFY(quick.currentSession());
    run(quick.signOut());
    QVERIFY(!quick.currentSession());
    QVERIFY(!QFile::exists(m_sessionFile));
}

void TestBackendClient::oldClientRefreshDoesNotUndoAnotherClientsSignOut()
{
    qint64 offset = 0;
    auto oldClient = makeClient(true, [&offset] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    run(oldClient->signInWithPassword(kEmail, kPassword));

    // A second client for the same file signs in and out.
    auto newClient = makeClient(false);
    run(newClient->signInWithPassword(kEmail, kPassword));
    run(newClient->signOut());
    QVERIFY(!QFile::exists(m_sessionFile));

    // The old client's own refresh later must not bring a session back into the file.
    offset = 2 * 3600 * 1000;
    run(oldClient->refreshSession());
    QVERIFY(oldClient->currentSession());
    QVERIFY(!QFile::exists(m_sessionFile));
}

void TestBackendClient::unreadableSessionFileStartsSignedOut()
{
    QFile f(m_sessionFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"access_token\": 12, trunc");
    f.close();
    testing::LogCapture log;
    auto client = makeClient();
    run(client->initialize());
    QVERIFY(!client->currentSession());
    QVERIFY(log.contains(QStringLiteral("stored backend session is unreadable")));
    // Signing in replaces it.
    run(client->signInWithPassword(kEmail, kPassword));
    auto restored = makeClient();
    run(restored->initialize());
    QVERIFY(restored->currentSession());
}

void TestBackendClient::secretsNeverLogged()
{
    testing::LogCapture log;
    QStringList secrets{kPassword, QStringLiteral("wrong-password")};
    {
        qint64 offset = 0;
        auto client = makeClient(true, [&offset] { return QDateTime::currentMSecsSinceEpoch() + offset; });
        failureOf(client->signInWithPassword(kEmail, QStringLiteral("wrong-password")));
        run(client->signInWithPassword(kEmail, kPassword));
        secrets << client->currentSession()->accessToken << client->currentSession()->refreshToken;

        // A failed refresh (gateway error), then a refused one, then a sign-out the backend
        // does not confirm: each writes a log line.
        offset = 2 * 3600 * 1000;
        m_backend->setAuthOverride(FakeHttpResponse::text("x", 500));
        failureOf(client->rpc(QStringLiteral("log_user_events"), nlohmann::ordered_json::object()));
        m_backend->setAuthOverride(std::nullopt);
        run(client->refreshSession());
        secrets << client->currentSession()->accessToken << client->currentSession()->refreshToken;
        m_backend->setAuthOverride(FakeHttpResponse::json(R"({"msg":"nope"})", 500));
        run(client->signOut());
        m_backend->setAuthOverride(std::nullopt);
        run(client->signInWithPassword(kEmail, kPassword));
        secrets << client->currentSession()->refreshToken;
        // A refused refresh token: the backend no longer knows it.
        m_backend->setAuthOverride(FakeBackend::authError(400, QStringLiteral("refresh_token_not_found"),
                                                          QStringLiteral("Invalid Refresh Token")));
        failureOf(client->refreshSession());
        QVERIFY(!client->currentSession());
    }
    QVERIFY(!log.lines().isEmpty());
    const QString leaked = log.firstLineContainingAny(secrets);
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("secret in log line: ") + leaked));
}

void TestBackendClient::refreshCannotStorm()
{
    // Lifetimes a backend (or a damaged session file) may give: normal, at and below the
    // refresh margin, zero, negative and absurdly large. One backend and client each, all
    // watched over the same 3 s window.
    const QList<double> lifetimes = {3600, 60, 10, 0, -100, 1e300};
    struct Row {
        std::unique_ptr<FakeBackend> backend;
        std::unique_ptr<QTemporaryDir> dir;
        std::unique_ptr<BackendClient> client;
    };
    std::vector<Row> rows;
    auto options = [](const Row &row) {
        BackendClientOptions o;
        o.baseUrl = row.backend->baseUrl();
        o.anonKey = row.backend->anonKey();
        o.sessionFilePath = row.dir->filePath(QStringLiteral("session.json"));
        o.requestTimeout = 5s;
        return o;
    };
    auto refreshes = [](const Row &row) {
        return int(row.backend->authCalls(QStringLiteral("/token"), QStringLiteral("refresh_token")).size());
    };
    for (const double lifetime : lifetimes) {
        Row row;
        row.backend = std::make_unique<FakeBackend>();
        QVERIFY(row.backend->listen());
        row.backend->addUser(kEmail, kPassword);
        row.backend->setAccessTokenLifetime(lifetime);
        row.dir = std::make_unique<QTemporaryDir>();
        row.client = std::make_unique<BackendClient>(options(row));
        run(row.client->signInWithPassword(kEmail, kPassword));
        const qint64 expiresAt = row.client->currentSession()->expiresAtMs;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(expiresAt >= now - 60000 && expiresAt <= now + 366LL * 24 * 3600 * 1000,
                 qPrintable(QStringLiteral("lifetime %1 gave expiry %2").arg(lifetime).arg(expiresAt)));
        rows.push_back(std::move(row));
    }

    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 3000) {
        // Calls that find the token due do not refresh more often than the timer (the
        // backend may refuse those that go out with an expired token).
        for (Row &row : rows)
            failureOf(row.client->rpc(QStringLiteral("check_email_exists"), nlohmann::ordered_json{{"p_email", "x@y.z"}}));
        QTest::qWait(100);
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        QVERIFY2(refreshes(rows[i]) <= 1,
                 qPrintable(QStringLiteral("lifetime %1: %2 refreshes").arg(lifetimes[i]).arg(refreshes(rows[i]))));
        if (lifetimes[i] >= 3600)
            QCOMPARE(refreshes(rows[i]), 0);
    }

    // The same session read back from its file starts no storm either.
    for (int i = 0; i < int(rows.size()); ++i) {
        Row &row = rows[i];
        const int before = refreshes(row);
        row.client.reset();
        BackendClient restored(options(row));
        run(restored.initialize());
        QTest::qWait(300);
        QVERIFY(restored.currentSession());
        QVERIFY2(refreshes(row) - before <= 1, qPrintable(QStringLiteral("lifetime %1: %2 refreshes after restore")
                                                              .arg(lifetimes[i]).arg(refreshes(row) - before)));
    }
}

void TestBackendClient::failedRefreshesBackOff()
{
    m_backend->setAccessTokenLifetime(0); // always due
    BackendClientOptions o;
    o.baseUrl = m_backend->baseUrl();
    o.anonKey = m_backend->anonKey();
    o.minRefreshInterval = 0ms;
    o.refreshRetryInterval = 50ms;
    o.refreshRetryLimit = 400ms;
    BackendClient client(o);
    run(client.signInWithPassword(kEmail, kPassword));
    m_backend->setAuthOverride(FakeHttpResponse::text("<html>bad gateway</html>", 502));

    QElapsedTimer clock;
    clock.start();
    QList<qint64> attempts;
    connect(&client, &BackendClient::refreshFinished, this, [&] { attempts << clock.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 6, 30000);
    // Each wait at least as long as the doubled interval (timers never end much early),
    // up to the limit; the session stays.
    for (int i = 1; i < 6; ++i) {
        const qint64 expected = std::min<qint64>(50LL << (i - 1), 400);
        QVERIFY2(attempts[i] - attempts[i - 1] >= expected * 9 / 10,
                 qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(attempts[i] - attempts[i - 1])));
    }
    QVERIFY(client.currentSession());
    disconnect(&client, nullptr, this, nullptr);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    qRegisterMetaType<BackendClient::AuthEvent>();
    TestBackendClient test;
    return quillon::testing::runTests(&test, argc, argv);
}
#include "tst_backend_client.moc"
