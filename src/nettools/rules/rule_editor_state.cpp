#include "nettools/rules/rule_editor_state.h"

#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/config/server_core_manager_http.h"
#include "proxy/proxy_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>

namespace quillon {

namespace {

bool writeWhole(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

QString editorStateKey(const char *last)
{
    return RuleEditorPageState::kKeyPrefix + QLatin1String(last);
}

} // namespace

const QStringList &RuleEditorPageState::generatorTypes()
{
    static const QStringList types{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-MATCH"),
                                   QStringLiteral("URL"), QStringLiteral("IP-CIDR"), QStringLiteral("GEOIP")};
    return types;
}

const QStringList &RuleEditorPageState::generatorActions()
{
    static const QStringList actions{QStringLiteral("PROXY"), QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
    return actions;
}

const QList<SystemRuleSpec> &RuleEditorPageState::systemRules()
{
    static const QList<SystemRuleSpec> rules{
        {QStringLiteral("default"), true, editorStateKey("default_proxy_list"), editorStateKey("default_proxy_desc")},
        {QStringLiteral("blockads"), true, editorStateKey("block_ads"), editorStateKey("block_ads_desc")},
        {QStringLiteral("directcn"), true, editorStateKey("direct_cn"), editorStateKey("direct_cn_desc")},
        {QStringLiteral("proxyus"), true, editorStateKey("proxy_us"), editorStateKey("proxy_us_desc")},
        {QStringLiteral("proxyuk"), true, editorStateKey("proxy_uk"), editorStateKey("proxy_uk_desc")},
        {QStringLiteral("proxyjp"), false, editorStateKey("proxy_jp"), editorStateKey("proxy_jp_desc")},
        {QStringLiteral("proxyfinal"), false, editorStateKey("final_rules"), editorStateKey("final_rules_desc")},
    };
    return rules;
}

RuleEditorPageState::RuleEditorPageState(ProxyService *proxy, QObject *parent)
    : QObject(parent)
    , m_proxy(proxy)
{
}

void RuleEditorPageState::initState()
{
    loadPortRules();
    loadProxyMode();
    loadUserRules();
    loadAllApps();
}

void RuleEditorPageState::loadProxyMode()
{
    m_global = AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false);
    m_proxyMode = AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
    m_appList = int(std::clamp<qint64>(AppSetting::getUserIntConfig(kAppRuleModeKey, 0), 0, 2));
    Q_EMIT changed();
}

void RuleEditorPageState::setCurrentTab(int tab)
{
    m_tab = std::clamp(tab, 0, 2);
    Q_EMIT changed();
}

int RuleEditorPageState::badgeNumber(const QString &proxyMode, int tab)
{
    if (proxyMode == QLatin1String("tun"))
        return tab == 0 ? 1 : tab == 1 ? 2 : 3;
    if (proxyMode == QLatin1String("tunfix"))
        return tab == 0 ? 2 : tab == 1 ? 1 : 3;
    return tab == 1 ? 1 : 0;
}

QStringList RuleEditorPageState::listFolder(const QString &folder) const
{
    QStringList names;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // The file system tells letter case apart: only the exact extension names a set, and
        // only that final extension is dropped, so every listed name maps back to its file.
        const QString file = entry.fileName();
        if (file.endsWith(kExtension) && file.size() > kExtension.size())
            names << file.chopped(kExtension.size());
    }
    return names;
}

void RuleEditorPageState::loadUserRules()
{
    try {
        const QString folder = CommonUtil::getMydataDirectory() + QStringLiteral("/rules");
        if (!QDir().mkpath(folder))
            return;
        m_rulesFolder = folder;
        const QStringList sets = listFolder(folder);
        QStringList enabledNames;
        for (const QString &piece :
             AppSetting::getUserStringConfig(kEnableRulesKey, QString()).split(kSeparator))
            enabledNames << piece.trimmed();

        m_setList = sets;
        for (const QString &name : sets) {
            const bool on = enabledNames.contains(name);
            auto it = std::find_if(m_enabled.begin(), m_enabled.end(), [&](const auto &p) { return p.first == name; });
            if (it != m_enabled.end())
                it->second = on;
            else
                m_enabled.append({name, on});
        }
        m_enabled.erase(std::remove_if(m_enabled.begin(), m_enabled.end(),
                                       [&](const auto &p) { return !sets.contains(p.first); }),
                        m_enabled.end());
        if (m_selected < 0 || m_selected > m_setList.size())
            m_selected = 0;

        m_system.clear();
        for (const SystemRuleSpec &rule : systemRules())
            m_system.append({rule.key, AppSetting::getUserBoolConfig(rule.key, rule.defaultValue)});
    } catch (const std::exception &) {
        return;
    }
    Q_EMIT changed();
    if (m_selected >= 1 && !m_setList.isEmpty())
        loadRuleContent(m_setList.at(m_selected - 1));
}

QString RuleEditorPageState::fileOf(const QString &name) const
{
    return *m_rulesFolder + QLatin1Char('/') + name + kExtension;
}

void RuleEditorPageState::loadRuleContent(const QString &name)
{
    if (!m_rulesFolder)
        return;
    m_loadedName = name;
    m_name = name;
    QFile file(fileOf(name));
    if (file.open(QIODevice::ReadOnly))
        m_content = QString::fromUtf8(file.readAll());
    else
        m_content.clear();
    Q_EMIT changed();
}

bool RuleEditorPageState::isEnabled(const QString &name) const
{
    for (const auto &entry : m_enabled) {
        if (entry.first == name)
            return entry.second;
    }
    return true;
}

void RuleEditorPageState::selectRow(int index)
{
    if (index < 0 || index > m_setList.size())
        return;
    m_selected = index;
    Q_EMIT changed();
    if (index >= 1)
        loadRuleContent(m_setList.at(index - 1));
}

std::optional<QString> RuleEditorPageState::generateRule(const QString &type, const QString &value,
                                                         const QString &action)
{
    QString v = value.trimmed();
    if (v.isEmpty() || valueRefused(v))
        return std::nullopt;
    if (type != QLatin1String("URL")
        && (v.startsWith(QLatin1String("http://")) || v.startsWith(QLatin1String("https://")))) {
        const QUrl url(v, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            v = url.host();
    }
    return type + QLatin1Char(',') + v + QLatin1Char(',') + action;
}

bool RuleEditorPageState::valueRefused(const QString &value)
{
    // A rule is one line of three comma-separated fields: a comma would shift the action, a
    // line break would start a second rule.
    return value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
}

void RuleEditorPageState::clickToAddOneRule()
{
    if (valueRefused(m_value.trimmed())) {
        Q_EMIT notice(editorStateKey("invalid_rule_value"), 3000);
        return;
    }
    const std::optional<QString> line = generateRule(m_type, m_value, m_action);
    if (!line)
        return;
    if (m_content.isEmpty())
        m_content = *line;
    else
        m_content += QLatin1Char('\n') + *line;
    m_value.clear();
    Q_EMIT changed();
}

std::optional<QString> RuleEditorPageState::nameRefusal(const QString &name)
{
    if (name.trimmed().isEmpty() || name.contains(kSeparator) || !ServerCoreManager::isSafeRuleSetName(name))
        return editorStateKey("invalid_rule_name");
    return std::nullopt;
}

std::optional<QString> RuleEditorPageState::dialogName(const QString &typed)
{
    if (typed.isEmpty())
        return std::nullopt;
    return typed.trimmed();
}

void RuleEditorPageState::selectSet(const QString &name)
{
    const qsizetype at = m_setList.indexOf(name);
    m_selected = at < 0 ? 0 : int(at) + 1;
}

void RuleEditorPageState::addNewRule(const QString &name)
{
    if (!m_rulesFolder)
        return;
    if (const auto refusal = nameRefusal(name)) {
        Q_EMIT notice(*refusal, 2000);
        return;
    }
    const QString path = fileOf(name);
    if (QFileInfo::exists(path)) {
        Q_EMIT notice(editorStateKey("rule_exists"), 2000);
        return;
    }
    if (!writeWhole(path, QString()))
        return;
    loadUserRules();
    EventLoggingService::instance().logEvent(QStringLiteral("newRule"));
    selectSet(name);
    m_content.clear();
    m_name = name;
    m_loadedName = name;
    Q_EMIT changed();
}

void RuleEditorPageState::saveRuleContent()
{
    if (!m_rulesFolder || m_selected < 1 || m_selected > m_setList.size())
        return;
    const QString n = m_name.trimmed();
    if (m_loadedName && n != *m_loadedName) {
        if (const auto refusal = nameRefusal(n)) {
            Q_EMIT notice(*refusal, 2000);
            return;
        }
        const QString target = fileOf(n);
        if (QFileInfo::exists(target)) {
            Q_EMIT notice(editorStateKey("rule_exists"), 2000);
            return;
        }
        const QString old = fileOf(*m_loadedName);
        if (QFileInfo::exists(old) && !QFile::rename(old, target)) {
            Q_EMIT notice(editorStateKey("save_failed"), 2000);
            return;
        }
        if (!writeWhole(target, m_content)) {
            Q_EMIT notice(editorStateKey("save_failed"), 2000);
            return;
        }
        m_loadedName = n;
        EventLoggingService::instance().logEvent(QStringLiteral("saveRule"));
        selectSet(n);
        loadUserRules();
        selectSet(n);
        loadRuleContent(n);
    } else if (!writeWhole(fileOf(m_setList.at(m_selected - 1)), m_content)) {
        Q_EMIT notice(editorStateKey("save_failed"), 2000);
        return;
    }
    applyRuleChanges();
    Q_EMIT notice(editorStateKey("save_success"), 1000);
}

void RuleEditorPageState::deleteRule(const QString &name)
{
    if (!m_rulesFolder)
        return;
    const QString path = fileOf(name);
    if (QFileInfo::exists(path))
        QFile::remove(path);
    loadUserRules();
    m_selected = 0;
    Q_EMIT changed();
}

void RuleEditorPageState::toggleRuleEnabled(const QString &name)
{
    const bool next = !isEnabled(name);
    auto it = std::find_if(m_enabled.begin(), m_enabled.end(), [&](const auto &p) { return p.first == name; });
    if (it != m_enabled.end())
        it->second = next;
    else
        m_enabled.append({name, next});
    QStringList on;
    for (const auto &entry : m_enabled) {
        if (entry.second)
            on << entry.first;
    }
    AppSetting::setUserStringConfig(kEnableRulesKey, on.join(kSeparator));
    Q_EMIT changed();
    applyRuleChanges();
}

bool RuleEditorPageState::systemRule(const QString &key) const
{
    for (const auto &entry : m_system) {
        if (entry.first == key)
            return entry.second;
    }
    return key == QLatin1String("default") || key == QLatin1String("blockads") || key == QLatin1String("directcn");
}

void RuleEditorPageState::saveSystemRule(const QString &key, bool value)
{
    EventLoggingService::instance().logEvent(QStringLiteral("saveSystemRule"));
    auto it = std::find_if(m_system.begin(), m_system.end(), [&](const auto &p) { return p.first == key; });
    if (it != m_system.end())
        it->second = value;
    else
        m_system.append({key, value});
    AppSetting::setUserBoolConfig(key, value);
    Q_EMIT changed();
    applyRuleChanges();
}

void RuleEditorPageState::applyRuleChanges()
{
    ProxyService *service = m_proxy;
    try {
        if (!service)
            service = &ProxyService::instance();
    } catch (const std::exception &) {
        return;
    }
    // Runs on its own: the restart must not reach back into a screen that may be gone.
    [](ProxyService *proxy) -> QCoro::Task<void> {
        try {
            co_await proxy->checkToReconnect();
        } catch (const std::exception &) {
        }
    }(service);
}

} // namespace quillon
