// The rule texts that reach the proxy core's configuration: route rules from the remote
// configuration, the user's advanced rules (as the page saves them and the TUN document
// reads them back), port rules, application lists and rule-set names. Parts, cut at lines
// "--": route rules, advanced rules, port rules, an application list, a rule-set name.
#include "fuzz_support.h"
#include "nettools/rules/advanced_rules_state.h"
#include "nettools/rules/port_rules.h"
#include "proxy/config/app_rule_manager.h"
#include "proxy/config/server_core_manager_http.h"
#include "proxy/config/server_core_manager_tun.h"
#include "proxy/config/tun_document.h"

#include <cstdlib>
#include <exception>

using namespace quillon;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> part = fuzz::parts(fuzz::bytes(data, size), 5);
    const QString routeRules = QString::fromUtf8(part.at(0));
    const QString advanced = QString::fromUtf8(part.at(1));
    const QString portRules = QString::fromUtf8(part.at(2));

    for (const bool global : {false, true}) {
        const std::set<std::string> outbounds = TunDocument::outboundTags(global);
        const auto rules = TunDocument::parseRouteRules(routeRules, outbounds, QStringLiteral("Fuzz rules"));
        if (!rules.is_array())
            abort();
        TunDocument::parsePortRules(portRules, outbounds);
    }

    // Advanced rules reported saved are all taken into the TUN document.
    AdvancedRulesState state;
    state.setText(advanced);
    const AdvancedRulesState::Notice notice = state.saveAdvancedRules();
    if (notice.tone == AdvancedRulesState::Tone::Success && !advanced.trimmed().isEmpty()) {
        const QString stored = ServerCoreManager::loadAdvancedRulesFromFile();
        const nlohmann::ordered_json list = nlohmann::ordered_json::parse(stored.toStdString(), nullptr, false);
        const auto taken = TunDocument::parseRouteRules(stored, TunDocument::outboundTags(false), QStringLiteral("Advanced rules"));
        if (list.is_discarded() || !list.is_array() || taken.size() != list.size())
            abort();
    }
    TunDocument::Inputs inputs = TunDocument::fromSettings();
    inputs.externRules = routeRules;
    inputs.portRules = portRules;
    inputs.directApps = QString::fromUtf8(part.at(3));
    TunDocument::compose(inputs).dump();

    // Port rules survive their own text form.
    const QList<PortRule> parsed = PortRules::parse(portRules);
    if (PortRules::parse(PortRules::format(parsed)) != parsed)
        abort();
    for (const QString &piece : portRules.split(QLatin1Char('|')))
        PortRules::parsePiece(piece);

    for (const QString &name : TunDocument::appNames(QString::fromUtf8(part.at(3))))
        AppRuleManager::validateAppName(name);
    ServerCoreManager::isSafeRuleSetName(QString::fromUtf8(part.at(4)));
    return 0;
}
