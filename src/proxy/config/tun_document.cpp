#include "proxy/config/tun_document.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/server_core_manager_tun.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>

namespace quillon {

using json = nlohmann::ordered_json;

namespace {

std::string tunUtf8(const QString &text)
{
    return CoreConfigFile::utf8(text);
}

json stringArray(const QStringList &items)
{
    json out = json::array();
    for (const QString &item : items)
        out.push_back(tunUtf8(item));
    return out;
}

QString tunTextSetting(const char *key, const QString &defaultValue)
{
    return AppSetting::getUserStringConfig(QString::fromLatin1(key), defaultValue);
}

// A server address that was stored blank would leave the DNS server without an address,
// which the engine refuses; the default stands in for it.
QString serverSetting(const char *key, const QString &defaultValue)
{
    const QString value = tunTextSetting(key, defaultValue).trimmed();
    return value.isEmpty() ? defaultValue : value;
}

qint64 tunIntSetting(const char *key, qint64 defaultValue)
{
    return AppSetting::getUserIntConfig(QString::fromLatin1(key), defaultValue);
}

bool tunBoolSetting(const char *key, bool defaultValue)
{
    return AppSetting::getUserBoolConfig(QString::fromLatin1(key), defaultValue);
}

bool isPort(const json &value)
{
    return value.is_number_integer() && value.get<qint64>() >= 1 && value.get<qint64>() <= 65535;
}

// The actions a route rule may carry; a rule without one routes to its outbound.
const std::set<std::string> &routeActions()
{
    static const std::set<std::string> actions{"route", "route-options", "reject", "hijack-dns", "sniff",
                                                "resolve"};
    return actions;
}

QString problemText(TunDocument::RuleProblem problem)
{
    using P = TunDocument::RuleProblem;
    switch (problem) {
    case P::NotAnObject: return QStringLiteral("not a rule object");
    case P::UnknownAction: return QStringLiteral("unknown action");
    case P::UnknownOutbound: return QStringLiteral("unknown outbound");
    case P::NoOutbound: return QStringLiteral("no outbound");
    case P::BadPort: return QStringLiteral("port outside 1 to 65535");
    case P::EmptyLogical: return QStringLiteral("logical rule without rule objects");
    case P::None: break;
    }
    return QString();
}

// A choice of outbound that names none of the document's outbounds would make the engine
// refuse the whole configuration; the default choice stands in for it.
QString knownOutbound(const QString &value, const QString &defaultValue, const std::set<std::string> &outbounds,
                      const char *setting)
{
    if (outbounds.count(tunUtf8(value)))
        return value;
    qDebug().noquote() << QStringLiteral("TUN setting %1 names no outbound (%2); using %3")
                              .arg(QString::fromLatin1(setting), value, defaultValue);
    return defaultValue;
}

} // namespace

std::set<std::string> TunDocument::outboundTags(bool globalMode)
{
    std::set<std::string> outbounds{"socks-out", "proxy", "direct", "bypass", "block"};
    if (!globalMode)
        outbounds.insert("http-out");
    return outbounds;
}

TunDocument::RuleProblem TunDocument::routeRuleProblem(const json &rule, const std::set<std::string> &outbounds)
{
    if (!rule.is_object() || rule.empty())
        return RuleProblem::NotAnObject;
    std::string action = "route";
    if (rule.contains("action")) {
        if (!rule["action"].is_string() || !routeActions().count(rule["action"].get<std::string>()))
            return RuleProblem::UnknownAction;
        action = rule["action"].get<std::string>();
    }
    if (rule.contains("outbound")) {
        if (!rule["outbound"].is_string() || !outbounds.count(rule["outbound"].get<std::string>()))
            return RuleProblem::UnknownOutbound;
    } else if (action == "route") {
        return RuleProblem::NoOutbound;
    }
    if (rule.contains("port")) {
        const json &port = rule["port"];
        bool ok = isPort(port);
        if (port.is_array()) {
            ok = !port.empty();
            for (const json &item : port)
                ok = ok && isPort(item);
        }
        if (!ok)
            return RuleProblem::BadPort;
    }
    if (rule.contains("type") && rule["type"] == "logical") {
        const json *inner = rule.contains("rules") ? &rule["rules"] : nullptr;
        bool ok = inner && inner->is_array() && !inner->empty();
        if (ok) {
            for (const json &item : *inner)
                ok = ok && item.is_object() && !item.empty();
        }
        if (!ok)
            return RuleProblem::EmptyLogical;
    }
    return RuleProblem::None;
}

std::optional<TunDocument::DroppedRule> TunDocument::firstDroppedRule(const json &list)
{
    const std::set<std::string> outbounds = outboundTags(false);
    int position = 0;
    for (const json &rule : list) {
        ++position;
        const RuleProblem problem = routeRuleProblem(rule, outbounds);
        if (problem != RuleProblem::None)
            return DroppedRule{position, problem};
    }
    return std::nullopt;
}

QStringList TunDocument::appNames(const QString &list)
{
    QStringList names;
    for (const QString &part : list.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

TunDocument::Inputs TunDocument::fromSettings()
{
    Inputs in;
    in.dnsProxyServer = serverSetting("tun_dns_proxy_server",
                                      tunTextSetting("dns_resolver_global", CommonUtil::kDefaultGlobalDns));
    in.dnsProxyType = tunTextSetting("tun_dns_proxy_type", QStringLiteral("udp"));
    in.dnsLocalServer = serverSetting("tun_dns_local_server",
                                      tunTextSetting("dns_resolver_cn", CommonUtil::kDefaultChinaDns));
    in.dnsLocalType = tunTextSetting("tun_dns_local_type", QStringLiteral("https"));
    in.httpPort = tunIntSetting("httpPort", 2022);
    in.socksPort = tunIntSetting("socksPort", 1088);
    in.globalMode = tunBoolSetting("globalModev3", false);
    in.dnsProxyDetour = tunIntSetting("tun_dns_proxy_detour", 0);
    in.useTunCache = tunIntSetting("use_tun_cache", 1);
    in.mtu = tunIntSetting("net_mtu", 9000);
    in.enableIpv6 = tunIntSetting("enable_ipv6", 1);
    in.fakeIp = tunBoolSetting("tun_dns_fakeip", true);
    in.cachePath = QDir(CommonUtil::getMydataDirectory()).filePath(QStringLiteral("tun-cache.dat"));
    in.dohDomains = tunTextSetting("tun_doh_domains", kDefaultDohDomains).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString &domain : in.dohDomains)
        domain = domain.trimmed();

    const CoreConfigHooks &hooks = CoreConfigHooks::instance();
    if (in.globalMode) {
        in.directApps = QStringLiteral("morvex,quillon,Quillon");
        return in;
    }
    in.adblock = tunBoolSetting("tun_adblock", false);
    in.finalOutbound = tunTextSetting("tun_final", QStringLiteral("direct"));
    in.udp443 = tunTextSetting("tun_udp443", QStringLiteral("socks-out"));
    in.udp853 = tunTextSetting("tun_udp853", QStringLiteral("socks-out"));
    in.tcpLeft = tunTextSetting("tun_tcpleft", QStringLiteral("socks-out"));
    in.udpLeft = tunTextSetting("tun_udpleft", QStringLiteral("socks-out"));
    in.portRules = tunTextSetting("port_rules", QString());
    in.externRules = tunTextSetting("extern_rules", QString());
    in.advancedRules = ServerCoreManager::loadAdvancedRulesFromFile();
    in.directApps = hooks.directAppsString();
    in.proxyApps = hooks.proxyAppsString();
    in.rejectApps = hooks.rejectAppsString();
    return in;
}

json TunDocument::decodeRuleText(const QString &text)
{
    if (text.contains(QChar(0)))
        return json(json::value_t::discarded);
    return json::parse(tunUtf8(text), nullptr, false);
}

json TunDocument::parseRouteRules(const QString &text, const std::set<std::string> &outbounds,
                                  const QString &what)
{
    json rules = json::array();
    QString body = text.trimmed();
    if (body.isEmpty())
        return rules;
    if (!(body.startsWith(QLatin1Char('[')) && body.endsWith(QLatin1Char(']'))))
        body = QLatin1Char('[') + body + QLatin1Char(']');
    const json parsed = decodeRuleText(body);
    if (parsed.is_discarded() || !parsed.is_array()) {
        qDebug().noquote() << what + QStringLiteral(" are not a JSON list of rules; left out");
        return rules;
    }
    for (const json &rule : parsed) {
        const RuleProblem problem = routeRuleProblem(rule, outbounds);
        if (problem == RuleProblem::None)
            rules.push_back(rule);
        else
            qDebug().noquote() << what + QStringLiteral(": rule left out (%1): ").arg(problemText(problem))
                                      + QString::fromStdString(rule.dump());
    }
    return rules;
}

json TunDocument::parsePortRules(const QString &text, const std::set<std::string> &outbounds)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    json rules = json::array();
    for (const QString &entry : text.split(QLatin1Char('|'))) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 3)
            continue;
        const QString network = parts.at(0).trimmed().toLower();
        const QString port = parts.at(1).trimmed();
        const QString outbound = parts.at(2).trimmed();
        const int number = digits.match(port).hasMatch() ? port.toInt() : 0;
        if ((network != QLatin1String("tcp") && network != QLatin1String("udp")) || number < 1 || number > 65535
            || !outbounds.count(tunUtf8(outbound))) {
            qDebug().noquote() << "Port rule left out: " + entry;
            continue;
        }
        rules.push_back({{"network", tunUtf8(network)}, {"port", number}, {"outbound", tunUtf8(outbound)}});
    }
    return rules;
}

json TunDocument::compose(const Inputs &in)
{
    const std::set<std::string> outbounds = outboundTags(in.globalMode);

    QStringList directNames = appNames(in.directApps);
    QStringList proxyNames = appNames(in.proxyApps);
    QStringList rejectNames = appNames(in.rejectApps);
    // A process rule with no names would match every process.
    if (directNames.isEmpty())
        directNames = appNames(QStringLiteral("morvex,quillon,Quillon"));
    if (proxyNames.isEmpty())
        proxyNames = {QStringLiteral("FakeProxyApp.app")};
    if (rejectNames.isEmpty())
        rejectNames = {QStringLiteral("FakeRejectApp.app")};
    const json directList = stringArray(directNames);

    json doc = json::object();
    doc["log"] = {{"level", "panic"}, {"disabled", true}};

    json servers = json::array();
    if (in.fakeIp) {
        servers.push_back({{"type", "fakeip"}, {"tag", "fakeip"}, {"inet4_range", "198.18.0.0/15"},
                           {"inet6_range", "fc00::/18"}});
    }
    servers.push_back({{"type", "local"}, {"tag", "dns-local"}});
    servers.push_back({{"type", tunUtf8(in.dnsLocalType)}, {"server", tunUtf8(in.dnsLocalServer)}, {"tag", "dns-direct"}});
    json remote = {{"type", tunUtf8(in.dnsProxyType)}, {"server", tunUtf8(in.dnsProxyServer)}};
    if (in.dnsProxyDetour == 1)
        remote["detour"] = "socks-out";
    remote["tag"] = "dns-remote";
    servers.push_back(remote);

    json dnsRules = json::array();
    dnsRules.push_back({{"domain_suffix", stringArray(in.dohDomains)}, {"server", "dns-direct"}});
    if (!in.globalMode && in.adblock) {
        dnsRules.push_back({{"rule_set", json::array({"geosite:category-ads-all"})},
                            {"action", "predefined"},
                            {"rcode", "REFUSED"}});
    }
    if (in.fakeIp)
        dnsRules.push_back({{"query_type", json::array({"A", "AAAA"})}, {"server", "fakeip"}});
    dnsRules.push_back({{"process_name", directList}, {"server", "dns-direct"}});

    json dns = json::object();
    dns["servers"] = servers;
    dns["rules"] = dnsRules;
    dns["final"] = "dns-remote";
    dns["disable_cache"] = false;
    dns["independent_cache"] = true;
    doc["dns"] = dns;

    json address = json::array({"172.19.0.1/30"});
    if (in.enableIpv6 == 1)
        address.push_back("fdfe:dcba:9876::1/126");
    json tun = json::object();
    tun["domain_strategy"] = "";
    tun["endpoint_independent_nat"] = true;
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["address"] = address;
    tun["auto_route"] = true;
    tun["mtu"] = in.mtu;
    tun["strict_route"] = true;
    tun["stack"] = "system";
    tun["sniff"] = true;
    tun["sniff_override_destination"] = true;
    doc["inbounds"] = json::array({tun});

    json outs = json::array();
    if (!in.globalMode)
        outs.push_back({{"type", "http"}, {"tag", "http-out"}, {"server", "127.0.0.1"}, {"server_port", in.httpPort}});
    outs.push_back({{"type", "socks"}, {"tag", "socks-out"}, {"server", "127.0.0.1"}, {"server_port", in.socksPort},
                    {"version", "5"}});
    outs.push_back({{"type", "socks"}, {"tag", "proxy"}, {"server", "127.0.0.1"}, {"server_port", in.socksPort},
                    {"version", "5"}});
    outs.push_back({{"tag", "direct"}, {"type", "direct"}});
    outs.push_back({{"tag", "bypass"}, {"type", "direct"}});
    outs.push_back({{"tag", "block"}, {"type", "block"}});
    doc["outbounds"] = outs;

    json rules = json::array();
    rules.push_back({{"ip_cidr", json::array({"127.0.0.0/8", "::1/128"})}, {"outbound", "direct"}});
    rules.push_back({{"action", "hijack-dns"}, {"port", json::array({53})}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    rules.push_back({{"process_name", directList}, {"outbound", "direct"}});
    QString finalOutbound = QStringLiteral("socks-out");
    if (!in.globalMode) {
        const QString socksOut = QStringLiteral("socks-out");
        for (const json &rule : parseRouteRules(in.externRules, outbounds, QStringLiteral("Remote route rules")))
            rules.push_back(rule);
        for (const json &rule : parseRouteRules(in.advancedRules, outbounds, QStringLiteral("Advanced rules")))
            rules.push_back(rule);
        for (const json &rule : parsePortRules(in.portRules, outbounds))
            rules.push_back(rule);
        rules.push_back({{"process_name", stringArray(rejectNames)}, {"action", "reject"}});
        rules.push_back({{"network", "udp"}, {"port", 443},
                         {"outbound", tunUtf8(knownOutbound(in.udp443, socksOut, outbounds, "tun_udp443"))}});
        rules.push_back({{"network", "udp"}, {"port", 853},
                         {"outbound", tunUtf8(knownOutbound(in.udp853, socksOut, outbounds, "tun_udp853"))}});
        rules.push_back({{"process_name", stringArray(proxyNames)}, {"outbound", "socks-out"}});
        rules.push_back({{"network", "tcp"}, {"port", json::array({443, 80})}, {"outbound", "http-out"}});
        rules.push_back({{"network", "tcp"},
                         {"outbound", tunUtf8(knownOutbound(in.tcpLeft, socksOut, outbounds, "tun_tcpleft"))}});
        rules.push_back({{"network", "udp"},
                         {"outbound", tunUtf8(knownOutbound(in.udpLeft, socksOut, outbounds, "tun_udpleft"))}});
        finalOutbound = knownOutbound(in.finalOutbound, QStringLiteral("direct"), outbounds, "tun_final");
    }
    json route = json::object();
    route["auto_detect_interface"] = true;
    route["find_process"] = true;
    route["default_domain_resolver"] = "dns-local";
    route["rules"] = rules;
    route["final"] = tunUtf8(finalOutbound);
    doc["route"] = route;

    const bool cache = in.useTunCache == 1;
    json cacheFile = json::object();
    cacheFile["enabled"] = cache;
    cacheFile["path"] = cache ? tunUtf8(in.cachePath) : std::string();
    doc["experimental"] = {{"cache_file", cacheFile}};
    return doc;
}

} // namespace quillon
