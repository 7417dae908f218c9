#pragma once

#include "core/platform/fetch_failure.h"
#include "proxy/net/http_client_types.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace quillon {

class CancelToken;

// Where an address is located, as `getIpInfo` answers it.
struct IpInfoResult {
    bool success = false;
    QString ip;
    QString country;
    QString country_code;
    QString region;
    QString city;
    QString error;
    FetchFailure failure = FetchFailure::None; // why a lookup that did not succeed failed

    QVariantMap toMap() const;
};

// The five location texts a lookup service's reply is parsed into.
struct IpLocation {
    QString ip;
    QString country;
    QString country_code;
    QString region;
    QString city;

    QString toText() const; // "{ip: ..., country: ..., ...}" for the log
};

// One IP-lookup service: its address and how its reply maps to a location.
struct IpApiConfig {
    QString url;
    std::function<IpLocation(const QJsonObject &)> parser;
};

// DNS over HTTPS, the public address (directly or through a SOCKS5 port) and IP lookup.
// Every service address is a setting, so a test or the remote configuration can move it.
class IpUtil {
public:
    struct Timeouts {
        ClientTimeouts resolve{std::chrono::seconds(5), std::chrono::seconds(5)};
        ClientTimeouts echo{std::chrono::seconds(5), std::chrono::seconds(5)};
        ClientTimeouts lookup{std::chrono::seconds(6), std::chrono::seconds(6)};
    };
    static void setTimeouts(const Timeouts &timeouts);
    static Timeouts timeouts();

    // An address from the first resolver's A record, else `host` itself. Never fails.
    static QCoro::Task<QString> resolveDomain(QString host);
    // The first valid address an echo service reports (`url` first when given), else "".
    // With `port` > 0 every request goes through the SOCKS5 proxy at `proxyHost`:`port`.
    static QCoro::Task<QString> getMyIp(QString url, int port,
                                        QString proxyHost = QStringLiteral("127.0.0.1"));
    // The location of this machine's public address; `url` is an extra service tried last.
    static QCoro::Task<IpInfoResult> getIpInfo(CancelToken *cancelToken, QString url, int port,
                                               QString proxyHost = QStringLiteral("127.0.0.1"));

    // An IPv4 or IPv6 address literal.
    static bool _isValidIp(const QString &text);
    // A missing, null or boolean value gives ""; anything else its text, trimmed.
    static QString _str(const QJsonValue &value);

    // Resolvers from setting `dns_servers`, else the built-in fallback list.
    static QStringList resolverAddresses();
    static QStringList echoServices(const QString &url);
    static QList<IpApiConfig> lookupServices(const QString &url);
    // The address in one echo reply (bare, key=value lines or JSON), else "".
    static QString parseEchoReply(const QString &body);
    // The address in one resolver reply, else "".
    static QString parseDnsAnswer(const QJsonObject &reply);
    static IpLocation genericParser(const QJsonObject &json);
    static IpLocation ipinfoParser(const QJsonObject &json);
    // Bodies labelled as JSON (including DNS JSON) that decode to an object.
    static std::optional<QJsonObject> jsonObjectOf(const HttpResult &result);
};

} // namespace quillon
