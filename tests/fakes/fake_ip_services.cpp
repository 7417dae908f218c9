#include "fakes/fake_ip_services.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillon::fakes {

namespace {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString pathOf(FakeIpEchoService::Format format)
{
    switch (format) {
    case FakeIpEchoService::Format::Json: return QStringLiteral("/?format=json");
    case FakeIpEchoService::Format::Bare: return QStringLiteral("/ip");
    case FakeIpEchoService::Format::Trace: return QStringLiteral("/cdn-cgi/trace");
    case FakeIpEchoService::Format::Plain: return QStringLiteral("/plain");
    case FakeIpEchoService::Format::Root: return QStringLiteral("/");
    }
    return {};
}

QString pathOf(FakeIpLookupService::Format format)
{
    switch (format) {
    case FakeIpLookupService::Format::GeoIp: return QStringLiteral("/geoip");
    case FakeIpLookupService::Format::ApiJson: return QStringLiteral("/api/json");
    case FakeIpLookupService::Format::IpInfo: return QStringLiteral("/json");
    case FakeIpLookupService::Format::Thordata: return QStringLiteral("/");
    }
    return {};
}

} // namespace

FakeIpEchoService::FakeIpEchoService(QObject *parent)
    : QObject(parent)
{
    using F = Format;
    m_server.route("GET", QStringLiteral("/ip"), [this](const FakeHttpRequest &) { return answer(F::Bare); });
    m_server.route("GET", QStringLiteral("/cdn-cgi/trace"), [this](const FakeHttpRequest &) { return answer(F::Trace); });
    m_server.route("GET", QStringLiteral("/plain"), [this](const FakeHttpRequest &) { return answer(F::Plain); });
    m_server.route("GET", QStringLiteral("/"), [this](const FakeHttpRequest &r) {
        return answer(r.query.queryItemValue(QStringLiteral("format")) == QLatin1String("json") ? F::Json : F::Root);
    });
}

FakeHttpResponse FakeIpEchoService::answer(Format format) const
{
    if (m_overrides.contains(int(format)))
        return m_overrides.value(int(format));
    switch (format) {
    case Format::Json:
        return FakeHttpResponse::json(compact({{QStringLiteral("ip"), m_address}}));
    case Format::Trace:
        return FakeHttpResponse::text("fl=12f34\nh=echo.test\nip=" + m_address.toUtf8()
                                      + "\nts=1700000000.1\nvisit_scheme=https\nloc=DE\n");
    default:
        return FakeHttpResponse::text(m_address.toUtf8() + "\n");
    }
}

QString FakeIpEchoService::url(Format format, const QString &host) const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(m_server.port()).arg(pathOf(format));
}

int FakeIpEchoService::hits(Format format) const
{
    int count = 0;
    for (const FakeHttpRequest &r : m_server.requests()) {
        const bool json = r.query.queryItemValue(QStringLiteral("format")) == QLatin1String("json");
        const QString path = r.path.isEmpty() ? QStringLiteral("/") : r.path;
        if (format == Format::Json ? (path == QLatin1String("/") && json)
            : format == Format::Root ? (path == QLatin1String("/") && !json)
                                     : path == pathOf(format))
            ++count;
    }
    return count;
}

FakeIpLookupService::FakeIpLookupService(QObject *parent)
    : QObject(parent)
{
    for (Format f : {Format::GeoIp, Format::ApiJson, Format::IpInfo, Format::Thordata})
        m_server.route("GET", pathOf(f), [this, f](const FakeHttpRequest &) { return answer(f); });
}

FakeHttpResponse FakeIpLookupService::answer(Format format) const
{
    if (m_overrides.contains(int(format)))
        return m_overrides.value(int(format));
    const Location &l = m_location;
    switch (format) {
    case Format::GeoIp:
        return FakeHttpResponse::json(compact({{QStringLiteral("ip"), l.ip},
                                               {QStringLiteral("country"), l.country},
                                               {QStringLiteral("country_code"), l.countryCode},
                                               {QStringLiteral("region"), l.region},
                                               {QStringLiteral("city"), l.city},
                                               {QStringLiteral("asn"), 3320}}));
    case Format::ApiJson:
        return FakeHttpResponse::json(compact({{QStringLiteral("ipVersion"), 4},
                                               {QStringLiteral("ipAddress"), l.ip},
                                               {QStringLiteral("countryName"), l.country},
                                               {QStringLiteral("countryCode"), l.countryCode},
                                               {QStringLiteral("regionName"), l.region},
                                               {QStringLiteral("cityName"), l.city}}));
    case Format::IpInfo:
    case Format::Thordata:
        return FakeHttpResponse::json(compact({{QStringLiteral("ip"), l.ip},
                                               {QStringLiteral("country"), l.countryCode},
                                               {QStringLiteral("region"), l.region},
                                               {QStringLiteral("city"), l.city},
                                               {QStringLiteral("org"), QStringLiteral("AS3320 Example")}}));
    }
    return {};
}

QString FakeIpLookupService::url(Format format) const
{
    return m_server.url(pathOf(format)).toString();
}

FakeDohServer::FakeDohServer(QObject *parent)
    : QObject(parent)
{
    m_server.route("GET", QStringLiteral("/resolve"), [this](const FakeHttpRequest &r) {
        const QString name = r.query.queryItemValue(QStringLiteral("name"));
        QJsonObject reply{{QStringLiteral("Status"), 0},
                          {QStringLiteral("TC"), false},
                          {QStringLiteral("RD"), true},
                          {QStringLiteral("RA"), true},
                          {QStringLiteral("Question"),
                           QJsonArray{QJsonObject{{QStringLiteral("name"), name + QLatin1Char('.')},
                                                  {QStringLiteral("type"), 1}}}}};
        if (m_answers.contains(name.toLower()))
            reply.insert(QStringLiteral("Answer"), m_answers.value(name.toLower()));
        else
            reply.insert(QStringLiteral("Status"), 3); // NXDOMAIN
        FakeHttpResponse response = FakeHttpResponse::json(compact(reply), m_status);
        response.contentType = m_contentType;
        return response;
    });
}

QJsonObject FakeDohServer::record(const QString &name, int type, const QString &data)
{
    return {{QStringLiteral("name"), name + QLatin1Char('.')},
            {QStringLiteral("type"), type},
            {QStringLiteral("TTL"), 300},
            {QStringLiteral("data"), data}};
}

QString FakeDohServer::url() const
{
    return m_server.url(QStringLiteral("/resolve")).toString();
}

QStringList FakeDohServer::queriedNames() const
{
    QStringList out;
    for (const FakeHttpRequest &r : m_server.requests())
        out.append(r.query.queryItemValue(QStringLiteral("name")));
    return out;
}

} // namespace quillon::fakes
