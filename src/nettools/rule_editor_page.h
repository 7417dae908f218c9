#pragma once

#include "nettools/rule_editor_state.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QBoxLayout;
class QComboBox;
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

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildWebsiteTab();
    QWidget *buildEditor();
    QWidget *buildSystemView();
    QLabel *newBanner(QWidget *parent);
    void refresh();
    void rebuildList();
    void updateLayout();
    void showNotice(const QString &key, int milliseconds);

    RuleEditorPageState *m_state = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_views = nullptr;
    QList<QLabel *> m_banners;
    QBoxLayout *m_websiteRow = nullptr;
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
};

} // namespace quillon
