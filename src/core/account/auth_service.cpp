#include "core/account/auth_service.h"

#include "core/account/device_service.h"
#include "core/account/event_logging_service.h"
#include "core/account/request_token.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QStringDecoder>

namespace quillon {

const QString AuthService::kDefaultAnonKeyData = QStringLiteral(
    "NAx7BA53DUQZCCQ9Jx8lHA8HJh1kJTdMTnF/ZzxaHDRmLWdvTwsNOBUPHgwHIAdnMQEhb1pvPDNLNj95HWQ4KwIuGyxaZC8oHApDGRwb"
    "anhEGBxGBQ9dV14MMidCOwgqWCNcWwdhCC8JdGpnODpbKV99FHhkLiofQCgobDInAjgZKCYwG39cEER8OCVJI0cHFiM8QksubjY8Ah5+"
    "JhQ/REdSBypUDi5hXlk4KScNBUhVSHc8AFxMGDVLTHViEzJS");

namespace {

const QString kInvalidKey = QStringLiteral("invalid_key");

QString textOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

nlohmann::ordered_json oneArg(const char *name, const QString &value)
{
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args[name] = value.toStdString();
    return args;
}

nlohmann::ordered_json loginArgs(const QString &deviceId, const QString &userId, const QString &ip, const QString &token)
{
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["p_device_id"] = deviceId.toStdString();
    args["p_user_id"] = userId.toStdString();
    args["p_login_ip"] = (ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip).toStdString();
    args["p_token"] = token.toStdString();
    return args;
}

// Runs on its own after a sign-out; every failure only goes to the log.
QCoro::Task<> tellBackendOfSignOut(std::shared_ptr<BackendClient> client, QString accessToken,
                                   nlohmann::ordered_json recordArgs)
{
    try {
        const QJsonValue answer = co_await client->rpc(QStringLiteral("record_user_device_login"), recordArgs, {},
                                                       accessToken);
        if (!answer.isObject() || answer.toObject().isEmpty())
            qDebug().noquote() << QStringLiteral("Logout record: the backend gave an empty answer");
    } catch (const std::exception &e) {
        qDebug().noquote() << "Logout not recorded: " + textOf(e);
    }
    try {
        co_await client->revokeSession(accessToken);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Backend sign-out not confirmed: " + textOf(e);
    }
}

QJsonObject result(bool success, const char *key, const QString &text)
{
    return {{QStringLiteral("success"), success}, {QLatin1String(key), text}};
}

} // namespace

AuthService &AuthService::instance()
{
    static AuthService service;
    return service;
}

bool AuthService::isInitialized() const
{
    return m_initialized;
}

std::optional<BackendUser> AuthService::currentUser() const
{
    return m_client ? m_client->currentUser() : std::nullopt;
}

bool AuthService::isAuthenticated() const
{
    return currentUser().has_value();
}

QString AuthService::getUserId() const
{
    if (m_userIdOverride)
        return m_userIdOverride->isEmpty() ? QStringLiteral("0") : *m_userIdOverride;
    const std::optional<BackendUser> user = currentUser();
    return user && !user->id.isEmpty() ? user->id : QStringLiteral("0");
}

QString AuthService::deviceIdFromSource() const
{
    return m_deviceIdSource ? m_deviceIdSource() : CommonUtil::getDeviceId();
}

QString AuthService::getDeviceId()
{
    try {
        const QString id = deviceIdFromSource();
        if (!id.isEmpty())
            return id;
    } catch (const std::exception &e) {
        qDebug().noquote() << "Device id unavailable: " + textOf(e);
    }
    // Made once and kept, so the id stays the same across calls and runs.
    QString fallback = AppSetting::getUserStringConfig(QStringLiteral("auth_fallback_device_id"), QString());
    if (fallback.isEmpty()) {
        const QByteArray now = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        fallback = QString::fromLatin1(QCryptographicHash::hash(now, QCryptographicHash::Md5).toHex().left(16));
        AppSetting::setUserStringConfig(QStringLiteral("auth_fallback_device_id"), fallback);
    }
    return fallback;
}

QString AuthService::generateToken()
{
    return RequestToken::make(getUserId() + deviceIdFromSource());
}

// ---- client construction --------------------------------------------------------------

BackendTransport AuthService::directNetwork(std::optional<QString> host, std::optional<int> port)
{
    return directBackendTransport(std::move(host), port);
}

BackendTransport AuthService::_createHttpClient() const
{
    const QString host = AppSetting::getUserStringConfig(QStringLiteral("auth_proxy_host"), QString());
    const qint64 port = AppSetting::getUserIntConfig(QStringLiteral("auth_proxy_port"), 0);
    std::optional<QString> useHost;
    std::optional<int> usePort;
    if (host.size() >= 5)
        useHost = host;
    if (port >= 1)
        usePort = int(port);
    return m_networkFactory ? m_networkFactory(useHost, usePort) : directNetwork(useHost, usePort);
}

QString AuthService::_decryptAnonKey() const
{
    const QString data = AppSetting::getUserStringConfig(QStringLiteral("auth_anon_key_data"), kDefaultAnonKeyData);
    const QByteArray phrase =
        AppSetting::getUserStringConfig(QStringLiteral("auth_anon_key_phrase"), kDefaultAnonKeyPhrase).toUtf8();
    const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || phrase.isEmpty())
        return kInvalidKey;
    QByteArray bytes = decoded.decoded;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes.at(i) ^ phrase.at(i % phrase.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString key = utf8(bytes);
    if (utf8.hasError() || key.isEmpty())
        return kInvalidKey;
    return key;
}

QString AuthService::sessionFilePath() const
{
    if (!m_sessionFilePath.isEmpty())
        return m_sessionFilePath;
    return CommonUtil::getMydataDirectory() + QStringLiteral("/backend_session.json");
}

std::shared_ptr<BackendClient> AuthService::buildClient(bool restore) const
{
    const QString url = AppSetting::getUserStringConfig(QStringLiteral("authApiBaseUrlMain"), kDefaultAuthApiBaseUrl);
    qDebug().noquote() << "base auth url: " + url;
    BackendClientOptions options;
    options.baseUrl = url;
    options.anonKey = _decryptAnonKey();
    options.transport = _createHttpClient();
    options.autoRefreshToken = true;
    options.sessionFilePath = sessionFilePath();
    options.restoreSession = restore;
    options.requestTimeout = m_requestTimeout;
    return std::make_shared<BackendClient>(options);
}

QCoro::Task<> AuthService::initialize()
{
    if (m_initialized)
        co_return;
    if (m_initializing) {
        co_await qCoro(this, &AuthService::initializeFinished);
        co_return;
    }
    m_initializing = true;
    std::shared_ptr<BackendClient> client;
    try {
        client = buildClient(true);
    } catch (...) {
        m_initializing = false;
        Q_EMIT initializeFinished();
        throw;
    }
    co_await client->initialize();
    m_processClient = client;
    m_client = client;
    m_initialized = true;
    m_initializing = false;
    Q_EMIT initializeFinished();
    co_await EventLoggingService::instance().initialize(client);
}

QCoro::Task<> AuthService::reinitialize()
{
    if (!m_initialized)
        co_return;
    // A failure here leaves the previous client in place.
    std::shared_ptr<BackendClient> client = buildClient(false);
    m_client = client;
    co_await EventLoggingService::instance().initialize(client);
}

// ---- account checks ----------------------------------------------------------------------

// Both checks go through the service's client, so after a change of host they reach the
// host the user picked rather than the one of the start.
QCoro::Task<bool> AuthService::checkUserIsRegistered(QString email)
{
    const std::shared_ptr<BackendClient> client = m_client;
    if (!client)
        co_return false;
    try {
        const QJsonValue answer = co_await client->rpc(QStringLiteral("check_email_exists"), oneArg("p_email", email));
        co_return answer.toObject().value(QLatin1String("exists")).toBool(false);
    } catch (const std::exception &e) {
        qDebug().noquote() << "check_email_exists failed: " + textOf(e);
    }
    co_return false;
}

QCoro::Task<bool> AuthService::checkUserStatus(QString email)
{
    const std::shared_ptr<BackendClient> client = m_client;
    if (!client)
        co_return true;
    try {
        const QJsonValue answer =
            co_await client->rpc(QStringLiteral("check_user_status"), oneArg("p_user_email", email));
        const QJsonValue active = answer.toObject().value(QLatin1String("is_active"));
        // Only a definite "not active" blocks; an unreadable answer does not.
        co_return active.isBool() ? active.toBool() : true;
    } catch (const std::exception &e) {
        qDebug().noquote() << "check_user_status failed: " + textOf(e);
    }
    co_return true;
}

// ---- sign-in, sign-up, sign-out ----------------------------------------------------------

QCoro::Task<AuthResponse> AuthService::signInWithPassword(QString email, QString password)
{
    const bool active = co_await checkUserStatus(email);
    if (!active)
        throw AccountError(trKey(QStringLiteral("auth.errors.account_disabled")));
    const std::shared_ptr<BackendClient> client = m_client;
    if (!client)
        throw AccountError(QStringLiteral("AuthService not initialized"));
    const AuthResponse answer = co_await client->signInWithPassword(email, password, m_signInTimeout);
    if (answer.user) {
        // The session exists now; a device record that fails must not turn it into a
        // failed sign-in.
        std::optional<QString> recordFailure;
        try {
            co_await recordUserDeviceLogin(true);
        } catch (const std::exception &e) {
            recordFailure = textOf(e);
        }
        if (recordFailure)
            qWarning().noquote() << "Device login not recorded: " + *recordFailure;
    }
    setUserLoginState(true);
    co_return answer;
}

QCoro::Task<QJsonObject> AuthService::recordUserDeviceLogin(bool login)
{
    if (!isAuthenticated())
        throw AccountError(QStringLiteral("User not authenticated"));
    const std::shared_ptr<BackendClient> client = m_client;
    const QString deviceId = deviceIdFromSource();
    QString ip = QStringLiteral("127.0.0.1");
    QString userId;
    if (login) {
        userId = currentUser()->id;
        ip = co_await DeviceService::getClientIp();
    } else {
        userId = AppSetting::getUserStringConfig(QStringLiteral("logout_record_user_id"), kDefaultLogoutUserId);
    }
    const QString token = RequestToken::make(userId + deviceId);
    const QJsonValue answer =
        co_await client->rpc(QStringLiteral("record_user_device_login"), loginArgs(deviceId, userId, ip, token));
    if (!answer.isObject() || answer.toObject().isEmpty())
        throw AccountError(QStringLiteral("Failed to record device login"));
    co_return answer.toObject();
}

QCoro::Task<AuthResponse> AuthService::signUp(QString email, QString password)
{
    const std::shared_ptr<BackendClient> client = m_client;
    if (!client)
        throw AccountError(QStringLiteral("AuthService not initialized"));
    const QString verify = AppSetting::getUserStringConfig(QStringLiteral("emailVerifyUrl"), kDefaultEmailVerifyUrl);
    co_return co_await client->signUp(email, password, verify + QStringLiteral("/confirm/"));
}

QCoro::Task<> AuthService::signOut()
{
    // This machine first, so that a sign-out without network still signs out: the session
    // (in memory and its stored copy) and the secrets remembered for the next sign-in go now.
    const std::shared_ptr<BackendClient> client = m_client;
    const std::optional<QString> accessToken = client ? client->endLocalSession() : std::nullopt;
    if (m_processClient && m_processClient != client)
        m_processClient->endLocalSession();
    for (const QString &key : kSignInSecretKeys) {
        // Through the encrypted setter, so the secret goes wherever the store keeps it; then
        // the entry itself.
        AppSetting::setUserEncStringConfig(key, QString());
        SettingsStore::instance().remove(key);
    }
    setUserLoginState(false);
    Q_EMIT signedOut();

    // Then the backend, when it can be reached: the logout record and the revocation, made as
    // the session that just ended. Not awaited: an unreachable backend only delays the log.
    if (client && accessToken) {
        const QString deviceId = deviceIdFromSource();
        const QString userId = AppSetting::getUserStringConfig(QStringLiteral("logout_record_user_id"), kDefaultLogoutUserId);
        tellBackendOfSignOut(client, *accessToken,
                             loginArgs(deviceId, userId, QStringLiteral("127.0.0.1"), RequestToken::make(userId + deviceId)));
    }
    co_return;
}

QCoro::Task<> AuthService::resetPassword(QString email)
{
    const QString verify = AppSetting::getUserStringConfig(QStringLiteral("emailVerifyUrl"), kDefaultEmailVerifyUrl);
    const std::shared_ptr<BackendClient> client = m_client;
    std::optional<QString> other;
    try {
        if (!client)
            throw AccountError(QStringLiteral("AuthService not initialized"));
        co_await client->resetPasswordForEmail(email, verify);
    } catch (const BackendError &e) {
        if (e.kind() == BackendError::Kind::Auth)
            throw;
        other = e.message();
    } catch (const std::exception &e) {
        other = textOf(e);
    }
    if (other)
        throw BackendError(BackendError::Kind::Auth, QStringLiteral("Reset password failed: ") + *other);
}

void AuthService::setUserLoginState(bool loggedIn)
{
    AppSetting::setUserBoolConfig(QStringLiteral("kUserLogin"), loggedIn);
}

// ---- e-mail and password change ------------------------------------------------------------

QCoro::Task<bool> AuthService::updateEmail(QString newEmail, QString password)
{
    const std::optional<BackendUser> user = currentUser();
    const std::shared_ptr<BackendClient> client = m_client;
    if (!user || user->email.isEmpty())
        co_return false;
    try {
        co_await client->signInWithPassword(user->email, password);
        co_await client->updateUser(newEmail, {});
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << "E-mail change failed: " + textOf(e);
    }
    co_return false;
}

QCoro::Task<bool> AuthService::updatePassword(QString currentPassword, QString newPassword)
{
    const std::optional<BackendUser> user = currentUser();
    const std::shared_ptr<BackendClient> client = m_client;
    if (!user || user->email.isEmpty())
        co_return false;
    std::optional<QString> failure;
    bool reauthenticated = false;
    try {
        co_await client->signInWithPassword(user->email, currentPassword);
        reauthenticated = true;
    } catch (const std::exception &) {
        failure = QStringLiteral("Current password is incorrect");
    }
    if (reauthenticated) {
        try {
            co_await client->updateUser({}, newPassword);
            co_return true;
        } catch (const std::exception &e) {
            failure = textOf(e);
        }
    }
    throw AccountError(QStringLiteral("Failed to update password: ") + failure.value_or(QString()));
}

// ---- connection test -------------------------------------------------------------------------

QCoro::Task<QJsonObject> AuthService::testApiConnection()
{
    if (!m_initialized || !m_client)
        co_return result(false, "error", QStringLiteral("AuthService not initialized"));
    const std::shared_ptr<BackendClient> client = m_client;
    try {
        const QJsonValue answer = co_await client->rpc(QStringLiteral("check_user_status"),
                                                       oneArg("p_user_email", kApiTestEmail), m_apiTestTimeout);
        QJsonObject ok = result(true, "message", QStringLiteral("API connection successful"));
        ok.insert(QStringLiteral("response"), answer);
        co_return ok;
    } catch (const BackendError &e) {
        QJsonObject failed = result(false, "error", e.kind() == BackendError::Kind::Timeout
                                                        ? QStringLiteral("Connection timeout")
                                                        : QStringLiteral("Connection failed"));
        failed.insert(QStringLiteral("details"), e.message());
        co_return failed;
    } catch (const std::exception &e) {
        QJsonObject failed = result(false, "error", QStringLiteral("Connection failed"));
        failed.insert(QStringLiteral("details"), textOf(e));
        co_return failed;
    }
}

// ---- seams -------------------------------------------------------------------------------------

void AuthService::setNetworkFactory(NetworkFactory factory)
{
    m_networkFactory = std::move(factory);
}

void AuthService::setInitializedForTesting(bool initialized)
{
    m_initialized = initialized;
}

void AuthService::setUserIdForTesting(const QString &userId)
{
    m_userIdOverride = userId;
}

void AuthService::setSessionFilePathForTesting(const QString &path)
{
    m_sessionFilePath = path;
}

void AuthService::setTimeoutsForTesting(std::chrono::milliseconds signIn, std::chrono::milliseconds apiTest,
                                        std::chrono::milliseconds request)
{
    m_signInTimeout = signIn;
    m_apiTestTimeout = apiTest;
    m_requestTimeout = request;
}

void AuthService::setDeviceIdSourceForTesting(std::function<QString()> source)
{
    m_deviceIdSource = std::move(source);
}

void AuthService::resetForTesting()
{
    m_initialized = false;
    m_initializing = false;
    m_userIdOverride.reset();
    m_client.reset();
    m_processClient.reset();
    m_networkFactory = {};
    m_sessionFilePath.clear();
    m_deviceIdSource = {};
    m_signInTimeout = std::chrono::milliseconds(60000);
    m_apiTestTimeout = std::chrono::milliseconds(15000);
    m_requestTimeout = std::chrono::milliseconds(30000);
}

} // namespace quillon
