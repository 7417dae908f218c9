#pragma once

#include "core/account/backend_client.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quillon {

// A refusal of the account service itself (not a backend answer), with the text the login
// dialog and the profile page show.
class AccountError : public std::runtime_error {
public:
    explicit AccountError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The signed-in account: creates the backend client after the first frame, signs users in,
// up and out, resets and changes passwords and e-mails, records device logins, and tells
// who is signed in, the device id and the daily request token. The session itself is the
// backend client's (kept across restarts in an owner-only file).
class AuthService : public QObject {
    Q_OBJECT
public:
    // The HTTP client for backend traffic: through the SOCKS5 proxy at host:port when both
    // are given, else direct. Throws std::invalid_argument for a host that is not an IP.
    // The application installs its header-cleaning client here (SanitizedHttpClient).
    using NetworkFactory = std::function<BackendTransport(std::optional<QString> host, std::optional<int> port)>;

    // The fourth address of the backend host list (`authApiBaseUrlList`).
    static inline const QString kDefaultAuthApiBaseUrl = QStringLiteral("https://api.vantrel.org");
    static inline const QString kDefaultEmailVerifyUrl = QStringLiteral("https://account.vantrel.net");
    // The build's stored anonymous key (XOR with the pass phrase, Base64); both are settings.
    static const QString kDefaultAnonKeyData;
    static inline const QString kDefaultAnonKeyPhrase = QStringLiteral("Qu1ll0n-Vantrel-Anon-Key-26");
    // The user id a logout record is filed under (setting `logout_record_user_id`).
    static inline const QString kDefaultLogoutUserId = QStringLiteral("3d6f0a52-8c1e-4b7a-9f25-6e0c4d8b1a73");
    // What a sign-out takes along besides the session: the password the login dialog
    // remembers and the token of a migrated legacy account (the e-mail stays).
    static inline const QStringList kSignInSecretKeys{QStringLiteral("last_login_password"),
                                                      QStringLiteral("last_login_token")};
    // The address the connection test asks about (reserved example domain).
    static inline const QString kApiTestEmail = QStringLiteral("connection-test@example.com");

    static AuthService &instance();

    // Once per process: builds the backend client from the settings (restoring a stored
    // session), sets the initialised flag and initialises the usage-event logger. A failure
    // to build the client reaches the caller and leaves the service uninitialised.
    QCoro::Task<> initialize();
    // After initialize(): replaces the service's client by a new one for the current
    // settings (another host); the start's client stays for the account checks.
    QCoro::Task<> reinitialize();

    bool isInitialized() const;
    std::optional<BackendUser> currentUser() const;
    bool isAuthenticated() const;
    // The signed-in user's id, or "0" when nobody is signed in.
    QString getUserId() const;
    QString getDeviceId();
    // MD5 of user id + device id + UTC date.
    QString generateToken();

    QCoro::Task<bool> checkUserIsRegistered(QString email);
    QCoro::Task<bool> checkUserStatus(QString email);
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthResponse> signUp(QString email, QString password);
    // Ends the session on this machine at once, with its secrets (kSignInSecretKeys), stops
    // the proxy (signedOut), then tells the backend when it can be reached, without making
    // the caller wait for it. Never fails.
    QCoro::Task<> signOut();
    QCoro::Task<> resetPassword(QString email);
    QCoro::Task<bool> updateEmail(QString newEmail, QString password);
    QCoro::Task<bool> updatePassword(QString currentPassword, QString newPassword);
    QCoro::Task<QJsonObject> recordUserDeviceLogin(bool login);
    void setUserLoginState(bool loggedIn);
    QCoro::Task<QJsonObject> testApiConnection();

    BackendTransport _createHttpClient() const;
    QString _decryptAnonKey() const;

    // The client every operation uses, and the one made at start-up (which keeps carrying
    // the usage events after a change of host).
    std::shared_ptr<BackendClient> client() const { return m_client; }
    std::shared_ptr<BackendClient> processClient() const { return m_processClient; }

    // The application's HTTP client for the backend; empty restores the direct default.
    void setNetworkFactory(NetworkFactory factory);
    static BackendTransport directNetwork(std::optional<QString> host, std::optional<int> port);

    // Test seams.
    void setInitializedForTesting(bool initialized);
    void setUserIdForTesting(const QString &userId);
    void setSessionFilePathForTesting(const QString &path);
    void setTimeoutsForTesting(std::chrono::milliseconds signIn, std::chrono::milliseconds apiTest,
                               std::chrono::milliseconds request);
    void setDeviceIdSourceForTesting(std::function<QString()> source);
    void resetForTesting();

Q_SIGNALS:
    // A sign-out has ended the session: the proxy is to stop and the control panel to
    // re-read its state.
    void signedOut();
    void initializeFinished();

private:
    AuthService() = default;
    std::shared_ptr<BackendClient> buildClient(bool restore) const;
    QString sessionFilePath() const;
    QString deviceIdFromSource() const;

    bool m_initialized = false;
    bool m_initializing = false;
    std::optional<QString> m_userIdOverride;
    std::shared_ptr<BackendClient> m_client;
    std::shared_ptr<BackendClient> m_processClient;
    NetworkFactory m_networkFactory;
    QString m_sessionFilePath;
    std::function<QString()> m_deviceIdSource;
    std::chrono::milliseconds m_signInTimeout{60000};
    std::chrono::milliseconds m_apiTestTimeout{15000};
    std::chrono::milliseconds m_requestTimeout{30000};
};

} // namespace quillon
