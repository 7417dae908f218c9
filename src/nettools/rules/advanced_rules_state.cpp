#include "nettools/rules/advanced_rules_state.h"

#include "proxy/config/server_core_manager_tun.h"
#include "proxy/config/tun_document.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <exception>

namespace quillon {

namespace {
QString rulesKey(const char *last)
{
    return AdvancedRulesState::kKeyPrefix + QLatin1String(last);
}
QString reasonKey(TunDocument::RuleProblem problem)
{
    using P = TunDocument::RuleProblem;
    switch (problem) {
    case P::NotAnObject: return rulesKey("reason_not_object");
    case P::UnknownAction: return rulesKey("reason_unknown_action");
    case P::UnknownOutbound: return rulesKey("reason_unknown_outbound");
    case P::NoOutbound: return rulesKey("reason_no_outbound");
    case P::BadPort: return rulesKey("reason_bad_port");
    case P::EmptyLogical: return rulesKey("reason_empty_logical");
    case P::None: break;
    }
    return QString();
}
} // namespace

QString AdvancedRulesState::noticeText(const Notice &notice, const std::function<QString(const QString &)> &translate)
{
    QString text = translate(notice.key);
    if (!notice.reasonKey.isEmpty()) {
        text.replace(QStringLiteral("@index"), QString::number(notice.rulePosition));
        text.replace(QStringLiteral("@reason"), translate(notice.reasonKey));
    }
    return text;
}

AdvancedRulesState::AdvancedRulesState(QObject *parent)
    : QObject(parent)
{
}

QString AdvancedRulesState::exampleText()
{
    return QStringLiteral("[\n"
                          "  {\n"
                          "    \"process_name\": [\"Windows App.app\",\"test.app\"],\n"
                          "    \"network\": \"tcp\",\n"
                          "    \"port\": [5900, 3389],\n"
                          "    \"outbound\": \"direct\"\n"
                          "  },\n"
                          "  {\n"
                          "    \"process_name\": [\"mytest\"],\n"
                          "    \"network\": \"tcp\",\n"
                          "    \"port\": 3266,\n"
                          "    \"outbound\": \"direct\"\n"
                          "  }\n"
                          "]");
}

QString AdvancedRulesState::documentation(const std::function<QString(const QString &)> &translate)
{
    return QStringList{translate(rulesKey("doc_process_name")), translate(rulesKey("doc_network")), translate(rulesKey("doc_port")),
                       translate(rulesKey("doc_outbound"))}
        .join(QStringLiteral("\n\n"));
}

void AdvancedRulesState::loadAdvancedRules()
{
    m_loading = true;
    Q_EMIT changed();
    try {
        m_text = ServerCoreManager::loadAdvancedRulesFromFile();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error loading advanced rules: ") + QString::fromUtf8(e.what());
        m_text.clear();
    }
    m_loading = false;
    Q_EMIT changed();
}

AdvancedRulesState::Notice AdvancedRulesState::saveAdvancedRules()
{
    const QString text = m_text.trimmed();
    if (!text.isEmpty()) {
        // A JSON document may be any value: "5" and "null" decode, but they are no rule list.
        const nlohmann::ordered_json decoded = TunDocument::decodeRuleText(text);
        if (decoded.is_discarded())
            return {rulesKey("error_invalid_json"), Tone::Warning, 3000};
        if (!decoded.is_array())
            return {rulesKey("error_invalid_format"), Tone::Warning, 3000};
        // The TUN configuration leaves out what the engine would refuse; saving such a rule
        // would report success for a rule that never takes effect.
        if (const auto dropped = TunDocument::firstDroppedRule(decoded))
            return {rulesKey("error_rule_unused"), Tone::Warning, 4000, dropped->position, reasonKey(dropped->problem)};
    }
    if (!ServerCoreManager::saveAdvancedRulesToFile(text))
        return {rulesKey("error_save_failed"), Tone::Error, 3000};
    return {text.isEmpty() ? rulesKey("success_cleared") : rulesKey("success_saved"), Tone::Success, 2000};
}

std::optional<AdvancedRulesState::Notice> AdvancedRulesState::clearAdvancedRules(bool confirmed)
{
    if (!confirmed)
        return std::nullopt;
    m_text.clear();
    Q_EMIT changed();
    if (ServerCoreManager::saveAdvancedRulesToFile(QString()))
        return Notice{rulesKey("success_cleared"), Tone::Warning, 2000};
    return Notice{rulesKey("error_clear_failed"), Tone::Error, 3000};
}

} // namespace quillon
