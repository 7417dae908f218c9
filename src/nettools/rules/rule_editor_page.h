#pragma once

#include "nettools/rules/rule_editor_state.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QBoxLayout;
class QGridLayout;
class QPushButton;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace quillon {

class OverlayDialog;

// The routing-rules screen: app, website and TUN rule tabs. The website tab lists the rule
// sets beside the system rules view or the editor of the selected set. The logic is
// RuleEditorPageState; this widget only shows it and forwards the user's actions.
class RuleEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 600;

    explicit RuleEditorPage(ProxyService *proxy = nullptr, QWidget *parent = nullptr);

    RuleEditorPageState *state() const { return m_state; }
    QTabBar *tabBar() const { return m_tabs; }
    QStackedWidget *tabViews() const { return m_views; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *contentField() const { return m_content; }
    QLineEdit *valueField() const { return m_value; }
    bool rightSideShowsEditor() const;
    bool isWideLayout() const { return m_wide; }
    QList<QLabel *> globalBanners() const { return m_banners; }

    OverlayDialog *_showAddRuleDialog();
    OverlayDialog *_showDeleteDialog(const QString &name);

    // ---- app rules tab ----
    OverlayDialog *_showAddAppDialog();
    OverlayDialog *_showAppNameHelp();
    // None for a type other than 0, 1 and 2.
    OverlayDialog *_showRestoreDefaultDialog(int type);
    // Fills the field with the name of the file the user picks.
    QCoro::Task<void> _browseForApp(QLineEdit *field);
    QWidget *appListCard() const { return m_appCard; }

    // ---- TUN rules tab ----
    OverlayDialog *_openAdvancedRules();
    QLineEdit *portField() const { return m_port; }
    QComboBox *protocolChooser() const { return m_protocol; }
    QComboBox *portOutboundChooser() const { return m_portOutbound; }
    QComboBox *outboundChooser(const QString &key) const;
    QFrame *portRuleList() const { return m_portList; }
    bool portRulesSideBySide() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildWebsiteTab();
    QWidget *buildEditor();
    QWidget *buildSystemView();
    QLabel *newBanner(QWidget *parent);
    void refresh();
    void rebuildList();
    void updateLayout();
    void placeGenerator();
    void showNotice(const QString &key, int milliseconds);
    void showMessage(const RuleNotice &notice);

    QWidget *buildAppTab();
    QWidget *buildTunTab();
    QWidget *buildPortRulesCard(QWidget *parent);
    QWidget *buildOutboundCard(const OutboundSpec &spec, QWidget *parent);
    void refreshAppTab();
    void refreshTunTab();
    static QString tunRulesHeading();
    void updateTunLayout();

    RuleEditorPageState *m_state = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_views = nullptr;
    QList<QLabel *> m_banners;
    QBoxLayout *m_websiteRow = nullptr;
    QBoxLayout *m_finalRow = nullptr;
    QGridLayout *m_generatorGrid = nullptr;
    QPushButton *m_generatorAdd = nullptr;
    QWidget *m_listCard = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QStackedWidget *m_right = nullptr;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_content = nullptr;
    QLineEdit *m_value = nullptr;
    QComboBox *m_type = nullptr;
    QComboBox *m_action = nullptr;
    QComboBox *m_final = nullptr;
    QList<QPair<QString, class ToggleSwitch *>> m_switches;
    bool m_wide = true;

    // app rules tab
    QButtonGroup *m_appTypes = nullptr;
    QWidget *m_appCard = nullptr;
    QLabel *m_appTitle = nullptr;
    QVBoxLayout *m_appRows = nullptr;
    QStringList m_shownApps;
    int m_shownAppList = -1;
    bool m_appRowsNarrow = false;

    // TUN rules tab
    QVBoxLayout *m_tunColumn = nullptr;
    QBoxLayout *m_portRow = nullptr;
    QFrame *m_portList = nullptr;
    QVBoxLayout *m_portRows = nullptr;
    QWidget *m_portGenerator = nullptr;
    QComboBox *m_protocol = nullptr;
    QLineEdit *m_port = nullptr;
    QComboBox *m_portOutbound = nullptr;
    QList<QPair<QString, QComboBox *>> m_outbounds;
    QList<PortRule> m_shownPortRules;
    bool m_portRulesShown = false;
};

} // namespace quillon
