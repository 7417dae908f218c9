#pragma once

#include "core/platform/http_fetch.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quillon {

// A failure of a backend call. `kind` tells an answer of the backend's authentication
// service (Auth: wrong password, taken e-mail, invalid refresh token …) from a refused
// remote procedure (Rpc), a transport failure (Network), an exceeded time limit (Timeout)
// and an answer that could not be understood (Reply). The message never holds a token or a
// password.
class BackendError : public std::runtime_error {
public:
    enum class Kind { Auth, Rpc, Network, Timeout, Reply };

    BackendError(Kind kind, const QString &message, int status = 0, const QString &code = {});

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    int status() const { return m_status; }     // HTTP status, 0 without a reply
    QString code() const { return m_code; }      // the backend's error code, when it gave one

private:
    Kind m_kind;
    QString m_message;
    int m_status;
    QString m_code;
};

struct BackendUser {
    QString id;       // UUID text
    QString email;
    QJsonObject json; // the whole user record as the backend sent it

    static std::optional<BackendUser> fromJson(const QJsonObject &object);
};

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresAtMs = 0; // local clock, milliseconds since the epoch
    BackendUser user;
};

// What sign-in and sign-up answer: sign-in always has both; sign-up may have a user only
// (e-mail confirmation pending) or neither.
struct AuthResponse {
    std::optional<BackendSession> session;
    std::optional<BackendUser> user;
};

// One request of the backend client. Header values are text, so that the HTTP client that
// carries it can clean what a wire header cannot hold.
struct BackendRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{0}; // limit of the whole exchange; 0: none
};

// Sends one request and reads the whole reply. Never throws: a missing reply, a failure and
// a time-out are in the result (`status` 0, `errorString`, `timedOut`).
using BackendTransport = std::function<QCoro::Task<HttpResult>(BackendRequest)>;

// A transport over a QNetworkAccessManager of its own: direct, or through the SOCKS5 proxy
// at host:port when both are given. Throws std::invalid_argument for a host that is not an
// IP address.
BackendTransport directBackendTransport(std::optional<QString> proxyHost = std::nullopt,
                                        std::optional<int> proxyPort = std::nullopt);

struct BackendClientOptions {
    QString baseUrl;                                // e.g. "https://host"; "/auth/v1" and "/rest/v1" go below it
    QString anonKey;                                // sent as `apikey` on every request
    BackendTransport transport;                     // empty: a direct client without any proxy
    bool autoRefreshToken = true;
    // Where the session is kept across restarts (mode 0600); empty keeps it in memory only.
    QString sessionFilePath;
    // Whether initialize() takes over the session stored in that file.
    bool restoreSession = true;
    // Limit of a call that was not given its own.
    std::chrono::milliseconds requestTimeout{30000};
    // The session is refreshed this long before its access token expires.
    std::chrono::milliseconds refreshMargin{60000};
    // Wait before a refresh that failed for want of network is tried again; it doubles
    // with every further failure, up to refreshRetryLimit.
    std::chrono::milliseconds refreshRetryInterval{10000};
    std::chrono::milliseconds refreshRetryLimit{std::chrono::minutes(10)};
    // Automatic refreshes (timer and calls finding the token expired) never run closer
    // together than this, nor this soon after a sign-in, whatever lifetime the backend gives.
    std::chrono::milliseconds minRefreshInterval{30000};
    // Milliseconds since the epoch; tests move it.
    std::function<qint64()> clock;
};

// Client of the hosted account backend: its authentication service below "/auth/v1"
// (password sign-in, refresh, sign-up, password recovery, sign-out, user update) and its
// remote procedures below "/rest/v1/rpc/<name>". Every request carries the `apikey` header
// and `Authorization: Bearer` with the session's access token (the anonymous key when
// nobody is signed in). The session lives in the client, optionally in a file (its tokens in
// the keyring when SecretStore has one), and is refreshed shortly before it expires. Clients
// are independent of one another.
class BackendClient : public QObject {
    Q_OBJECT
public:
    enum class AuthEvent { SignedIn, SignedOut, TokenRefreshed, UserUpdated };
    Q_ENUM(AuthEvent)

    // The names of the session's tokens in the keyring (SecretStore), when one is in use;
    // the session file then holds references to them.
    static inline const QString kAccessTokenSecret = QStringLiteral("backend_access_token");
    static inline const QString kRefreshTokenSecret = QStringLiteral("backend_refresh_token");

    explicit BackendClient(BackendClientOptions options, QObject *parent = nullptr);
    ~BackendClient() override;

    // Takes over the stored session when the options ask for it; an expired one is refreshed
    // in the background (calls wait for it). Never fails: an unreadable session leaves the
    // client signed out, and so does a refresh the backend refuses.
    QCoro::Task<> initialize();

    QString baseUrl() const { return m_baseUrl; }
    std::optional<BackendSession> currentSession() const { return m_session; }
    std::optional<BackendUser> currentUser() const;

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password,
                                                 std::chrono::milliseconds timeout = {});
    QCoro::Task<AuthResponse> signUp(QString email, QString password,
                                     QString emailRedirectTo, std::chrono::milliseconds timeout = {});
    QCoro::Task<> resetPasswordForEmail(QString email, QString redirectTo,
                                        std::chrono::milliseconds timeout = {});
    // Ends the session here at once; the backend is told to revoke it, and a refusal or an
    // unreachable backend does not bring the session back.
    QCoro::Task<> signOut();
    // Ends the session here only, without a word to the backend: forgotten in memory and its
    // stored copy removed. Answers the access token it had, for telling the backend later.
    std::optional<QString> endLocalSession();
    // Asks the backend to revoke the session of `accessToken`; its failures reach the caller.
    QCoro::Task<> revokeSession(QString accessToken);
    // Changes the signed-in user's e-mail and/or password (fields left empty stay as they are).
    QCoro::Task<BackendUser> updateUser(QString email, QString password,
                                        std::chrono::milliseconds timeout = {});
    // Exchanges the refresh token for a new session.
    QCoro::Task<> refreshSession();

    // Calls remote procedure `name` with the named arguments (their order is kept on the
    // wire) and answers its JSON result (null for an empty answer).
    // `accessToken` makes the call as that session (one already ended here) instead of the
    // current one.
    QCoro::Task<QJsonValue> rpc(QString name, nlohmann::ordered_json params,
                                std::chrono::milliseconds timeout = {},
                                std::optional<QString> accessToken = std::nullopt);

Q_SIGNALS:
    void authStateChanged(quillon::BackendClient::AuthEvent event);
    void refreshFinished();

private:
    struct Reply;
    QCoro::Task<Reply> send(QByteArray verb, QString path, QString query, QByteArray body, QString bearer,
                            std::chrono::milliseconds timeout);
    QCoro::Task<QJsonObject> authCall(QByteArray verb, QString path, QString query, QByteArray body,
                                      QString bearer, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<BackendError>> refreshOnce();
    QCoro::Task<> ensureFreshSession();

    qint64 now() const;
    std::chrono::milliseconds limit(std::chrono::milliseconds given) const;
    BackendSession parseSession(const QJsonObject &object) const;
    void setSession(const BackendSession &session, AuthEvent event, const QString &refreshedFrom);
    void dropSession();
    // Arms the refresh timer for `delayMs` from now, but never sooner than the minimum
    // interval after the last refresh or sign-in.
    void scheduleRefresh(qint64 delayMs);
    void scheduleRefreshForSession();
    void onRefreshTimer();
    bool refreshDue() const;

    // Whether the session file holds references to tokens in the keyring.
    bool storedInKeyring() const;
    std::optional<BackendSession> readStoredSession() const;
    QString storedRefreshToken() const;
    void storeSession(const BackendSession &session);
    void removeStoredSession();

    BackendClientOptions m_options;
    QString m_baseUrl;
    BackendTransport m_transport;
    std::optional<BackendSession> m_session;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    // When the last refresh started or the session was signed in (local clock), and how many
    // refreshes in a row failed for want of an answer.
    std::optional<qint64> m_lastRefreshAtMs;
    int m_refreshFailures = 0;
    std::optional<BackendError> m_lastRefreshError;
};

} // namespace quillon
