#include "proxy/config/app_rule_manager.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"

namespace quillon {

namespace {

const QString kProxyKey = QStringLiteral("tun_proxy_appnamelist");
const QString kDirectKey = QStringLiteral("tun_direct_appnamelist");
const QString kRejectKey = QStringLiteral("tun_reject_appnamelist");
const QString kSafariHelper = QStringLiteral("com.apple.WebKit.Networking");

QString withAppSuffix(const QStringList &names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names)
        out << (name.startsWith(QLatin1String("language_server")) ? name : name + QStringLiteral(".app"));
    return out.join(QLatin1Char(','));
}

QString stored(const QString &key, const QString &defaultValue)
{
    return AppSetting::getUserStringConfig(key, defaultValue);
}

} // namespace

QString AppRuleManager::defaultProxyApps()
{
    static const QString list = withAppSuffix({
        QStringLiteral("ChatGPT"), QStringLiteral("Codex"), QStringLiteral("Claude"), QStringLiteral("OpenClaw"),
        QStringLiteral("Antigravity"), QStringLiteral("ChatGPT Atlas"), QStringLiteral("Windsurf"),
        QStringLiteral("Cursor"), QStringLiteral("Telegram"), QStringLiteral("WhatsApp"), QStringLiteral("Facebook"),
        QStringLiteral("Instagram"), QStringLiteral("Twitter"), QStringLiteral("YouTube"), QStringLiteral("Gmail"),
        QStringLiteral("Discord"), QStringLiteral("Slack"), QStringLiteral("Zoom"), QStringLiteral("Skype"),
        QStringLiteral("LINE"), QStringLiteral("Snapchat"), QStringLiteral("TikTok"), QStringLiteral("Netflix"),
        QStringLiteral("Spotify"), QStringLiteral("Dropbox"), QStringLiteral("OneDrive"), QStringLiteral("Figma"),
        QStringLiteral("GitHub Desktop"), QStringLiteral("Visual Studio Code"), QStringLiteral("Sublime Text"),
        QStringLiteral("Messenger"), QStringLiteral("Signal"), QStringLiteral("Viber"), QStringLiteral("Pinterest"),
        QStringLiteral("Reddit"), QStringLiteral("Tumblr"), QStringLiteral("Medium"), QStringLiteral("GitLab"),
        QStringLiteral("Trello"), QStringLiteral("Twitch"), QStringLiteral("Steam"), QStringLiteral("Epic Games"),
        QStringLiteral("Battle.net"), QStringLiteral("language_server_macos_x64"),
        QStringLiteral("language_server_macos_arm"),
    });
    return list;
}

QString AppRuleManager::defaultDirectApps()
{
    static const QString list = withAppSuffix({
        QStringLiteral("WeChat"), QStringLiteral("QQ"), QStringLiteral("TIM"), QStringLiteral("DingTalk"),
        QStringLiteral("Alipay"), QStringLiteral("Taobao"), QStringLiteral("JD"), QStringLiteral("RedNote"),
        QStringLiteral("bilibili"), QStringLiteral("NetEase Music"), QStringLiteral("QQ Music"),
        QStringLiteral("Kugou Music"), QStringLiteral("iQIYI"), QStringLiteral("Tencent Video"),
        QStringLiteral("Youku"), QStringLiteral("Baidu Netdisk"), QStringLiteral("Aliyun Drive"),
        QStringLiteral("Quark"), QStringLiteral("Baidu Map"), QStringLiteral("Tencent Meeting"),
        QStringLiteral("Feishu"), QStringLiteral("Sogou Input"), QStringLiteral("iFlytek Input"),
        QStringLiteral("Baidu Input"), QStringLiteral("Thunder"), QStringLiteral("WPS"),
    });
    return list;
}

QStringList AppRuleManager::parseList(const QString &joined)
{
    QStringList names;
    for (const QString &part : joined.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

QStringList *AppRuleManager::listOf(int type)
{
    switch (type) {
    case Proxy: return &m_proxyApps;
    case Direct: return &m_directApps;
    case Reject: return &m_rejectApps;
    default: return nullptr;
    }
}

void AppRuleManager::loadAllApps()
{
    m_proxyApps = parseList(stored(kProxyKey, defaultProxyApps()));
    m_directApps = parseList(stored(kDirectKey, defaultDirectApps()));
    m_rejectApps = parseList(stored(kRejectKey, QString()));
}

QStringList AppRuleManager::getAppsByType(int type) const
{
    switch (type) {
    case Proxy: return m_proxyApps;
    case Direct: return m_directApps;
    case Reject: return m_rejectApps;
    default: return {};
    }
}

bool AppRuleManager::addApp(int type, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    QStringList *list = listOf(type);
    if (!list || list->contains(trimmed))
        return false;
    list->prepend(trimmed);
    // Safari loads pages through a separate helper process, which must follow the same list.
    if (name.toLower().startsWith(QLatin1String("safari")) && !list->contains(kSafariHelper))
        list->prepend(kSafariHelper);
    return true;
}

bool AppRuleManager::removeApp(int type, int index)
{
    QStringList *list = listOf(type);
    if (!list || index < 0 || index >= list->size())
        return false;
    list->removeAt(index);
    return true;
}

bool AppRuleManager::saveAllApps()
{
    const bool proxyOk = AppSetting::setUserStringConfig(kProxyKey, m_proxyApps.join(QLatin1Char(',')));
    const bool directOk = AppSetting::setUserStringConfig(kDirectKey, m_directApps.join(QLatin1Char(',')));
    const bool rejectOk = AppSetting::setUserStringConfig(kRejectKey, m_rejectApps.join(QLatin1Char(',')));
    return proxyOk && directOk && rejectOk;
}

// Each restore stores only its own list: the others may not have been loaded, and saving
// them from this instance would overwrite the stored lists with empty ones.
bool AppRuleManager::restoreDefaultProxyApps()
{
    m_proxyApps = parseList(defaultProxyApps());
    return AppSetting::setUserStringConfig(kProxyKey, m_proxyApps.join(QLatin1Char(',')));
}

bool AppRuleManager::restoreDefaultDirectApps()
{
    m_directApps = parseList(defaultDirectApps());
    return AppSetting::setUserStringConfig(kDirectKey, m_directApps.join(QLatin1Char(',')));
}

bool AppRuleManager::restoreDefaultRejectApps()
{
    m_rejectApps.clear();
    return AppSetting::setUserStringConfig(kRejectKey, QString());
}

QString AppRuleManager::appTypeNameKey(int type)
{
    switch (type) {
    case Proxy: return QStringLiteral("network_acceleration_fix.rule_editor_page.proxy_apps");
    case Direct: return QStringLiteral("network_acceleration_fix.rule_editor_page.direct_apps");
    case Reject: return QStringLiteral("network_acceleration_fix.rule_editor_page.reject_apps");
    default: return QStringLiteral("network_acceleration_fix.rule_editor_page.unknown_type");
    }
}

QString AppRuleManager::getAppTypeName(int type)
{
    return trKey(appTypeNameKey(type));
}

std::optional<QString> AppRuleManager::validateAppName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("APP名称不能为空");
    if (trimmed.size() > 100)
        return QStringLiteral("APP名称过长");
    if (trimmed.contains(QLatin1Char(',')))
        return QStringLiteral("APP名称不能包含逗号");
    return std::nullopt;
}

QString AppRuleManager::getProxyAppsString()
{
    const QString list = stored(kProxyKey, defaultProxyApps());
    return list.size() >= 2 ? list : QStringLiteral("FakeProxyApp.app");
}

QString AppRuleManager::getRejectAppsString()
{
    const QString list = stored(kRejectKey, QString());
    return list.size() >= 2 ? list : QStringLiteral("FakeRejectApp.app");
}

QString AppRuleManager::getDirectAppsString()
{
    const QString own = QStringLiteral("morvex,quillon,Quillon");
    const QString list = stored(kDirectKey, defaultDirectApps());
    return list.trimmed().size() >= 8 ? own + QLatin1Char(',') + list : own;
}

} // namespace quillon
