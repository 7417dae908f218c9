#pragma once

#include "fakes/fake_http_server.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::fakes {

// The hosted account backend on loopback: its authentication service below "/auth/v1"
// (password and refresh-token grants, sign-up, recovery, logout, user read and update) and
// its remote procedures below "/rest/v1/rpc/<name>", with users, sessions that expire,
// single-use refresh tokens and error replies in the backend's shapes. Every procedure call
// is recorded with its arguments and headers.
class FakeBackend : public QObject {
    Q_OBJECT
public:
    struct User {
        QString id;
        QString email;
        QString password;
        bool confirmed = true;
        bool active = true; // what check_user_status answers
    };

    struct RpcCall {
        QString name;
        QJsonObject args;
        QByteArray rawBody;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // One recorded authentication request (grant, signup, recover, logout, user).
    struct AuthCall {
        QByteArray method;
        QString path;                     // below "/auth/v1", e.g. "/token"
        QString query;
        QJsonObject body;
        QHash<QByteArray, QByteArray> headers;
    };

    using RpcHandler = std::function<FakeHttpResponse(const RpcCall &)>;

    explicit FakeBackend(QObject *parent = nullptr);

    bool listen();
    QString baseUrl() const;
    FakeHttpServer &server() { return m_server; }

    // The key every request must carry in `apikey` (a wrong or missing one gets 401).
    void setAnonKey(const QString &key) { m_anonKey = key; }
    QString anonKey() const { return m_anonKey; }
    // Lifetime of new access tokens, in seconds.
    // The `expires_in` of new sessions, sent as given (any number, negative or huge).
    void setAccessTokenLifetime(double seconds) { m_lifetime = seconds; }
    // Sign-up answers a session at once (true) or waits for the e-mail confirmation.
    void setAutoConfirm(bool on) { m_autoConfirm = on; }

    QString addUser(const QString &email, const QString &password, bool active = true, bool confirmed = true);
    std::optional<User> user(const QString &email) const;
    // Issues a session as a password sign-in would, for tests that start signed in.
    QJsonObject issueSession(const QString &email);
    // Makes every access token issued so far expired.
    void expireAccessTokens();
    bool isAccessTokenValid(const QString &token) const;
    bool isRefreshTokenValid(const QString &token) const;

    // Replaces the answer of one procedure (for errors, delays, special shapes).
    void setRpcHandler(const QString &name, RpcHandler handler);
    // Answers every authentication request with this reply (e.g. a delay or no answer).
    void setAuthOverride(std::optional<FakeHttpResponse> reply) { m_authOverride = std::move(reply); }

    QList<RpcCall> rpcCalls() const { return m_rpcCalls; }
    QList<RpcCall> rpcCalls(const QString &name) const;
    QList<AuthCall> authCalls() const { return m_authCalls; }
    QList<AuthCall> authCalls(const QString &path, const QString &grantType = {}) const;
    void clearCalls();

    static FakeHttpResponse authError(int status, const QString &errorCode, const QString &message);
    static FakeHttpResponse restError(int status, const QString &code, const QString &message);

Q_SIGNALS:
    void rpcCalled(const QString &name);

private:
    struct Token {
        QString userId;
        qint64 expiresAt = 0; // seconds since the epoch
        QString refreshToken; // of the same session
    };

    FakeHttpResponse handle(const FakeHttpRequest &request);
    FakeHttpResponse handleAuth(const FakeHttpRequest &request, const QString &path);
    FakeHttpResponse handleRpc(const FakeHttpRequest &request, const QString &name);
    QJsonObject newSession(const User &user);
    QJsonObject userJson(const User &user) const;
    // The user of a valid bearer access token, or the reply refusing it.
    std::optional<QString> bearerUser(const FakeHttpRequest &request, FakeHttpResponse *refusal) const;
    qint64 nowSeconds() const { return QDateTime::currentSecsSinceEpoch(); }

    FakeHttpServer m_server;
    QString m_anonKey = QStringLiteral("fake-anon-key");
    double m_lifetime = 3600;
    bool m_autoConfirm = false;
    QList<User> m_users;
    QHash<QString, Token> m_accessTokens;
    QHash<QString, QString> m_refreshTokens; // refresh token -> user id (removed when used)
    QHash<QString, RpcHandler> m_rpcHandlers;
    std::optional<FakeHttpResponse> m_authOverride;
    QList<RpcCall> m_rpcCalls;
    QList<AuthCall> m_authCalls;
    int m_counter = 0;
};

// The legacy account service: multipart/form-data POSTs to "/sdk/index2.php" with the
// operation in field `name`. Every request is recorded with its fields in the order sent.
class FakeLegacyAuthService : public QObject {
    Q_OBJECT
public:
    struct Request {
        QList<QPair<QString, QString>> fields;
        QHash<QByteArray, QByteArray> headers;
        QString field(const QString &name) const;
        QStringList fieldNames() const;
    };
    using Handler = std::function<FakeHttpResponse(const Request &)>;

    explicit FakeLegacyAuthService(QObject *parent = nullptr);
    bool listen();
    QString baseUrl() const;
    FakeHttpServer &server() { return m_server; }

    // Default: {"ret":1,...} for "forgotpwd", {"type":1} for "check_and_update_user".
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QList<Request> requests() const { return m_requests; }

    // Parses a multipart/form-data body into its fields, in order; false when malformed.
    static bool parseMultipart(const QByteArray &contentType, const QByteArray &body,
                               QList<QPair<QString, QString>> *fields);

private:
    FakeHttpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};

} // namespace quillon::fakes
