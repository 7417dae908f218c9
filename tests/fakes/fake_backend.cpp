#include "fakes/fake_backend.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace quillon::fakes {

namespace {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString bearerToken(const FakeHttpRequest &request)
{
    const QByteArray auth = request.header("authorization");
    if (!auth.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(auth.mid(7));
}

} // namespace

FakeBackend::FakeBackend(QObject *parent)
    : QObject(parent)
{
    m_server.setFallback([this](const FakeHttpRequest &request) { return handle(request); });

    m_rpcHandlers.insert(QStringLiteral("check_email_exists"), [this](const RpcCall &call) {
        const bool exists = user(call.args.value(QLatin1String("p_email")).toString()).has_value();
        return FakeHttpResponse::json(compact({{QStringLiteral("exists"), exists}}));
    });
    m_rpcHandlers.insert(QStringLiteral("check_user_status"), [this](const RpcCall &call) {
        const std::optional<User> u = user(call.args.value(QLatin1String("p_user_email")).toString());
        return FakeHttpResponse::json(compact({{QStringLiteral("is_active"), u ? u->active : true}}));
    });
    m_rpcHandlers.insert(QStringLiteral("record_user_device_login"), [this](const RpcCall &) {
        return FakeHttpResponse::json(
            compact({{QStringLiteral("success"), true}, {QStringLiteral("id"), ++m_counter}}));
    });
    m_rpcHandlers.insert(QStringLiteral("record_device_access"), [this](const RpcCall &call) {
        return FakeHttpResponse::json(compact({{QStringLiteral("success"), true},
                                               {QStringLiteral("device_id"), call.args.value(QLatin1String("p_device_id"))},
                                               {QStringLiteral("id"), ++m_counter}}));
    });
    m_rpcHandlers.insert(QStringLiteral("log_user_events"), [](const RpcCall &) {
        FakeHttpResponse r = FakeHttpResponse::json({}, 204);
        return r;
    });
}

bool FakeBackend::listen()
{
    return m_server.listen();
}

QString FakeBackend::baseUrl() const
{
    return m_server.url().toString();
}

QString FakeBackend::addUser(const QString &email, const QString &password, bool active, bool confirmed)
{
    User u;
    u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    u.email = email;
    u.password = password;
    u.active = active;
    u.confirmed = confirmed;
    m_users.append(u);
    return u.id;
}

std::optional<FakeBackend::User> FakeBackend::user(const QString &email) const
{
    for (const User &u : m_users) {
        if (u.email.compare(email, Qt::CaseInsensitive) == 0)
            return u;
    }
    return std::nullopt;
}

QJsonObject FakeBackend::issueSession(const QString &email)
{
    const std::optional<User> u = user(email);
    return u ? newSession(*u) : QJsonObject();
}

void FakeBackend::expireAccessTokens()
{
    for (Token &t : m_accessTokens)
        t.expiresAt = nowSeconds() - 1;
}

bool FakeBackend::isAccessTokenValid(const QString &token) const
{
    const auto it = m_accessTokens.constFind(token);
    return it != m_accessTokens.constEnd() && it->expiresAt > nowSeconds();
}

bool FakeBackend::isRefreshTokenValid(const QString &token) const
{
    return m_refreshTokens.contains(token);
}

void FakeBackend::setRpcHandler(const QString &name, RpcHandler handler)
{
    m_rpcHandlers.insert(name, std::move(handler));
}

QList<FakeBackend::RpcCall> FakeBackend::rpcCalls(const QString &name) const
{
    QList<RpcCall> out;
    for (const RpcCall &c : m_rpcCalls) {
        if (c.name == name)
            out.append(c);
    }
    return out;
}

QList<FakeBackend::AuthCall> FakeBackend::authCalls(const QString &path, const QString &grantType) const
{
    QList<AuthCall> out;
    for (const AuthCall &c : m_authCalls) {
        if (c.path != path)
            continue;
        if (!grantType.isEmpty() && !c.query.contains(QStringLiteral("grant_type=") + grantType))
            continue;
        out.append(c);
    }
    return out;
}

void FakeBackend::clearCalls()
{
    m_rpcCalls.clear();
    m_authCalls.clear();
    m_server.clearRequests();
}

FakeHttpResponse FakeBackend::authError(int status, const QString &errorCode, const QString &message)
{
    return FakeHttpResponse::json(compact({{QStringLiteral("code"), status},
                                           {QStringLiteral("error_code"), errorCode},
                                           {QStringLiteral("msg"), message}}),
                                  status);
}

FakeHttpResponse FakeBackend::restError(int status, const QString &code, const QString &message)
{
    return FakeHttpResponse::json(compact({{QStringLiteral("code"), code},
                                           {QStringLiteral("details"), QJsonValue::Null},
                                           {QStringLiteral("hint"), QJsonValue::Null},
                                           {QStringLiteral("message"), message}}),
                                  status);
}

FakeHttpResponse FakeBackend::handle(const FakeHttpRequest &request)
{
    if (request.header("apikey") != m_anonKey.toUtf8())
        return FakeHttpResponse::json(R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})",
                                      401);
    if (request.path.startsWith(QLatin1String("/auth/v1/")))
        return handleAuth(request, request.path.mid(8));
    if (request.path.startsWith(QLatin1String("/rest/v1/rpc/")))
        return handleRpc(request, request.path.mid(13));
    return FakeHttpResponse::json(R"({"message":"no Route matched with those values"})", 404);
}

QJsonObject FakeBackend::userJson(const User &u) const
{
    return {{QStringLiteral("id"), u.id},
            {QStringLiteral("aud"), QStringLiteral("authenticated")},
            {QStringLiteral("role"), QStringLiteral("authenticated")},
            {QStringLiteral("email"), u.email},
            {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}}},
            {QStringLiteral("user_metadata"), QJsonObject()}};
}

QJsonObject FakeBackend::newSession(const User &u)
{
    ++m_counter;
    const QString access = QStringLiteral("fake-access-%1-%2").arg(m_counter).arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString refresh = QStringLiteral("fake-refresh-%1-%2").arg(m_counter).arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // The token itself is valid for at most ten years, whatever lifetime is announced.
    const double validFor = std::clamp(m_lifetime, -1e9, 10.0 * 365 * 24 * 3600);
    m_accessTokens.insert(access, {u.id, nowSeconds() + qint64(validFor), refresh});
    m_refreshTokens.insert(refresh, u.id);
    return {{QStringLiteral("access_token"), access},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), m_lifetime},
            {QStringLiteral("expires_at"), double(nowSeconds()) + m_lifetime},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("user"), userJson(u)}};
}

std::optional<QString> FakeBackend::bearerUser(const FakeHttpRequest &request, FakeHttpResponse *refusal) const
{
    const QString token = bearerToken(request);
    const auto it = m_accessTokens.constFind(token);
    if (it == m_accessTokens.constEnd()) {
        *refusal = authError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: unable to parse or verify signature"));
        return std::nullopt;
    }
    if (it->expiresAt <= nowSeconds()) {
        *refusal = authError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: token is expired"));
        return std::nullopt;
    }
    return it->userId;
}

FakeHttpResponse FakeBackend::handleAuth(const FakeHttpRequest &request, const QString &path)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    m_authCalls.append({request.method, path, request.query.toString(QUrl::FullyDecoded), body, request.headers});
    if (m_authOverride)
        return *m_authOverride;

    if (path == QLatin1String("/token") && request.method == "POST") {
        const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password")) {
            const std::optional<User> u = user(body.value(QLatin1String("email")).toString());
            if (!u || u->password != body.value(QLatin1String("password")).toString())
                return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
            if (!u->confirmed)
                return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
            return FakeHttpResponse::json(compact(newSession(*u)));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = body.value(QLatin1String("refresh_token")).toString();
            if (!m_refreshTokens.contains(token))
                return authError(400, QStringLiteral("refresh_token_not_found"),
                                 QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
            const QString userId = m_refreshTokens.take(token);
            for (const User &u : std::as_const(m_users)) {
                if (u.id == userId)
                    return FakeHttpResponse::json(compact(newSession(u)));
            }
            return authError(400, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
        }
        return authError(400, QStringLiteral("unsupported_grant_type"),
                         QStringLiteral("unsupported_grant_type"));
    }
    if (path == QLatin1String("/signup") && request.method == "POST") {
        const QString email = body.value(QLatin1String("email")).toString();
        const QString password = body.value(QLatin1String("password")).toString();
        if (!email.contains(QLatin1Char('@')))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
        if (password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        if (user(email))
            return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        addUser(email, password, true, m_autoConfirm);
        const User u = *user(email);
        if (m_autoConfirm)
            return FakeHttpResponse::json(compact(newSession(u)));
        QJsonObject record = userJson(u);
        record.insert(QStringLiteral("confirmation_sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        return FakeHttpResponse::json(compact(record));
    }
    if (path == QLatin1String("/recover") && request.method == "POST") {
        if (!body.value(QLatin1String("email")).toString().contains(QLatin1Char('@')))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
        return FakeHttpResponse::json("{}");
    }
    if (path == QLatin1String("/logout") && request.method == "POST") {
        FakeHttpResponse refusal;
        const std::optional<QString> userId = bearerUser(request, &refusal);
        if (!userId)
            return refusal;
        // scope "local" ends this session only; "global" (the default) every session of the user.
        const Token token = m_accessTokens.take(bearerToken(request));
        if (request.query.queryItemValue(QStringLiteral("scope")) == QLatin1String("local")) {
            m_refreshTokens.remove(token.refreshToken);
        } else {
            for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();)
                it = it.value() == *userId ? m_refreshTokens.erase(it) : std::next(it);
        }
        return FakeHttpResponse::json({}, 204);
    }
    if (path == QLatin1String("/user")) {
        FakeHttpResponse refusal;
        const std::optional<QString> userId = bearerUser(request, &refusal);
        if (!userId)
            return refusal;
        for (User &u : m_users) {
            if (u.id != *userId)
                continue;
            if (request.method == "PUT") {
                if (body.contains(QLatin1String("email"))) {
                    const QString email = body.value(QLatin1String("email")).toString();
                    if (user(email) && user(email)->id != u.id)
                        return authError(422, QStringLiteral("email_exists"),
                                         QStringLiteral("A user with this email address has already been registered"));
                    u.email = email;
                }
                if (body.contains(QLatin1String("password"))) {
                    const QString password = body.value(QLatin1String("password")).toString();
                    if (password.size() < 6)
                        return authError(422, QStringLiteral("weak_password"),
                                         QStringLiteral("Password should be at least 6 characters."));
                    if (password == u.password)
                        return authError(422, QStringLiteral("same_password"),
                                         QStringLiteral("New password should be different from the old password."));
                    u.password = password;
                }
            }
            return FakeHttpResponse::json(compact(userJson(u)));
        }
        return authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("Not found"));
}

FakeHttpResponse FakeBackend::handleRpc(const FakeHttpRequest &request, const QString &name)
{
    RpcCall call;
    call.name = name;
    call.rawBody = request.body;
    call.args = QJsonDocument::fromJson(request.body).object();
    call.headers = request.headers;
    m_rpcCalls.append(call);
    Q_EMIT rpcCalled(name);

    if (request.method != "POST")
        return restError(405, QStringLiteral("PGRST101"), QStringLiteral("Only POST is supported here"));
    const QString token = bearerToken(request);
    if (token != m_anonKey) {
        const auto it = m_accessTokens.constFind(token);
        if (it == m_accessTokens.constEnd())
            return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWSError JWSInvalidSignature"));
        if (it->expiresAt <= nowSeconds())
            return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    }
    const auto handler = m_rpcHandlers.constFind(name);
    if (handler == m_rpcHandlers.constEnd())
        return restError(404, QStringLiteral("PGRST202"),
                         QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name));
    return (*handler)(call);
}

// ---------------------------------------------------------------------------------------

QString FakeLegacyAuthService::Request::field(const QString &name) const
{
    for (const auto &f : fields) {
        if (f.first == name)
            return f.second;
    }
    return {};
}

QStringList FakeLegacyAuthService::Request::fieldNames() const
{
    QStringList names;
    for (const auto &f : fields)
        names.append(f.first);
    return names;
}

FakeLegacyAuthService::FakeLegacyAuthService(QObject *parent)
    : QObject(parent)
{
    m_handler = [](const Request &r) {
        if (r.field(QStringLiteral("name")) == QLatin1String("forgotpwd"))
            return FakeHttpResponse::json(R"({"ret":1,"userID":"10086","msg":"ok"})");
        if (r.field(QStringLiteral("name")) == QLatin1String("check_and_update_user"))
            return FakeHttpResponse::json(R"({"type":1})");
        return FakeHttpResponse::json(R"({"ret":0,"msg":"unknown operation"})");
    };
    m_server.route("POST", QStringLiteral("/sdk/index2.php"), [this](const FakeHttpRequest &request) {
        Request r;
        r.headers = request.headers;
        if (!parseMultipart(request.header("content-type"), request.body, &r.fields))
            return FakeHttpResponse::text("bad form", 400);
        m_requests.append(r);
        return m_handler(r);
    });
}

bool FakeLegacyAuthService::listen()
{
    return m_server.listen();
}

QString FakeLegacyAuthService::baseUrl() const
{
    return m_server.url().toString();
}

bool FakeLegacyAuthService::parseMultipart(const QByteArray &contentType, const QByteArray &body,
                                           QList<QPair<QString, QString>> *fields)
{
    if (!contentType.startsWith("multipart/form-data"))
        return false;
    const qsizetype b = contentType.indexOf("boundary=");
    if (b < 0)
        return false;
    QByteArray boundary = contentType.mid(b + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    static const QRegularExpression nameRe(QStringLiteral("name=\"([^\"]*)\""));
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return true;
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return false;
        const QString headers = QString::fromUtf8(body.mid(pos, headerEnd - pos));
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            return false;
        const QRegularExpressionMatch m = nameRe.match(headers);
        if (!m.hasMatch())
            return false;
        fields->append({m.captured(1), QString::fromUtf8(body.mid(headerEnd + 4, next - headerEnd - 4))});
        pos = next + 2;
    }
}

} // namespace quillon::fakes
