#pragma once

#include "fakes/fake_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

namespace quillon::fakes {

// IP-echo services, one route per answer format, all answering `address()`.
class FakeIpEchoService : public QObject {
    Q_OBJECT
public:
    enum class Format {
        Json,  // "/?format=json": {"ip": "..."}
        Bare,  // "/ip": the bare address
        Trace, // "/cdn-cgi/trace": key=value lines, one of them ip=...
        Plain, // "/plain": the bare address
        Root,  // "/": the bare address
    };
    Q_ENUM(Format)

    explicit FakeIpEchoService(QObject *parent = nullptr);
    bool listen() { return m_server.listen(); }
    void setAddress(const QString &address) { m_address = address; }
    QString address() const { return m_address; }
    // Replaces the answer of one format (a failure status, a delay, a custom body).
    void setReply(Format format, const FakeHttpResponse &response) { m_overrides.insert(int(format), response); }
    void clearReplies() { m_overrides.clear(); }
    // Address of one format's route; `host` lets a proxy see a name instead of 127.0.0.1.
    QString url(Format format, const QString &host = QStringLiteral("127.0.0.1")) const;
    FakeHttpServer &server() { return m_server; }
    int hits(Format format) const;

private:
    FakeHttpResponse answer(Format format) const;
    FakeHttpServer m_server;
    QString m_address = QStringLiteral("203.0.113.7");
    QHash<int, FakeHttpResponse> m_overrides;
};

// IP-lookup services, one route per reply shape.
class FakeIpLookupService : public QObject {
    Q_OBJECT
public:
    enum class Format {
        GeoIp,    // "/geoip": ip, country, country_code, region, city
        ApiJson,  // "/api/json": ipAddress, countryName, countryCode, regionName, cityName
        IpInfo,   // "/json": ip, country (the code), region, city
        Thordata, // "/": like IpInfo
    };
    Q_ENUM(Format)

    struct Location {
        QString ip = QStringLiteral("203.0.113.7");
        QString country = QStringLiteral("Germany");
        QString countryCode = QStringLiteral("DE");
        QString region = QStringLiteral("Berlin");
        QString city = QStringLiteral("Berlin");
    };

    explicit FakeIpLookupService(QObject *parent = nullptr);
    bool listen() { return m_server.listen(); }
    void setLocation(const Location &location) { m_location = location; }
    void setReply(Format format, const FakeHttpResponse &response) { m_overrides.insert(int(format), response); }
    QString url(Format format) const;
    FakeHttpServer &server() { return m_server; }

private:
    FakeHttpResponse answer(Format format) const;
    FakeHttpServer m_server;
    Location m_location;
    QHash<int, FakeHttpResponse> m_overrides;
};

// A DNS-over-HTTPS resolver in the JSON form: GET "/resolve?name=...&type=A".
class FakeDohServer : public QObject {
    Q_OBJECT
public:
    explicit FakeDohServer(QObject *parent = nullptr);
    bool listen() { return m_server.listen(); }
    // The answer records for a name: objects with name, type, TTL and data.
    void setAnswers(const QString &name, const QJsonArray &answers) { m_answers.insert(name.toLower(), answers); }
    static QJsonObject record(const QString &name, int type, const QString &data);
    void setContentType(const QByteArray &type) { m_contentType = type; }
    void setStatus(int status) { m_status = status; }
    QString url() const;
    QStringList queriedNames() const;
    FakeHttpServer &server() { return m_server; }

private:
    FakeHttpServer m_server;
    QHash<QString, QJsonArray> m_answers;
    QByteArray m_contentType = "application/dns-json";
    int m_status = 200;
};

} // namespace quillon::fakes
