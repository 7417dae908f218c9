#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "native/sm4_cipher.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/server_core_manager_tun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include "fakes/config_file_support.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>

using namespace quillon;
using json = nlohmann::ordered_json;
using namespace quillon::testing;

namespace {

const QString kDeviceId = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");

json parse(const QString &text)
{
    return testing::parse(text.toUtf8());
}

QString js(const json &value)
{
    return QString::fromStdString(value.dump());
}

// The failure text of a task that should fail (waiting on a failing task directly never ends).
QCoro::Task<QString> failureOf(QCoro::Task<QString> task)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

// Permission bits as the file mode has them (without Qt's bits for the current user).
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

QString dataPath(const QString &name)
{
    return QDir(CommonUtil::getMydataDirectory()).filePath(name);
}

// The route rules that come from the user's and the remote configuration's texts: those
// between the direct process rule and the reject rule.
json rulesFromTexts(const json &doc)
{
    json out = json::array();
    const json &rules = doc["route"]["rules"];
    for (size_t i = 5; i < rules.size(); ++i) {
        if (rules[i].value("action", std::string()) == "reject" && rules[i].contains("process_name"))
            break;
        out.push_back(rules[i]);
    }
    return out;
}

std::set<std::string> tagsOf(const json &list)
{
    std::set<std::string> tags;
    for (const json &item : list)
        tags.insert(item.value("tag", std::string()));
    return tags;
}

// Every outbound, detour and DNS server that the document names must be one it defines.
void checkReferences(const json &node, const std::set<std::string> &outbounds, QStringList *problems)
{
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if ((it.key() == "outbound" || it.key() == "detour")
                && (!it->is_string() || !outbounds.count(it->get<std::string>())))
                problems->append(QString::fromStdString(it.key() + ": " + it->dump()));
            checkReferences(*it, outbounds, problems);
        }
    } else if (node.is_array()) {
        for (const json &item : node)
            checkReferences(item, outbounds, problems);
    }
}

} // namespace

class TestTunConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void defaultDocument();
    void variations_data();
    void variations();
    void globalMode();
    void insertedRules_data();
    void insertedRules();
    void everyNamedOutboundExists_data();
    void everyNamedOutboundExists();
    void emptyAppListsKeepPlaceholders();
    void appListsFromSettings();
    void encryption_data();
    void encryption();
    void fallbackIsPrivate();
    void bothWritesFailing();
    void advancedRulesFile();
    void advancedRulesFileFailures();
    void formatAppList();

private:
    json build();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    QTemporaryDir m_machine;
};

void TestTunConfig::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    QDir(CommonUtil::getMydataDirectory()).removeRecursively();
    CoreConfigHooks::reset();
    CoreConfigHooks &hooks = CoreConfigHooks::instance();
    hooks.directAppsString = [] { return QStringLiteral("morvex,quillon,Quillon,WeChat.app"); };
    hooks.proxyAppsString = [] { return QStringLiteral("Telegram.app"); };
    hooks.rejectAppsString = [] { return QStringLiteral("FakeRejectApp.app"); };
    QFile id(m_machine.filePath(QStringLiteral("machine-id")));
    QVERIFY(id.open(QIODevice::WriteOnly));
    id.write("0123456789abcdef0123456789abcdef\n");
    id.close();
    CommonUtil::setMachineIdPaths({id.fileName()});
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
}

void TestTunConfig::cleanup()
{
    CoreConfigHooks::reset();
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    m_settings.reset();
}

json TestTunConfig::build()
{
    const QString path = QCoro::waitFor(ServerCoreManager::buildTunConfig());
    const json doc = parse(readFile(path));
    if (doc.is_discarded())
        qWarning("the TUN configuration is not JSON");
    return doc;
}

void TestTunConfig::defaultDocument()
{
    QString expected = QString::fromUtf8(R"({
  "log": {"level": "panic", "disabled": true},
  "dns": {
    "servers": [
      {"type": "fakeip", "tag": "fakeip", "inet4_range": "198.18.0.0/15", "inet6_range": "fc00::/18"},
      {"type": "local", "tag": "dns-local"},
      {"type": "https", "server": "223.5.5.5", "tag": "dns-direct"},
      {"type": "udp", "server": "8.8.8.8", "tag": "dns-remote"}
    ],
    "rules": [
      {"domain_suffix": ["dns.google", "cloudflare-dns.com", "dns.alidns.com", "doh.pub"], "server": "dns-direct"},
      {"query_type": ["A", "AAAA"], "server": "fakeip"},
      {"process_name": ["morvex", "quillon", "Quillon", "WeChat.app"], "server": "dns-direct"}
    ],
    "final": "dns-remote", "disable_cache": false, "independent_cache": true
  },
  "inbounds": [
    {"domain_strategy": "", "endpoint_independent_nat": true, "type": "tun", "tag": "tun-in",
     "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "auto_route": true, "mtu": 9000,
     "strict_route": true, "stack": "system", "sniff": true, "sniff_override_destination": true}
  ],
  "outbounds": [
    {"type": "http", "tag": "http-out", "server": "127.0.0.1", "server_port": 2022},
    {"type": "socks", "tag": "socks-out", "server": "127.0.0.1", "server_port": 1088, "version": "5"},
    {"type": "socks", "tag": "proxy", "server": "127.0.0.1", "server_port": 1088, "version": "5"},
    {"tag": "direct", "type": "direct"},
    {"tag": "bypass", "type": "direct"},
    {"tag": "block", "type": "block"}
  ],
  "route": {
    "auto_detect_interface": true, "find_process": true, "default_domain_resolver": "dns-local",
    "rules": [
      {"ip_cidr": ["127.0.0.0/8", "::1/128"], "outbound": "direct"},
      {"action": "hijack-dns", "port": [53]},
      {"protocol": "dns", "action": "hijack-dns"},
      {"ip_is_private": true, "outbound": "direct"},
      {"process_name": ["morvex", "quillon", "Quillon", "WeChat.app"], "outbound": "direct"},
      {"process_name": ["FakeRejectApp.app"], "action": "reject"},
      {"network": "udp", "port": 443, "outbound": "socks-out"},
      {"network": "udp", "port": 853, "outbound": "socks-out"},
      {"process_name": ["Telegram.app"], "outbound": "socks-out"},
      {"network": "tcp", "port": [443, 80], "outbound": "http-out"},
      {"network": "tcp", "outbound": "socks-out"},
      {"network": "udp", "outbound": "socks-out"}
    ],
    "final": "direct"
  },
  "experimental": {"cache_file": {"enabled": true, "path": "@CACHE@"}}
})");
    expected.replace(QStringLiteral("@CACHE@"), dataPath(QStringLiteral("tun-cache.dat")));
    const QString path = QCoro::waitFor(ServerCoreManager::buildTunConfig());
    QCOMPARE(path, dataPath(QStringLiteral("tunconfig.json")));
    // The native host encrypts it under the device identifier.
    QVERIFY(!nlohmann::json::accept(readRaw(path).toStdString()));
    const json doc = parse(readFile(path));
    QVERIFY(!doc.is_discarded());
    // Ordered comparison: keys and items in the order the engine documents them.
    QCOMPARE(QString::fromStdString(doc.dump(1)), QString::fromStdString(parse(expected).dump(1)));
    QCOMPARE(modeOf(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestTunConfig::variations_data()
{
    QTest::addColumn<QVariantMap>("settings");
    // JSON pointer -> the JSON expected there.
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("fake-IP off")
        << QVariantMap{{"tun_dns_fakeip", false}}
        << QVariantMap{
               {"/dns/servers",
                R"([{"type":"local","tag":"dns-local"},{"type":"https","server":"223.5.5.5","tag":"dns-direct"},
                    {"type":"udp","server":"8.8.8.8","tag":"dns-remote"}])"},
               {"/dns/rules",
                R"([{"domain_suffix":["dns.google","cloudflare-dns.com","dns.alidns.com","doh.pub"],"server":"dns-direct"},
                    {"process_name":["morvex","quillon","Quillon","WeChat.app"],"server":"dns-direct"}])"}};
    QTest::newRow("DNS detour")
        << QVariantMap{{"tun_dns_proxy_detour", 1}}
        << QVariantMap{{"/dns/servers/3", R"({"type":"udp","server":"8.8.8.8","detour":"socks-out","tag":"dns-remote"})"}};
    QTest::newRow("DNS detour of another value")
        << QVariantMap{{"tun_dns_proxy_detour", 2}}
        << QVariantMap{{"/dns/servers/3", R"({"type":"udp","server":"8.8.8.8","tag":"dns-remote"})"}};
    QTest::newRow("DNS servers from settings")
        << QVariantMap{{"tun_dns_proxy_server", "9.9.9.9"}, {"tun_dns_proxy_type", "tls"},
                       {"tun_dns_local_server", "119.29.29.29"}, {"tun_dns_local_type", "udp"}}
        << QVariantMap{{"/dns/servers/2", R"({"type":"udp","server":"119.29.29.29","tag":"dns-direct"})"},
                       {"/dns/servers/3", R"({"type":"tls","server":"9.9.9.9","tag":"dns-remote"})"}};
    QTest::newRow("blank local DNS server keeps the default")
        << QVariantMap{{"tun_dns_local_server", " "}}
        << QVariantMap{{"/dns/servers/2/server", R"("223.5.5.5")"}};
    QTest::newRow("resolver domains from settings")
        << QVariantMap{{"tun_doh_domains", "doh.example; dns.example"}}
        << QVariantMap{{"/dns/rules/0/domain_suffix", R"(["doh.example","dns.example"])"}};
    QTest::newRow("IPv6 off")
        << QVariantMap{{"enable_ipv6", 0}}
        << QVariantMap{{"/inbounds/0/address", R"(["172.19.0.1/30"])"}};
    QTest::newRow("cache off")
        << QVariantMap{{"use_tun_cache", 0}}
        << QVariantMap{{"/experimental", R"({"cache_file":{"enabled":false,"path":""}})"}};
    QTest::newRow("ports and MTU")
        << QVariantMap{{"httpPort", 3033}, {"socksPort", 4044}, {"net_mtu", 1500}}
        << QVariantMap{{"/outbounds/0/server_port", "3033"}, {"/outbounds/1/server_port", "4044"},
                       {"/outbounds/2/server_port", "4044"}, {"/inbounds/0/mtu", "1500"}};
    QTest::newRow("advertising filter")
        << QVariantMap{{"tun_adblock", true}}
        << QVariantMap{{"/dns/rules/1",
                        R"({"rule_set":["geosite:category-ads-all"],"action":"predefined","rcode":"REFUSED"})"},
                       {"/dns/rules/2/server", R"("fakeip")"}};
    QTest::newRow("outbound choices")
        << QVariantMap{{"tun_final", "block"}, {"tun_udp443", "block"}, {"tun_udp853", "direct"},
                       {"tun_tcpleft", "direct"}, {"tun_udpleft", "block"}}
        << QVariantMap{{"/route/final", R"("block")"}, {"/route/rules/6/outbound", R"("block")"},
                       {"/route/rules/7/outbound", R"("direct")"}, {"/route/rules/10/outbound", R"("direct")"},
                       {"/route/rules/11/outbound", R"("block")"}};
    QTest::newRow("choices naming no outbound keep their defaults")
        << QVariantMap{{"tun_final", "nowhere"}, {"tun_udp443", "http"}, {"tun_tcpleft", ""}}
        << QVariantMap{{"/route/final", R"("direct")"}, {"/route/rules/6/outbound", R"("socks-out")"},
                       {"/route/rules/10/outbound", R"("socks-out")"}};
}

void TestTunConfig::variations()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QVariantMap, expected);
    applySettings(settings);
    const json doc = build();
    QVERIFY(!doc.is_discarded());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const json::json_pointer pointer(it.key().toStdString());
        QVERIFY2(doc.contains(pointer), qPrintable(it.key()));
        QCOMPARE(QString::fromStdString(doc.at(pointer).dump()),
                 QString::fromStdString(parse(it.value().toString()).dump()));
    }
}

void TestTunConfig::globalMode()
{
    applySettings({{"globalModev3", true}, {"tun_adblock", true}, {"tun_final", "block"},
                   {"port_rules", "TCP:8080:direct"}, {"extern_rules", R"({"domain":["a.org"],"outbound":"direct"})"}});
    const QString advanced = QString::fromUtf8(R"([{"domain":["b.org"],"outbound":"block"}])");
    QVERIFY(ServerCoreManager::saveAdvancedRulesToFile(advanced));
    const json doc = build();
    QVERIFY(!doc.is_discarded());

    QStringList tags;
    for (const json &out : doc["outbounds"])
        tags.append(QString::fromStdString(out["tag"].get<std::string>()));
    QCOMPARE(tags, QStringList({"socks-out", "proxy", "direct", "bypass", "block"}));

    const json direct = json::array({"morvex", "quillon", "Quillon"});
    const json &dnsRules = doc["dns"]["rules"];
    QCOMPARE(dnsRules.size(), size_t(3));
    QVERIFY(!dnsRules[1].contains("rule_set"));
    QCOMPARE(js(dnsRules[2]["process_name"]), js(direct));

    const json &rules = doc["route"]["rules"];
    QCOMPARE(rules.size(), size_t(5));
    QCOMPARE(js(rules[4]), js(json({{"process_name", direct}, {"outbound", "direct"}})));
    QCOMPARE(js(doc["route"]["final"]), js("socks-out"));
}

void TestTunConfig::insertedRules_data()
{
    QTest::addColumn<QString>("externRules");
    QTest::addColumn<QString>("advancedRules");
    QTest::addColumn<QString>("portRules");
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << QString() << QString() << QString() << "[]";
    QTest::newRow("port rule TCP 8080 direct")
        << QString() << QString() << "TCP:8080:direct" << R"([{"network":"tcp","port":8080,"outbound":"direct"}])";
    QTest::newRow("port rules of two and four parts") << QString() << QString() << "UDP:53|TCP:80:direct:extra"
                                                      << "[]";
    QTest::newRow("port rules in order")
        << QString() << QString() << "UDP:5000:block||tcp:22:socks-out"
        << R"([{"network":"udp","port":5000,"outbound":"block"},{"network":"tcp","port":22,"outbound":"socks-out"}])";
    QTest::newRow("port rules outside 1 to 65535")
        << QString() << QString() << "TCP:0:direct|TCP:65536:direct|TCP:-1:direct|TCP:65535:direct"
        << R"([{"network":"tcp","port":65535,"outbound":"direct"}])";
    QTest::newRow("port rules that are not numbers, protocols or outbounds")
        << QString() << QString() << R"(TCP:8o:direct|TCP:80,{"a":1}:direct|ICMP:1:direct|TCP:80:nowhere)" << "[]";
    QTest::newRow("advanced rules [ ]") << QString() << "[ ]" << QString() << "[]";
    QTest::newRow("advanced rules list")
        << QString() << R"([{"domain_suffix":["example.org"],"outbound":"direct"},{"ip_cidr":["10.0.0.0/8"],"action":"reject"}])"
        << QString()
        << R"([{"domain_suffix":["example.org"],"outbound":"direct"},{"ip_cidr":["10.0.0.0/8"],"action":"reject"}])";
    QTest::newRow("advanced rules broken") << QString() << R"([{"domain":["a.org"],"outbound":"direct"})"
                                           << QString() << "[]";
    QTest::newRow("advanced rules without brackets")
        << QString() << R"({"domain":["a.org"],"outbound":"block"})" << QString()
        << R"([{"domain":["a.org"],"outbound":"block"}])";
    QTest::newRow("malformed advanced rules left out")
        << QString()
        << R"([{"domain":["a"],"outbound":"nowhere"},{"domain":["b"]},"text",{},{"port":70000,"outbound":"direct"},
              {"domain":["c"],"action":"explode"},{"port":[80,443],"outbound":"proxy"}])"
        << QString() << R"([{"port":[80,443],"outbound":"proxy"}])";
    QTest::newRow("remote, then advanced, then port rules")
        << R"({"domain":["e.org"],"outbound":"bypass"}, {"type":"logical","mode":"or","rules":[{"domain":["f"]},{"domain":["g"]}],"outbound":"direct"})"
        << R"([{"domain":["h.org"],"outbound":"block"}])" << "TCP:8080:direct"
        << R"([{"domain":["e.org"],"outbound":"bypass"},
              {"type":"logical","mode":"or","rules":[{"domain":["f"]},{"domain":["g"]}],"outbound":"direct"},
              {"domain":["h.org"],"outbound":"block"},{"network":"tcp","port":8080,"outbound":"direct"}])";
    QTest::newRow("remote rules that try to close the list")
        << R"({"domain":["x.org"],"outbound":"direct"}]},"final":"direct","y":{"rules":[{"a":1})" << QString()
        << QString() << "[]";
}

void TestTunConfig::insertedRules()
{
    QFETCH(QString, externRules);
    QFETCH(QString, advancedRules);
    QFETCH(QString, portRules);
    QFETCH(QString, expected);
    applySettings({{"extern_rules", externRules}, {"port_rules", portRules}});
    QVERIFY(ServerCoreManager::saveAdvancedRulesToFile(advancedRules));
    const json doc = build();
    QVERIFY(!doc.is_discarded());
    QCOMPARE(QString::fromStdString(rulesFromTexts(doc).dump()), QString::fromStdString(parse(expected).dump()));
    // What follows the inserted rules is untouched.
    const json &rules = doc["route"]["rules"];
    QCOMPARE(rules.size(), 12 + rulesFromTexts(doc).size());
    QCOMPARE(js(doc["route"]["final"]), js("direct"));
}

void TestTunConfig::everyNamedOutboundExists_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("advancedRules");
    QTest::newRow("defaults") << QVariantMap{} << QString();
    QTest::newRow("global mode") << QVariantMap{{"globalModev3", true}, {"tun_dns_proxy_detour", 1},
                                                {"tun_udp443", "http-out"}}
                                 << QString::fromUtf8(R"([{"domain":["a"],"outbound":"http-out"}])");
    QTest::newRow("every option")
        << QVariantMap{{"tun_dns_proxy_detour", 1}, {"tun_adblock", true}, {"tun_final", "block"},
                       {"tun_udp853", "bypass"}, {"port_rules", "TCP:1:proxy|UDP:2:block|TCP:3:http-out|TCP:4:gone"},
                       {"extern_rules", R"({"domain":["r"],"outbound":"bypass"},{"domain":["s"],"outbound":"gone"})"}}
        << QString::fromUtf8(R"([{"domain":["a"],"outbound":"http-out"},{"domain":["b"],"outbound":"missing"}])");
}

void TestTunConfig::everyNamedOutboundExists()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, advancedRules);
    applySettings(settings);
    QVERIFY(ServerCoreManager::saveAdvancedRulesToFile(advancedRules));
    const json doc = build();
    QVERIFY(!doc.is_discarded());
    for (const char *section : {"log", "dns", "inbounds", "outbounds", "route", "experimental"})
        QVERIFY2(doc.contains(section), section);

    const std::set<std::string> outbounds = tagsOf(doc["outbounds"]);
    QCOMPARE(outbounds.size(), doc["outbounds"].size()); // tags are unique
    QStringList problems;
    checkReferences(doc, outbounds, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    QVERIFY(outbounds.count(doc["route"]["final"].get<std::string>()));

    const std::set<std::string> dnsServers = tagsOf(doc["dns"]["servers"]);
    for (const json &rule : doc["dns"]["rules"]) {
        if (rule.contains("server"))
            QVERIFY2(dnsServers.count(rule["server"].get<std::string>()), rule.dump().c_str());
    }
    QVERIFY(dnsServers.count(doc["dns"]["final"].get<std::string>()));
    QVERIFY(dnsServers.count(doc["route"]["default_domain_resolver"].get<std::string>()));
}

void TestTunConfig::emptyAppListsKeepPlaceholders()
{
    // A process rule without names would match every process.
    CoreConfigHooks &hooks = CoreConfigHooks::instance();
    hooks.directAppsString = [] { return QStringLiteral(" , "); };
    hooks.proxyAppsString = [] { return QStringLiteral(",,"); };
    hooks.rejectAppsString = [] { return QStringLiteral(" ,"); };
    const json doc = build();
    const json &rules = doc["route"]["rules"];
    QCOMPARE(js(rules[4]["process_name"]), js(json::array({"morvex", "quillon", "Quillon"})));
    QCOMPARE(js(rules[5]["process_name"]), js(json::array({"FakeRejectApp.app"})));
    QCOMPARE(js(rules[8]["process_name"]), js(json::array({"FakeProxyApp.app"})));
}

void TestTunConfig::appListsFromSettings()
{
    CoreConfigHooks::reset();
    applySettings({{"tun_direct_appnamelist", "WeChat.app, QQ.app"}, {"tun_proxy_appnamelist", "X"},
                   {"tun_reject_appnamelist", ""}});
    const json doc = build();
    const json &rules = doc["route"]["rules"];
    QCOMPARE(js(rules[4]["process_name"]), js(json::array({"morvex", "quillon", "Quillon", "WeChat.app", "QQ.app"})));
    QCOMPARE(js(doc["dns"]["rules"][2]["process_name"]), js(rules[4]["process_name"]));
    QCOMPARE(js(rules[5]), js(json({{"process_name", json::array({"FakeRejectApp.app"})}, {"action", "reject"}})));
    QCOMPARE(js(rules[8]["process_name"]), js(json::array({"FakeProxyApp.app"})));
}

void TestTunConfig::encryption_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("expectedKey");
    QTest::addColumn<bool>("encrypted");

    const QVariantMap ok{{"success", true}, {"cipherHex", "a1b2c3"}};
    QTest::newRow("nobody signed in") << "0" << ok << false << kDeviceId << true;
    QTest::newRow("short user id") << "abc" << ok << false << kDeviceId << true;
    QTest::newRow("user id of 4 characters") << "abcd" << ok << false << "abcd" << true;
    QTest::newRow("refused") << "abcd" << QVariantMap{{"success", false}, {"cipherHex", "a1"}} << false << "abcd"
                             << false;
    QTest::newRow("no cipher text") << "abcd" << QVariantMap{{"success", true}} << false << "abcd" << false;
    QTest::newRow("cipher of another type")
        << "abcd" << QVariantMap{{"success", true}, {"cipherHex", QVariantList{1}}} << false << "abcd" << false;
    QTest::newRow("channel failure") << "abcd" << QVariantMap{} << true << "abcd" << false;
}

void TestTunConfig::encryption()
{
    QFETCH(QString, userId);
    QFETCH(QVariantMap, reply);
    QFETCH(bool, throws);
    QFETCH(QString, expectedKey);
    QFETCH(bool, encrypted);
    AuthService::instance().setUserIdForTesting(userId);
    QStringList keys;
    QString plainSeen;
    CoreConfigHooks::instance().sm4Encrypt = [&](QString plain, QString key) -> QCoro::Task<QVariantMap> {
        keys.append(key);
        plainSeen = plain;
        if (throws)
            throw std::runtime_error("channel closed");
        co_return reply;
    };
    const QString path = QCoro::waitFor(ServerCoreManager::buildTunConfig());
    QCOMPARE(keys, QStringList{expectedKey});
    QVERIFY(!parse(plainSeen).is_discarded());
    const QByteArray text = readRaw(path);
    if (encrypted)
        QCOMPARE(text, QByteArray("a1b2c3"));
    else
        QCOMPARE(QString::fromUtf8(text), plainSeen);
}

void TestTunConfig::fallbackIsPrivate()
{
    // A folder where the file should be makes the data folder's write fail.
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("tunconfig.json"))));
    const QString path = QCoro::waitFor(ServerCoreManager::buildTunConfig());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vantrel_tun_config.json"));
    QCOMPARE(QFileInfo(path).absolutePath(), CoreConfigFile::fallbackDirectory());
    QVERIFY(path != QStringLiteral("/tmp/vantrel_tun_config.json"));
    QCOMPARE(modeOf(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(modeOf(CoreConfigFile::fallbackDirectory()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!parse(readFile(path)).is_discarded());
}

void TestTunConfig::bothWritesFailing()
{
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("tunconfig.json"))));
    const QString blocker = QDir(CoreConfigFile::fallbackDirectory()).filePath(QStringLiteral("vantrel_tun_config.json"));
    QFile::remove(blocker);
    QVERIFY(QDir().mkpath(blocker));
    const QString failure = QCoro::waitFor(failureOf(ServerCoreManager::buildTunConfig()));
    QVERIFY2(failure.contains(QStringLiteral("vantrel_tun_config.json")), qPrintable(failure));
    QVERIFY(QDir(blocker).removeRecursively());
}

void TestTunConfig::advancedRulesFile()
{
    QCOMPARE(ServerCoreManager::loadAdvancedRulesFromFile(), QString());
    const QString text = QString::fromUtf8(R"([{"domain":["ü.example"],"outbound":"direct"}])");
    QVERIFY(ServerCoreManager::saveAdvancedRulesToFile(QStringLiteral("  \n") + text + QStringLiteral(" \n")));
    QCOMPARE(QString::fromUtf8(readFile(dataPath(QStringLiteral("data/advanced_rules.txt")))), text);
    QCOMPARE(ServerCoreManager::loadAdvancedRulesFromFile(), text);
    // Clearing stores the empty text.
    QVERIFY(ServerCoreManager::saveAdvancedRulesToFile(QString()));
    QCOMPARE(ServerCoreManager::loadAdvancedRulesFromFile(), QString());
    QVERIFY(QFile::exists(dataPath(QStringLiteral("data/advanced_rules.txt"))));
}

void TestTunConfig::advancedRulesFileFailures()
{
    QVERIFY(QDir().mkpath(dataPath(QStringLiteral("data/advanced_rules.txt"))));
    testing::LogCapture log;
    QVERIFY(!ServerCoreManager::saveAdvancedRulesToFile(QStringLiteral("[]")));
    QVERIFY(log.contains(QStringLiteral("Error saving advanced rules: ")));
    QCOMPARE(ServerCoreManager::loadAdvancedRulesFromFile(), QString());
    QVERIFY(log.contains(QStringLiteral("Error loading advanced rules: ")));
    // The document is still written, without advanced rules.
    const json doc = build();
    QCOMPARE(js(rulesFromTexts(doc)), QStringLiteral("[]"));
}

void TestTunConfig::formatAppList()
{
    const QString expected = QString::fromUtf8(R"("a.app","b \"c\".app")");
    QCOMPARE(ServerCoreManager::_formatAppListToJSON(QStringLiteral(" a.app, ,b \"c\".app,")), expected);
    QCOMPARE(ServerCoreManager::_formatAppListToJSON(QString()), QString());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestTunConfig test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_tun_config.moc"
