// The rule editor's app rules and TUN rules: the per-application lists, the port rules and
// the outbound choices. Every change is stored at once and none restarts a running proxy:
// the engine reads them when it next starts the core.
#include "nettools/rules/rule_editor_state.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"

#include <QPointer>

#include <algorithm>
#include <variant>

namespace quillon {

namespace {

QString appTunFixKey(const char *last)
{
    return RuleEditorPageState::kFixKeyPrefix + QLatin1String(last);
}

} // namespace

void RuleEditorPageState::selectAppList(int index)
{
    if (index < 0 || index > 2)
        return;
    m_appList = index;
    Q_EMIT changed();
    AppSetting::setUserIntConfig(kAppRuleModeKey, index);
}

void RuleEditorPageState::loadAllApps()
{
    m_apps.loadAllApps();
    Q_EMIT changed();
}

void RuleEditorPageState::removeApp(int position)
{
    if (!m_apps.removeApp(m_appList, position))
        return;
    m_apps.saveAllApps();
    Q_EMIT changed();
}

std::optional<QString> RuleEditorPageState::addApp(const QString &typed)
{
    const QString name = typed.trimmed();
    if (const auto refusal = AppRuleManager::validateAppName(name))
        return refusal;
    if (!m_apps.addApp(m_appList, name))
        return trKey(appTunFixKey("app_exists"));
    m_apps.saveAllApps();
    Q_EMIT changed();
    return std::nullopt;
}

void RuleEditorPageState::restoreDefaultApps(int type)
{
    switch (type) {
    case AppRuleManager::Proxy: m_apps.restoreDefaultProxyApps(); break;
    case AppRuleManager::Direct: m_apps.restoreDefaultDirectApps(); break;
    case AppRuleManager::Reject: m_apps.restoreDefaultRejectApps(); break;
    default: return;
    }
    Q_EMIT changed();
}

QString RuleEditorPageState::appNameFromPath(const QString &path)
{
    QString trimmed = path;
    // A bundle is a folder: its path may end in a separator.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

const QList<OutboundSpec> &RuleEditorPageState::outboundCards()
{
    static const QList<OutboundSpec> cards{
        {QStringLiteral("tun_tcpleft"), QStringLiteral("socks-out"), appTunFixKey("tun_tcp_left_title"),
         appTunFixKey("tun_tcp_left_description")},
        {QStringLiteral("tun_udp443"), QStringLiteral("socks-out"), appTunFixKey("tun_udp443_title"),
         appTunFixKey("tun_udp443_description")},
        {QStringLiteral("tun_udp853"), QStringLiteral("socks-out"), appTunFixKey("tun_udp853_title"),
         appTunFixKey("tun_udp853_description")},
        {QStringLiteral("tun_udpleft"), QStringLiteral("socks-out"), appTunFixKey("tun_udp_left_title"),
         appTunFixKey("tun_udp_left_description")},
        {QStringLiteral("tun_final"), QStringLiteral("direct"), appTunFixKey("tun_final_title"),
         appTunFixKey("tun_final_description")},
    };
    return cards;
}

QString RuleEditorPageState::outboundLabelKey(const QString &action)
{
    if (action == QLatin1String("socks-out"))
        return appTunFixKey("outbound_proxy");
    if (action == QLatin1String("block"))
        return appTunFixKey("outbound_block");
    return appTunFixKey("outbound_direct");
}

QString RuleEditorPageState::outboundValue(const OutboundSpec &card)
{
    return AppSetting::getUserStringConfig(card.key, card.defaultValue);
}

void RuleEditorPageState::chooseOutbound(const QString &key, const QString &value)
{
    const auto card = std::find_if(outboundCards().cbegin(), outboundCards().cend(),
                                   [&](const OutboundSpec &spec) { return spec.key == key; });
    if (card == outboundCards().cend() || !PortRules::actions().contains(value))
        return;
    AppSetting::setUserStringConfig(key, value);
    Q_EMIT changed();
    const RuleNotice saved{RuleNotice::Tone::Success, QString(),
                           trKey(appTunFixKey("config_saved")) + QStringLiteral(": ") + trKey(card->titleKey)
                               + QStringLiteral(" -> ") + value,
                           1000};
    // "Saved" only once the file holds it.
    [](QPointer<RuleEditorPageState> self, RuleNotice notice) -> QCoro::Task<> {
        const bool written = co_await AppSetting::saved();
        if (!self)
            co_return;
        if (!written)
            notice = {RuleNotice::Tone::Error, QString(),
                      trKey(QStringLiteral("network_acceleration.rule_editor_page.save_failed")), 2000};
        Q_EMIT self->message(notice);
    }(this, saved);
}

void RuleEditorPageState::loadPortRules()
{
    const QString stored = AppSetting::getUserStringConfig(PortRules::kSettingKey, QString());
    if (!stored.isEmpty())
        m_portRules = PortRules::parse(stored);
    Q_EMIT changed();
}

void RuleEditorPageState::addPortRule()
{
    const auto outcome = PortRules::check(m_portRules, m_protocol, m_portText, m_outbound);
    if (const auto *refusal = std::get_if<PortRules::Refusal>(&outcome)) {
        const bool duplicate = refusal->kind == PortRules::Refusal::Kind::Duplicate;
        Q_EMIT message({duplicate ? RuleNotice::Tone::Warning : RuleNotice::Tone::Error, refusal->title,
                        refusal->message, 0});
        return;
    }
    m_portRules << std::get<PortRule>(outcome);
    m_portText.clear();
    Q_EMIT changed();
    savePortRules();
}

void RuleEditorPageState::deletePortRule(int position)
{
    if (position < 0 || position >= m_portRules.size())
        return;
    m_portRules.removeAt(position);
    Q_EMIT changed();
    savePortRules();
}

void RuleEditorPageState::savePortRules()
{
    AppSetting::setUserStringConfig(PortRules::kSettingKey, PortRules::format(m_portRules));
}

} // namespace quillon
