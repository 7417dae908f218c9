#include "proxy/net/ip_util.h"

#include "core/settings/app_setting.h"
#include "proxy/net/cancel_token.h"
#include "proxy/net/ip_literal.h"
#include "proxy/net/tavoro_proxy_aware_adapter.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QUrlQuery>

#include <memory>

namespace quillon {

namespace {

IpUtil::Timeouts &currentTimeouts()
{
    static IpUtil::Timeouts timeouts;
    return timeouts;
}

QString setting(const char *key, const char *defaultValue)
{
    return AppSetting::getUserStringConfig(QString::fromLatin1(key), QString::fromLatin1(defaultValue)).trimmed();
}

// The first of `keys` that is present and not null.
QJsonValue firstOf(const QJsonObject &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull())
            return v;
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Sends GETs either directly or through the SOCKS5 adapter, for one series of requests.
class Requester {
public:
    Requester(int port, const QString &proxyHost)
    {
        if (port > 0) {
            m_adapter = std::make_unique<TavoroProxyAwareAdapter>(proxyHost, port);
        } else {
            m_direct = std::make_unique<QNetworkAccessManager>();
            m_direct->setProxy(QNetworkProxy::NoProxy);
        }
    }

    QCoro::Task<HttpResult> get(QNetworkRequest request, ClientTimeouts timeouts, CancelToken *cancel = nullptr)
    {
        if (m_adapter)
            co_return co_await m_adapter->fetch(std::move(request), QByteArrayLiteral("GET"), {}, timeouts, cancel);
        co_return co_await fetchWithTimeouts(*m_direct, std::move(request), QByteArrayLiteral("GET"), {}, timeouts,
                                             cancel);
    }

private:
    std::unique_ptr<TavoroProxyAwareAdapter> m_adapter;
    std::unique_ptr<QNetworkAccessManager> m_direct;
};

} // namespace

QVariantMap IpInfoResult::toMap() const
{
    return {{QStringLiteral("success"), success},   {QStringLiteral("ip"), ip},
            {QStringLiteral("country"), country},   {QStringLiteral("country_code"), country_code},
            {QStringLiteral("region"), region},     {QStringLiteral("city"), city},
            {QStringLiteral("error"), error}};
}

QString IpLocation::toText() const
{
    return QStringLiteral("{ip: %1, country: %2, country_code: %3, region: %4, city: %5}")
        .arg(ip, country, country_code, region, city);
}

void IpUtil::setTimeouts(const Timeouts &timeouts)
{
    currentTimeouts() = timeouts;
}

IpUtil::Timeouts IpUtil::timeouts()
{
    return currentTimeouts();
}

bool IpUtil::_isValidIp(const QString &text)
{
    return isIpLiteral(text);
}

QString IpUtil::_str(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
    case QJsonValue::Bool:
        return {};
    case QJsonValue::String:
        return value.toString().trimmed();
    case QJsonValue::Double:
        return value.toVariant().toString().trimmed();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

QStringList IpUtil::resolverAddresses()
{
    auto split = [](const QString &text) {
        QStringList out;
        for (const QString &part : text.split(QLatin1Char(';'))) {
            if (!part.trimmed().isEmpty())
                out.append(part.trimmed());
        }
        return out;
    };
    QStringList list = split(AppSetting::getUserStringConfig(
        QStringLiteral("dns_servers"),
        QStringLiteral("https://doh.pub/resolve;https://dns.alidns.com/resolve;https://sm2.doh.pub/resolve")));
    if (list.isEmpty())
        list = split(setting("dns_servers_fallback",
                             "https://dns.alidns.com/resolve;https://doh.pub/resolve;https://sm2.doh.pub/resolve"));
    return list;
}

QStringList IpUtil::echoServices(const QString &url)
{
    QStringList out;
    if (!url.trimmed().isEmpty())
        out.append(url.trimmed());
    out << setting("ip_echo_json_url", "https://api64.ipify.org/?format=json")
        << setting("ip_echo_ipinfo_url", "https://ipinfo.io/ip")
        << setting("ip_echo_trace_url", "https://www.cloudflare.com/cdn-cgi/trace")
        << setting("ip_echo_plain_url", "https://ipecho.net/plain")
        << setting("ip_echo_aws_url", "https://checkip.amazonaws.com");
    return out;
}

IpLocation IpUtil::genericParser(const QJsonObject &json)
{
    return {_str(firstOf(json, {"ip", "ipAddress", "query"})),
            _str(firstOf(json, {"country", "country_name", "countryName"})),
            _str(firstOf(json, {"country_code", "countryCode"})), _str(firstOf(json, {"region", "regionName"})),
            _str(firstOf(json, {"city", "cityName"}))};
}

IpLocation IpUtil::ipinfoParser(const QJsonObject &json)
{
    const QString code = _str(json.value(QLatin1String("country")));
    QString country = code;
    country.replace(QStringLiteral("CN"), QStringLiteral("China"));
    country.replace(QStringLiteral("TW"), QStringLiteral("China"));
    return {_str(json.value(QLatin1String("ip"))), country, code, _str(json.value(QLatin1String("region"))),
            _str(json.value(QLatin1String("city")))};
}

QList<IpApiConfig> IpUtil::lookupServices(const QString &url)
{
    QList<IpApiConfig> out;
    out.append({setting("ip_lookup_geoip_url", "https://api.ip.sb/geoip"), [](const QJsonObject &j) {
                    return IpLocation{_str(j.value(QLatin1String("ip"))), _str(j.value(QLatin1String("country"))),
                                      _str(firstOf(j, {"country_code", "countryCode"})),
                                      _str(j.value(QLatin1String("region"))), _str(j.value(QLatin1String("city")))};
                }});
    out.append({setting("ip_lookup_apijson_url", "https://freeipapi.com/api/json"), [](const QJsonObject &j) {
                    return IpLocation{_str(j.value(QLatin1String("ipAddress"))),
                                      _str(j.value(QLatin1String("countryName"))),
                                      _str(j.value(QLatin1String("countryCode"))),
                                      _str(j.value(QLatin1String("regionName"))),
                                      _str(j.value(QLatin1String("cityName")))};
                }});
    out.append({setting("ip_lookup_ipinfo_url", "https://ipinfo.io/json"), &IpUtil::ipinfoParser});
    out.append({setting("ip_lookup_thordata_url", "https://ipinfo.thordata.com/"), &IpUtil::ipinfoParser});
    if (!url.trimmed().isEmpty())
        out.append({url.trimmed(), &IpUtil::genericParser});
    return out;
}

std::optional<QJsonObject> IpUtil::jsonObjectOf(const HttpResult &result)
{
    const QByteArray type = result.rawHeader("Content-Type").split(';').first().trimmed().toLower();
    // Standard resolvers label their replies "application/dns-json"; those count too.
    const bool json = type == "application/json" || type == "text/json" || type == "application/dns-json"
                      || type.endsWith("+json");
    if (!json)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString IpUtil::parseDnsAnswer(const QJsonObject &reply)
{
    const QJsonValue answers = reply.value(QLatin1String("Answer"));
    if (!answers.isArray())
        return {};
    for (const QJsonValue &entry : answers.toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonObject record = entry.toObject();
        const QJsonValue type = record.value(QLatin1String("type"));
        const QJsonValue data = record.value(QLatin1String("data"));
        if (type.isDouble() && type.toDouble() == 1 && data.isString() && _isValidIp(data.toString()))
            return data.toString();
    }
    return {};
}

QCoro::Task<QString> IpUtil::resolveDomain(QString host)
{
    if (_isValidIp(host))
        co_return host;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const ClientTimeouts limits = timeouts().resolve;
    for (const QString &resolver : resolverAddresses()) {
        QUrl url(resolver);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("name"), host);
        query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("Accept", "application/dns-json");
        const HttpResult result = co_await fetchWithTimeouts(manager, request, QByteArrayLiteral("GET"), {}, limits);
        if (result.status != 200)
            continue;
        const std::optional<QJsonObject> reply = jsonObjectOf(result);
        if (!reply)
            continue;
        const QString address = parseDnsAnswer(*reply);
        if (!address.isEmpty()) {
            qDebug().noquote() << QStringLiteral("get ip ") + address + QStringLiteral(" with ") + resolver;
            co_return address;
        }
    }
    co_return host;
}

QString IpUtil::parseEchoReply(const QString &body)
{
    const QString text = body.trimmed();
    if (_isValidIp(text))
        return text;
    if (text.contains(QLatin1Char('=')) && !text.startsWith(QLatin1Char('{'))) {
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char('='));
            if (parts.size() == 2 && parts.at(0).trimmed() == QLatin1String("ip")
                && _isValidIp(parts.at(1).trimmed()))
                return parts.at(1).trimmed();
        }
        return {};
    }
    if (text.startsWith(QLatin1Char('{'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject())
            return {};
        const QJsonValue value = firstOf(doc.object(), {"ip", "ipAddress", "query"});
        const QString address = value.isString() ? value.toString().trimmed() : value.toVariant().toString().trimmed();
        return _isValidIp(address) ? address : QString();
    }
    return {};
}

QCoro::Task<QString> IpUtil::getMyIp(QString url, int port, QString proxyHost)
{
    Requester requester(port, proxyHost);
    const ClientTimeouts limits = timeouts().echo;
    for (const QString &service : echoServices(url)) {
        QNetworkRequest request{QUrl(service)};
        request.setRawHeader("Accept", "text/plain, application/json");
        const HttpResult result = co_await requester.get(request, limits);
        if (result.status != 200)
            continue;
        const QString address = parseEchoReply(QString::fromUtf8(result.body));
        if (!address.isEmpty())
            co_return address;
    }
    co_return QString();
}

QCoro::Task<IpInfoResult> IpUtil::getIpInfo(CancelToken *cancelToken, QString url, int port, QString proxyHost)
{
    QPointer<CancelToken> token(cancelToken);
    Requester requester(port, proxyHost);
    const ClientTimeouts limits = timeouts().lookup;
    QString lastError;
    FetchFailure lastFailure = FetchFailure::NoAnswer;
    const auto cancelled = [] {
        IpInfoResult r;
        r.error = QStringLiteral("cancelled");
        return r;
    };
    for (const IpApiConfig &service : lookupServices(url)) {
        if (token && token->isCancelled())
            co_return cancelled();
        QNetworkRequest request{QUrl(service.url)};
        request.setRawHeader("Accept", "application/json");
        const HttpResult result = co_await requester.get(request, limits, token.data());
        if (token && token->isCancelled())
            co_return cancelled();
        if (!result.hasReply()) {
            lastError = service.url + QStringLiteral(": ") + result.errorString;
            lastFailure = fetchFailureOf(result);
            continue;
        }
        if (result.status < 200 || result.status > 299) {
            lastError = service.url + QStringLiteral(": HTTP status ") + QString::number(result.status);
            lastFailure = FetchFailure::NoAnswer;
            continue;
        }
        const std::optional<QJsonObject> json = result.status == 200 ? jsonObjectOf(result) : std::nullopt;
        if (json) {
            const IpLocation location = service.parser(*json);
            if (!location.ip.isEmpty()) {
                qDebug().noquote() << QStringLiteral("getIpInfo from ") + service.url + QStringLiteral(": ")
                                          + location.toText();
                IpInfoResult r;
                r.success = true;
                r.ip = location.ip;
                r.country = location.country;
                r.country_code = location.country_code;
                r.region = location.region;
                r.city = location.city;
                co_return r;
            }
        }
        lastError = QStringLiteral("Empty response from ") + service.url;
        lastFailure = FetchFailure::Unreadable;
    }
    IpInfoResult failed;
    failed.error = lastError;
    failed.failure = lastFailure;
    co_return failed;
}

} // namespace quillon
