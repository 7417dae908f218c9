#pragma once

#include "nettools/rules/port_rules.h"
#include "proxy/config/app_rule_manager.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

class ProxyService;

// One TUN outbound card: the setting it stores, its default and its texts.
struct OutboundSpec {
    QString key;
    QString defaultValue;
    QString titleKey;
    QString descriptionKey;
};

// A notice whose texts are final (translated, or fixed texts shown as written).
struct RuleNotice {
    enum class Tone { Plain, Success, Warning, Error };
    Tone tone = Tone::Plain;
    QString title; // empty for none
    QString text;
    int milliseconds = 0; // 0: the notice's default time
};

// One system-rule switch: its settings key, the default it is read with, and its texts.
struct SystemRuleSpec {
    QString key;
    bool defaultValue;
    QString titleKey;
    QString descriptionKey;
};

// The routing-rules screen's state: the website rule sets (one "<name>.txt" file each in the
// rules folder), which of them are enabled ("kenablerules"), the set being edited with its
// rule generator, and the system-rule switches; the three per-application lists; the TUN
// port rules and outbound choices. It lives while the screen is shown; all
// that lasts is in the settings store or the rule files. File work is small and local, so
// every operation finishes before it returns; only the proxy restart runs on afterwards.
class RuleEditorPageState : public QObject {
    Q_OBJECT
public:
    static inline const QString kEnableRulesKey = QStringLiteral("kenablerules");
    static inline const QString kSeparator = QStringLiteral("#*#");
    static inline const QString kExtension = QStringLiteral(".txt");
    static inline const QString kKeyPrefix = QStringLiteral("network_acceleration.rule_editor_page.");
    static inline const QString kFixKeyPrefix = QStringLiteral("network_acceleration_fix.rule_editor_page.");
    static inline const QString kAppRuleModeKey = QStringLiteral("app_rule_mode");
    static const QStringList &generatorTypes();
    static const QStringList &generatorActions();
    // In the order the system rules view shows them after the final rule.
    static const QList<SystemRuleSpec> &systemRules();

    // A null service means the process-wide proxy service, taken at each apply.
    explicit RuleEditorPageState(ProxyService *proxy = nullptr, QObject *parent = nullptr);

    // Start-up: the port rules, the proxy mode and selected app list, the rule sets and
    // system rules, then the app lists.
    void initState();
    void loadProxyMode();
    // Lists the rules folder and rereads "kenablerules" and the system rules. Any failure
    // ends it and leaves the state as it was.
    void loadUserRules();
    void loadRuleContent(const QString &name);

    // ---- tabs and badges ----
    int currentTab() const { return m_tab; }
    void setCurrentTab(int tab);
    // The number on a main tab's badge by proxy mode, 0 for none.
    static int badgeNumber(const QString &proxyMode, int tab);
    int badgeNumber(int tab) const { return badgeNumber(m_proxyMode, tab); }
    QString proxyMode() const { return m_proxyMode; }
    bool globalMode() const { return m_global; }

    // ---- rule sets ----
    QString rulesFolder() const { return m_rulesFolder.value_or(QString()); }
    bool rulesFolderKnown() const { return m_rulesFolder.has_value(); }
    const QStringList &setList() const { return m_setList; }
    const QList<QPair<QString, bool>> &enabledMap() const { return m_enabled; }
    // A name missing from the map counts as enabled.
    bool isEnabled(const QString &name) const;
    int selectedIndex() const { return m_selected; }
    // A tap on a row: 0 the system rules, k the k-th set (its text is loaded).
    void selectRow(int index);
    std::optional<QString> loadedName() const { return m_loadedName; }

    QString nameText() const { return m_name; }
    void setNameText(const QString &text) { m_name = text; }
    QString contentText() const { return m_content; }
    void setContentText(const QString &text) { m_content = text; }
    QString valueText() const { return m_value; }
    void setValueText(const QString &text) { m_value = text; }
    QString generatorType() const { return m_type; }
    void setGeneratorType(const QString &type) { m_type = type; }
    QString generatorAction() const { return m_action; }
    void setGeneratorAction(const QString &action) { m_action = action; }

    // The line the generator makes of a value, or none for a blank or refused value.
    static std::optional<QString> generateRule(const QString &type, const QString &value, const QString &action);
    // True for a value holding a comma or a line break, which would not stay one rule.
    static bool valueRefused(const QString &value);
    // Appends the generated rule to the content and clears the value; nothing is stored. A
    // refused value stays in its field, with a notice.
    void clickToAddOneRule();

    // The translation key of the notice that refuses `name` as a set's name, or none. A
    // name must stay inside the rules folder and survive the "kenablerules" round trip.
    static std::optional<QString> nameRefusal(const QString &name);
    // What the new-set dialog passes on for its field's text (none: the dialog stays open).
    static std::optional<QString> dialogName(const QString &typed);

    void addNewRule(const QString &name);
    void saveRuleContent();
    void deleteRule(const QString &name);
    void toggleRuleEnabled(const QString &name);

    // ---- system rules ----
    // The switch's value; before the first load, the first three show on, the rest off.
    bool systemRule(const QString &key) const;
    void saveSystemRule(const QString &key, bool value);

    // Restarts a running proxy so that the core picks up the change; not awaited, and the
    // restart never touches this state.
    void applyRuleChanges();

    // ---- app rules (no change here restarts a running proxy) ----
    const AppRuleManager &appRules() const { return m_apps; }
    // The selected list: 0 proxy, 1 direct, 2 reject.
    int appListIndex() const { return m_appList; }
    // Selects a list and remembers it in "app_rule_mode".
    void selectAppList(int index);
    void loadAllApps();
    QStringList currentApps() const { return m_apps.getAppsByType(m_appList); }
    // Removes the entry at that position of the selected list and stores the lists.
    void removeApp(int position);
    // Adds a typed name to the selected list and stores the lists; answers the text of the
    // notice that refuses it instead (the dialog then stays open).
    std::optional<QString> addApp(const QString &typed);
    // Puts back the built-in list of that type (the reject list empties) and stores it.
    void restoreDefaultApps(int type);
    // What the add dialog's field takes from a chosen file: the path's last component.
    static QString appNameFromPath(const QString &path);

    // ---- TUN rules (taken up at the next start of the proxy) ----
    static const QList<OutboundSpec> &outboundCards();
    // The translation key of an outbound's label.
    static QString outboundLabelKey(const QString &action);
    // The stored choice of a card, or its default.
    static QString outboundValue(const OutboundSpec &card);
    // Stores a card's choice; the notice names the card and the choice.
    void chooseOutbound(const QString &key, const QString &value);

    const QList<PortRule> &portRules() const { return m_portRules; }
    QString protocolChoice() const { return m_protocol; }
    void setProtocolChoice(const QString &protocol) { m_protocol = protocol; }
    QString portText() const { return m_portText; }
    void setPortText(const QString &text) { m_portText = text; }
    QString outboundChoice() const { return m_outbound; }
    void setOutboundChoice(const QString &action) { m_outbound = action; }
    void loadPortRules();
    // Adds the generator's rule, or shows why not.
    void addPortRule();
    void deletePortRule(int position);
    void savePortRules();

Q_SIGNALS:
    void changed();
    // A short notice: the translation key and how long it shows.
    void notice(const QString &key, int milliseconds);
    // A notice with its final texts.
    void message(const RuleNotice &notice);

private:
    QStringList listFolder(const QString &folder) const;
    QString fileOf(const QString &name) const;
    void selectSet(const QString &name);

    ProxyService *m_proxy = nullptr;
    int m_tab = 0;
    int m_selected = 0;
    QStringList m_setList;
    QList<QPair<QString, bool>> m_enabled;
    QList<QPair<QString, bool>> m_system;
    std::optional<QString> m_rulesFolder;
    std::optional<QString> m_loadedName;
    QString m_name;
    QString m_content;
    QString m_value;
    QString m_type = QStringLiteral("DOMAIN-SUFFIX");
    QString m_action = QStringLiteral("PROXY");
    QString m_proxyMode = QStringLiteral("tun");
    bool m_global = false;

    AppRuleManager m_apps;
    int m_appList = 0;
    QList<PortRule> m_portRules;
    QString m_protocol = QStringLiteral("TCP");
    QString m_portText;
    QString m_outbound = QStringLiteral("direct");
};

} // namespace quillon
