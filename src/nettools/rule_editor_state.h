#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

class ProxyService;

// One system-rule switch: its settings key, the default it is read with, and its texts.
struct SystemRuleSpec {
    QString key;
    bool defaultValue;
    QString titleKey;
    QString descriptionKey;
};

// The routing-rules screen's state: the website rule sets (one "<name>.txt" file each in the
// rules folder), which of them are enabled ("kenablerules"), the set being edited with its
// rule generator, and the system-rule switches. It lives while the screen is shown; all
// that lasts is in the settings store or the rule files. File work is small and local, so
// every operation finishes before it returns; only the proxy restart runs on afterwards.
class RuleEditorPageState : public QObject {
    Q_OBJECT
public:
    static inline const QString kEnableRulesKey = QStringLiteral("kenablerules");
    static inline const QString kSeparator = QStringLiteral("#*#");
    static inline const QString kExtension = QStringLiteral(".txt");
    static inline const QString kKeyPrefix = QStringLiteral("network_acceleration.rule_editor_page.");
    static const QStringList &generatorTypes();
    static const QStringList &generatorActions();
    // In the order the system rules view shows them after the final rule.
    static const QList<SystemRuleSpec> &systemRules();

    // A null service means the process-wide proxy service, taken at each apply.
    explicit RuleEditorPageState(ProxyService *proxy = nullptr, QObject *parent = nullptr);

    // Start-up: the proxy mode, then the rule sets and system rules.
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

    // The line the generator makes of a value, or none for a blank value.
    static std::optional<QString> generateRule(const QString &type, const QString &value, const QString &action);
    // Appends the generated rule to the content and clears the value; nothing is stored.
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

Q_SIGNALS:
    void changed();
    // A short notice: the translation key and how long it shows.
    void notice(const QString &key, int milliseconds);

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
};

} // namespace quillon
