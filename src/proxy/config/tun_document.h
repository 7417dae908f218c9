#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace quillon {

// The TUN engine's configuration document, composed from plain inputs so that every
// combination can be checked without files or settings.
class TunDocument {
public:
    struct Inputs {
        QString dnsProxyServer;
        QString dnsProxyType = QStringLiteral("udp");
        QString dnsLocalServer;
        QString dnsLocalType = QStringLiteral("https");
        qint64 httpPort = 2022;
        qint64 socksPort = 1088;
        bool globalMode = false;
        qint64 dnsProxyDetour = 0;
        qint64 useTunCache = 1;
        qint64 mtu = 9000;
        qint64 enableIpv6 = 1;
        bool fakeIp = true;
        bool adblock = false;
        QString finalOutbound = QStringLiteral("direct");
        QString udp443 = QStringLiteral("socks-out");
        QString udp853 = QStringLiteral("socks-out");
        QString tcpLeft = QStringLiteral("socks-out");
        QString udpLeft = QStringLiteral("socks-out");
        QString portRules;     // protocol:port:action entries joined with "|"
        QString externRules;   // route-rule objects separated by commas
        QString advancedRules; // a JSON list of route-rule objects
        QString directApps;    // comma-separated application names
        QString proxyApps;
        QString rejectApps;
        QString cachePath;
        QStringList dohDomains; // resolvers whose own names are resolved directly
    };

    // Reads every input from the settings, the application lists and the advanced rules file.
    static Inputs fromSettings();

    static nlohmann::ordered_json compose(const Inputs &in);

    // Comma-separated names, split, trimmed, empty ones dropped.
    static QStringList appNames(const QString &list);

    // Route rule text as one JSON document: the decoded value, or a discarded one when the
    // text is not exactly one JSON document (a NUL, which the JSON reader takes for the end
    // of the text, and anything after the value included). The advanced rules page checks
    // with it what this document later reads with it.
    static nlohmann::ordered_json decodeRuleText(const QString &text);

    // The route-rule objects of a JSON list (or of objects separated by commas without the
    // brackets) that are fit for the document; malformed text or rules are left out and
    // logged under `what`.
    static nlohmann::ordered_json parseRouteRules(const QString &text, const std::set<std::string> &outbounds,
                                                  const QString &what);
    // The route rules of the port rule entries that name a protocol, a port from 1 to 65535
    // and one of the outbounds.
    static nlohmann::ordered_json parsePortRules(const QString &text, const std::set<std::string> &outbounds);

    // Why the document leaves a route rule out.
    enum class RuleProblem { None, NotAnObject, UnknownAction, UnknownOutbound, NoOutbound, BadPort, EmptyLogical };
    struct DroppedRule {
        int position = 0; // 1 for the list's first element
        RuleProblem problem = RuleProblem::None;
    };
    // The outbound tags the document defines (http-out only outside global mode).
    static std::set<std::string> outboundTags(bool globalMode);
    static RuleProblem routeRuleProblem(const nlohmann::ordered_json &rule, const std::set<std::string> &outbounds);
    // The first element of a JSON list of route rules that the document would leave out, as
    // the advanced rules reach it outside global mode; none when every element is used.
    static std::optional<DroppedRule> firstDroppedRule(const nlohmann::ordered_json &list);

    static inline const QString kDefaultDohDomains =
        QStringLiteral("dns.google;cloudflare-dns.com;dns.alidns.com;doh.pub");
};

} // namespace quillon
