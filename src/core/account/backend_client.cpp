#include "core/account/backend_client.h"

#include "core/account/secret_transport.h"
#include "core/platform/http_fetch.h"
#include "core/settings/secret_store.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace quillon {

namespace {

const QByteArray kClientInfo = QByteArrayLiteral("quillon-backend-client/1.0");

// Any JSON value, scalars included (an RPC may answer `true` or a number).
std::optional<QJsonValue> parseJsonValue(const QByteArray &bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]", &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

QString firstText(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
    }
    return {};
}

QByteArray jsonBytes(const nlohmann::ordered_json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Request bodies are built outside the coroutines: g++ 12 cannot keep braced lists of string
// literals in a coroutine frame.
QByteArray refreshBody(const QString &refreshToken)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["refresh_token"] = refreshToken.toStdString();
    return jsonBytes(o);
}

QByteArray credentialsBody(const QString &email, const QString &password, bool withData)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["email"] = email.toStdString();
    o["password"] = password.toStdString();
    if (withData)
        o["data"] = nlohmann::ordered_json::object();
    return jsonBytes(o);
}

QByteArray userUpdateBody(const QString &email, const QString &password)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (!email.isEmpty())
        o["email"] = email.toStdString();
    if (!password.isEmpty())
        o["password"] = password.toStdString();
    return jsonBytes(o);
}

QByteArray emailBody(const QString &email)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["email"] = email.toStdString();
    return jsonBytes(o);
}

std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    return parseJsonValue(body);
}

// The authentication service answers {"code","error_code","msg"}; older releases
// {"error","error_description"}; proxies in front of it {"message"}.
BackendError authErrorOf(int status, const QByteArray &body)
{
    const std::optional<QJsonValue> value = parseBody(body);
    const QJsonObject err = value && value->isObject() ? value->toObject() : QJsonObject();
    QString message = firstText(err, {"msg", "message", "error_description", "error"});
    if (message.isEmpty())
        message = QString::fromUtf8(body.left(200)).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("The backend answered status %1").arg(status);
    QString code = firstText(err, {"error_code"});
    if (code.isEmpty() && err.contains(QLatin1String("error_description")))
        code = firstText(err, {"error"});
    return BackendError(BackendError::Kind::Auth, message, status, code);
}

// The REST layer answers {"code","details","hint","message"}.
BackendError rpcErrorOf(int status, const QByteArray &body)
{
    const std::optional<QJsonValue> value = parseBody(body);
    const QJsonObject err = value && value->isObject() ? value->toObject() : QJsonObject();
    QString message = firstText(err, {"message", "msg", "error_description", "error"});
    if (message.isEmpty())
        message = QStringLiteral("The backend answered status %1").arg(status);
    return BackendError(BackendError::Kind::Rpc, message, status, err.value(QLatin1String("code")).toString());
}

// Expiry arithmetic: the backend and the stored session file are outside input, so a
// lifetime may be negative, zero, huge or not a number. Every expiry is kept within a year
// of now and every sum saturates instead of overflowing.
constexpr qint64 kMaxLifetimeMs = 365LL * 24 * 3600 * 1000;
// QTimer takes an int of milliseconds; longer waits are re-armed when they end.
constexpr qint64 kMaxTimerMs = 24LL * 3600 * 1000;

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatingSub(qint64 a, qint64 b)
{
    qint64 diff = 0;
    if (__builtin_sub_overflow(a, b, &diff))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return diff;
}

// Milliseconds of a lifetime in seconds, within [0, kMaxLifetimeMs]; not a number is 0.
qint64 lifetimeMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = seconds * 1000.0;
    return ms >= double(kMaxLifetimeMs) ? kMaxLifetimeMs : qint64(ms);
}

// An absolute expiry in seconds since the epoch, as milliseconds no later than a year from
// `nowMs` (and not before the epoch).
qint64 expiryMs(double epochSeconds, qint64 nowMs)
{
    const qint64 latest = saturatingAdd(nowMs, kMaxLifetimeMs);
    if (!(epochSeconds > 0))
        return 0;
    const double ms = epochSeconds * 1000.0;
    return ms >= double(latest) ? latest : qint64(ms);
}

QString redirectQuery(const QString &redirectTo)
{
    if (redirectTo.isEmpty())
        return {};
    return QStringLiteral("redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(redirectTo));
}


} // namespace

BackendError::BackendError(Kind kind, const QString &message, int status, const QString &code)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_message(message)
    , m_status(status)
    , m_code(code)
{
}

std::optional<BackendUser> BackendUser::fromJson(const QJsonObject &object)
{
    const QString id = object.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return BackendUser{id, object.value(QLatin1String("email")).toString(), object};
}

namespace {

QCoro::Task<HttpResult> sendDirect(std::shared_ptr<QNetworkAccessManager> network, BackendRequest request)
{
    QNetworkRequest wire(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        wire.setRawHeader(name.toUtf8(), value.toUtf8());
    co_return co_await fetch(*network, wire, request.method, request.body, request.timeout);
}

} // namespace

BackendTransport directBackendTransport(std::optional<QString> proxyHost, std::optional<int> proxyPort)
{
    auto network = std::make_shared<QNetworkAccessManager>();
    if (proxyHost && proxyPort) {
        QHostAddress address;
        if (!address.setAddress(*proxyHost))
            throw std::invalid_argument("the backend proxy host is not an IP address: " + proxyHost->toStdString());
        network->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, *proxyHost, quint16(*proxyPort)));
    } else {
        network->setProxy(QNetworkProxy::NoProxy);
    }
    return [network](BackendRequest request) { return sendDirect(network, std::move(request)); };
}

struct BackendClient::Reply {
    int status = 0;
    QByteArray body;
};

BackendClient::BackendClient(BackendClientOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_baseUrl = m_options.baseUrl.trimmed();
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    m_transport = m_options.transport ? m_options.transport : directBackendTransport();
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &BackendClient::onRefreshTimer);
}

BackendClient::~BackendClient() = default;

qint64 BackendClient::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

std::chrono::milliseconds BackendClient::limit(std::chrono::milliseconds given) const
{
    return given.count() > 0 ? given : m_options.requestTimeout;
}

std::optional<BackendUser> BackendClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<BackendClient::Reply> BackendClient::send(QByteArray verb, QString path, QString query, QByteArray body,
                                                      QString bearer, std::chrono::milliseconds timeout)
{
    // A copy of the transport keeps its client alive for the whole exchange, even if this
    // client goes away.
    const BackendTransport transport = m_transport;
    const std::chrono::milliseconds timeLimit = limit(timeout);
    QUrl url(m_baseUrl + path);
    if (!query.isEmpty())
        url.setQuery(query);
    // Every request carries the key, and the token or the password when there is one.
    if (!secret_transport::mayCarrySecrets(url))
        throw BackendError(BackendError::Kind::Network, secret_transport::refusal(url));
    BackendRequest request;
    request.method = verb;
    request.url = url;
    request.headers = {{QStringLiteral("apikey"), m_options.anonKey},
                       {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearer},
                       {QStringLiteral("Accept"), QStringLiteral("application/json")},
                       {QStringLiteral("X-Client-Info"), QString::fromLatin1(kClientInfo)}};
    if (!body.isEmpty() || verb == "POST" || verb == "PUT")
        request.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
    request.body = body;
    request.timeout = timeLimit;

    const HttpResult result = co_await transport(std::move(request));
    if (result.timedOut) {
        throw BackendError(BackendError::Kind::Timeout,
                           QStringLiteral("The backend did not answer within %1 ms").arg(timeLimit.count()));
    }
    if (!result.hasReply())
        throw BackendError(BackendError::Kind::Network, result.errorString);
    co_return Reply{result.status, result.body};
}

QCoro::Task<QJsonObject> BackendClient::authCall(QByteArray verb, QString path, QString query, QByteArray body,
                                                 QString bearer, std::chrono::milliseconds timeout)
{
    const Reply reply = co_await send(verb, QStringLiteral("/auth/v1") + path, query, body, bearer, timeout);
    if (reply.status < 200 || reply.status >= 300)
        throw authErrorOf(reply.status, reply.body);
    const std::optional<QJsonValue> value = reply.body.trimmed().isEmpty() ? QJsonValue(QJsonObject())
                                                                          : parseJsonValue(reply.body);
    if (!value || !value->isObject())
        throw BackendError(BackendError::Kind::Reply, QStringLiteral("The backend's answer is not a JSON object"),
                           reply.status);
    co_return value->toObject();
}

BackendSession BackendClient::parseSession(const QJsonObject &object) const
{
    BackendSession s;
    s.accessToken = object.value(QLatin1String("access_token")).toString();
    s.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    s.tokenType = object.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    const std::optional<BackendUser> user = BackendUser::fromJson(object.value(QLatin1String("user")).toObject());
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || !user)
        throw BackendError(BackendError::Kind::Reply, QStringLiteral("The backend's session answer is incomplete"));
    s.user = *user;
    // Relative expiry first, so a skewed local clock does not matter.
    const QJsonValue expiresIn = object.value(QLatin1String("expires_in"));
    const QJsonValue expiresAt = object.value(QLatin1String("expires_at"));
    const qint64 t = now();
    if (expiresIn.isDouble())
        s.expiresAtMs = saturatingAdd(t, lifetimeMs(expiresIn.toDouble()));
    else if (expiresAt.isDouble())
        s.expiresAtMs = expiryMs(expiresAt.toDouble(), t);
    else
        s.expiresAtMs = saturatingAdd(t, 3600 * 1000);
    return s;
}

void BackendClient::setSession(const BackendSession &session, AuthEvent event, const QString &refreshedFrom)
{
    m_session = session;
    if (!m_options.sessionFilePath.isEmpty()) {
        // Another client of the same file may have signed in or out since; a refresh
        // only replaces the session it started from.
        if (refreshedFrom.isEmpty() || storedRefreshToken() == refreshedFrom)
            storeSession(session);
    }
    if (event == AuthEvent::SignedIn)
        m_lastRefreshAtMs = now(); // a token this fresh needs no refresh at once
    if (m_options.autoRefreshToken)
        scheduleRefreshForSession();
    Q_EMIT authStateChanged(event);
}

void BackendClient::dropSession()
{
    if (!m_session)
        return;
    const QString refreshToken = m_session->refreshToken;
    m_session.reset();
    m_refreshTimer.stop();
    m_refreshFailures = 0;
    if (!m_options.sessionFilePath.isEmpty() && storedRefreshToken() == refreshToken)
        removeStoredSession();
    Q_EMIT authStateChanged(AuthEvent::SignedOut);
}

bool BackendClient::refreshDue() const
{
    return m_session
           && now() >= saturatingSub(m_session->expiresAtMs, m_options.refreshMargin.count());
}

void BackendClient::scheduleRefresh(qint64 delayMs)
{
    qint64 delay = std::max<qint64>(0, delayMs);
    if (m_lastRefreshAtMs) {
        const qint64 earliest = saturatingSub(saturatingAdd(*m_lastRefreshAtMs, m_options.minRefreshInterval.count()),
                                              now());
        delay = std::max(delay, earliest);
    }
    m_refreshTimer.start(std::chrono::milliseconds(std::min(delay, kMaxTimerMs)));
}

void BackendClient::scheduleRefreshForSession()
{
    if (!m_session)
        return;
    scheduleRefresh(saturatingSub(saturatingSub(m_session->expiresAtMs, m_options.refreshMargin.count()), now()));
}

void BackendClient::onRefreshTimer()
{
    if (!m_session || m_refreshing)
        return;
    // A long lifetime is waited for in several rounds of the timer.
    if (m_refreshFailures == 0 && !refreshDue()) {
        scheduleRefreshForSession();
        return;
    }
    refreshOnce();
}

QCoro::Task<> BackendClient::initialize()
{
    if (m_options.sessionFilePath.isEmpty() || !m_options.restoreSession)
        co_return;
    std::optional<BackendSession> stored = readStoredSession();
    if (!stored) {
        // No session to restore (also after a sign-out in a run without the keyring): no
        // tokens stay in the keyring either.
        if (SecretStore::instance().inKeyring()) {
            SecretStore::instance().forget(kAccessTokenSecret);
            SecretStore::instance().forget(kRefreshTokenSecret);
        }
        co_return;
    }
    m_session = stored;
    if (SecretStore::instance().inKeyring() && !storedInKeyring()) {
        // A session file of a run without the keyring: its tokens move into the keyring,
        // and leave the file once the keyring holds them.
        QPointer<BackendClient> guard(this);
        SecretStore &secrets = SecretStore::instance();
        secrets.keep(kAccessTokenSecret, stored->accessToken);
        secrets.keep(kRefreshTokenSecret, stored->refreshToken);
        const bool written = co_await secrets.writesDone();
        if (!guard)
            co_return;
        if (written && m_session && m_session->refreshToken == stored->refreshToken)
            storeSession(*m_session);
    }
    if (refreshDue()) {
        if (!m_options.autoRefreshToken) {
            dropSession();
            co_return;
        }
        // The user is known from the stored session at once; the exchange of the expired
        // token runs on its own, so a slow or blocked backend does not hold up the start.
        // Calls made meanwhile wait for it; a refusal signs out.
        Q_EMIT authStateChanged(AuthEvent::SignedIn);
        refreshOnce();
    } else {
        if (m_options.autoRefreshToken)
            scheduleRefreshForSession();
        Q_EMIT authStateChanged(AuthEvent::SignedIn);
    }
}

QCoro::Task<std::optional<BackendError>> BackendClient::refreshOnce()
{
    QPointer<BackendClient> guard(this);
    if (m_refreshing) {
        // One exchange of a refresh token at a time: it is single-use at the backend.
        co_await qCoro(this, &BackendClient::refreshFinished);
        if (!guard)
            co_return BackendError(BackendError::Kind::Network, QStringLiteral("The client was closed"));
        // A copy: QCoro moves from a named lvalue handed to co_return, which would empty
        // the member for the waiters after this one.
        co_return std::optional<BackendError>(m_lastRefreshError);
    }
    if (!m_session)
        co_return BackendError(BackendError::Kind::Auth, QStringLiteral("Auth session missing!"));

    m_refreshing = true;
    m_lastRefreshAtMs = now();
    m_refreshTimer.stop();
    const QString from = m_session->refreshToken;
    std::optional<BackendError> failure;
    std::optional<BackendSession> fresh;
    try {
        const QByteArray body = refreshBody(from);
        const QJsonObject answer = co_await authCall("POST", QStringLiteral("/token"),
                                                     QStringLiteral("grant_type=refresh_token"), body,
                                                     m_options.anonKey, {});
        if (!guard)
            co_return std::nullopt;
        fresh = parseSession(answer);
    } catch (const BackendError &e) {
        failure = e;
    }
    if (!guard)
        co_return failure;

    m_refreshing = false;
    m_lastRefreshError = failure;
    if (!failure)
        m_refreshFailures = 0;
    if (fresh && m_session && m_session->refreshToken == from) {
        setSession(*fresh, AuthEvent::TokenRefreshed, from);
    } else if (failure) {
        if (failure->kind() == BackendError::Kind::Auth && failure->status() >= 400 && failure->status() < 500) {
            // The backend refused the refresh token: the session is over. Server errors and
            // transport failures leave it for a later try.
            qWarning().noquote() << "Backend session could not be refreshed (" + failure->message()
                                        + "); signed out";
            dropSession();
        } else if (m_session) {
            // Backs off: the interval doubles with every failure in a row, up to the limit.
            ++m_refreshFailures;
            const qint64 limit = m_options.refreshRetryLimit.count();
            qint64 retry = std::max<qint64>(0, m_options.refreshRetryInterval.count());
            for (int i = 1; i < m_refreshFailures && retry < limit; ++i)
                retry = saturatingAdd(retry, retry);
            retry = std::min(retry, limit);
            qWarning().noquote() << "Backend session refresh failed (" + failure->message() + "); retrying in"
                                 << retry << "ms";
            if (m_options.autoRefreshToken)
                scheduleRefresh(retry);
        }
    }
    Q_EMIT refreshFinished();
    co_return failure;
}

QCoro::Task<> BackendClient::refreshSession()
{
    const std::optional<BackendError> failure = co_await refreshOnce();
    if (failure)
        throw *failure;
}

QCoro::Task<> BackendClient::ensureFreshSession()
{
    if (!refreshDue())
        co_return;
    // A lifetime at or below the margin makes every call find the token due: calls refresh
    // no more often than the timer would, and otherwise go out with the token they have.
    const bool recently = m_lastRefreshAtMs
                          && now() < saturatingAdd(*m_lastRefreshAtMs, m_options.minRefreshInterval.count());
    if (m_refreshing || !recently)
        co_await refreshOnce();
}

QCoro::Task<AuthResponse> BackendClient::signInWithPassword(QString email, QString password,
                                                            std::chrono::milliseconds timeout)
{
    QPointer<BackendClient> guard(this);
    const QByteArray body = credentialsBody(email, password, false);
    const QJsonObject answer = co_await authCall("POST", QStringLiteral("/token"), QStringLiteral("grant_type=password"),
                                                 body, m_options.anonKey, timeout);
    if (!guard)
        throw BackendError(BackendError::Kind::Network, QStringLiteral("The client was closed"));
    const BackendSession session = parseSession(answer);
    setSession(session, AuthEvent::SignedIn, {});
    co_return AuthResponse{session, session.user};
}

QCoro::Task<AuthResponse> BackendClient::signUp(QString email, QString password,
                                                QString emailRedirectTo, std::chrono::milliseconds timeout)
{
    QPointer<BackendClient> guard(this);
    const QString query = redirectQuery(emailRedirectTo);
    const QJsonObject answer = co_await authCall("POST", QStringLiteral("/signup"), query,
                                                 credentialsBody(email, password, true), m_options.anonKey, timeout);
    if (!guard)
        throw BackendError(BackendError::Kind::Network, QStringLiteral("The client was closed"));
    AuthResponse response;
    if (answer.contains(QLatin1String("access_token"))) {
        const BackendSession session = parseSession(answer);
        setSession(session, AuthEvent::SignedIn, {});
        response.session = session;
        response.user = session.user;
    } else if (answer.value(QLatin1String("user")).isObject()) {
        response.user = BackendUser::fromJson(answer.value(QLatin1String("user")).toObject());
    } else {
        // Awaiting e-mail confirmation: the answer is the user record itself.
        response.user = BackendUser::fromJson(answer);
    }
    co_return response;
}

QCoro::Task<> BackendClient::resetPasswordForEmail(QString email, QString redirectTo,
                                                   std::chrono::milliseconds timeout)
{
    const QString query = redirectQuery(redirectTo);
    co_await authCall("POST", QStringLiteral("/recover"), query,
                      emailBody(email), m_options.anonKey, timeout);
}

QCoro::Task<> BackendClient::signOut()
{
    const std::optional<QString> accessToken = endLocalSession();
    if (!accessToken)
        co_return;
    try {
        co_await revokeSession(*accessToken);
    } catch (const BackendError &e) {
        // The session is already gone here; an expired or unknown one at the backend is
        // what a sign-out wants anyway.
        qWarning().noquote() << "Backend sign-out not confirmed: " + e.message();
    }
}

std::optional<QString> BackendClient::endLocalSession()
{
    const std::optional<QString> accessToken =
            m_session ? std::optional<QString>(m_session->accessToken) : std::nullopt;
    dropSession();
    // Whoever's session the file holds, a sign-out leaves none behind.
    if (!m_options.sessionFilePath.isEmpty())
        removeStoredSession();
    return accessToken;
}

QCoro::Task<> BackendClient::revokeSession(QString accessToken)
{
    co_await authCall("POST", QStringLiteral("/logout"), QStringLiteral("scope=local"), {}, accessToken, {});
}

QCoro::Task<BackendUser> BackendClient::updateUser(QString email, QString password,
                                                   std::chrono::milliseconds timeout)
{
    QPointer<BackendClient> guard(this);
    co_await ensureFreshSession();
    if (!guard || !m_session)
        throw BackendError(BackendError::Kind::Auth, QStringLiteral("Auth session missing!"), 401);
    const QJsonObject answer = co_await authCall("PUT", QStringLiteral("/user"), {}, userUpdateBody(email, password),
                                                 m_session->accessToken, timeout);
    if (!guard)
        throw BackendError(BackendError::Kind::Network, QStringLiteral("The client was closed"));
    const std::optional<BackendUser> user = BackendUser::fromJson(answer);
    if (!user)
        throw BackendError(BackendError::Kind::Reply, QStringLiteral("The backend's user answer is incomplete"));
    if (m_session) {
        m_session->user = *user;
        if (!m_options.sessionFilePath.isEmpty() && storedRefreshToken() == m_session->refreshToken)
            storeSession(*m_session);
        Q_EMIT authStateChanged(AuthEvent::UserUpdated);
    }
    co_return *user;
}

QCoro::Task<QJsonValue> BackendClient::rpc(QString name, nlohmann::ordered_json params,
                                           std::chrono::milliseconds timeout, std::optional<QString> accessToken)
{
    QPointer<BackendClient> guard(this);
    if (!accessToken)
        co_await ensureFreshSession();
    if (!guard)
        throw BackendError(BackendError::Kind::Network, QStringLiteral("The client was closed"));
    const QString bearer = accessToken ? *accessToken : m_session ? m_session->accessToken : m_options.anonKey;
    const QByteArray body = params.is_null() ? QByteArrayLiteral("{}") : jsonBytes(params);
    const Reply reply = co_await send("POST", QStringLiteral("/rest/v1/rpc/") + name, {}, body, bearer, timeout);

    if (reply.status < 200 || reply.status >= 300)
        throw rpcErrorOf(reply.status, reply.body);
    const std::optional<QJsonValue> value = parseBody(reply.body);
    if (!value)
        throw BackendError(BackendError::Kind::Reply, QStringLiteral("The answer of %1 is not JSON").arg(name),
                           reply.status);
    co_return *value;
}

std::optional<BackendSession> BackendClient::readStoredSession() const
{
    QFile file(m_options.sessionFilePath);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "The stored backend session cannot be read: " + file.errorString();
        return std::nullopt;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    const QJsonObject o = doc.object();
    BackendSession s;
    const SecretStore &secrets = SecretStore::instance();
    s.accessToken = secrets.resolve(o.value(QLatin1String("access_token")).toString());
    s.refreshToken = secrets.resolve(o.value(QLatin1String("refresh_token")).toString());
    s.tokenType = o.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresAtMs = expiryMs(o.value(QLatin1String("expires_at")).toDouble(), now());
    const std::optional<BackendUser> user = BackendUser::fromJson(o.value(QLatin1String("user")).toObject());
    if (err.error != QJsonParseError::NoError || s.accessToken.isEmpty() || s.refreshToken.isEmpty() || !user) {
        qWarning().noquote() << QStringLiteral("The stored backend session is unreadable; starting signed out");
        return std::nullopt;
    }
    s.user = *user;
    return s;
}

QString BackendClient::storedRefreshToken() const
{
    QFile file(m_options.sessionFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString stored =
        QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("refresh_token")).toString();
    return SecretStore::instance().resolve(stored);
}

bool BackendClient::storedInKeyring() const
{
    QFile file(m_options.sessionFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    return SecretStore::isReference(o.value(QLatin1String("access_token")).toString())
           && SecretStore::isReference(o.value(QLatin1String("refresh_token")).toString());
}

void BackendClient::storeSession(const BackendSession &session)
{
    // With the keyring in use the file holds references to the tokens, not the tokens.
    SecretStore &secrets = SecretStore::instance();
    QJsonObject o;
    o.insert(QLatin1String("access_token"), secrets.keep(kAccessTokenSecret, session.accessToken));
    o.insert(QLatin1String("refresh_token"), secrets.keep(kRefreshTokenSecret, session.refreshToken));
    o.insert(QLatin1String("token_type"), session.tokenType);
    o.insert(QLatin1String("expires_at"), double(session.expiresAtMs / 1000));
    o.insert(QLatin1String("user"), session.user.json);

    const QString path = m_options.sessionFilePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "The backend session cannot be stored: " + file.errorString();
        return;
    }
    // Owner-only before any byte is written: the file holds the refresh token.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        qWarning().noquote() << "The backend session cannot be stored: " + file.errorString();
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void BackendClient::removeStoredSession()
{
    SecretStore::instance().forget(kAccessTokenSecret);
    SecretStore::instance().forget(kRefreshTokenSecret);
    if (QFile::exists(m_options.sessionFilePath) && !QFile::remove(m_options.sessionFilePath))
        qWarning().noquote() << QStringLiteral("The stored backend session could not be removed");
}

} // namespace quillon
