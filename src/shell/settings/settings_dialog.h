#pragma once

#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPointer>

class QButtonGroup;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// The settings: a header (icon, title, close button), a collapsed sidebar of three tabs
// (user profile, application settings, about) and the selected tab's page, made anew at
// each selection. In a window at least 600 wide it is a 760 x 720 box that a click outside
// also closes; in a narrower one it fills the window and only its close button closes it.
class SettingsDialog : public OverlayDialog {
    Q_OBJECT

public:
    static constexpr int kBoxWidth = 760;
    static constexpr int kBoxHeight = 720;
    static constexpr int kPageBreakpoint = 600;
    static constexpr int kSidebarWidth = 60;

    SettingsDialog(QWidget *anyWidgetOfWindow, int tab);

    int selectedIndex() const { return m_index; }
    void setSelectedIndex(int index);
    QWidget *currentPage() const { return m_page; }
    QToolButton *sidebarButton(int index) const { return m_tabs.value(index); }
    QToolButton *closeButton() const { return m_close; }

    // The sidebar's labels; fixed texts, not translated.
    static QString tabLabel(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followWindowWidth();
    void retranslate();
    void refreshIcons();

    int m_index = 1;
    QLabel *m_headerIcon = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_tabs;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
};

// Opens the settings at a tab (0 user, 1 application settings, 2 about) over the window
// of `anyWidgetOfWindow`, without waiting for them to close; logs "inAPPSetting".
SettingsDialog *showSettingsDialog(QWidget *anyWidgetOfWindow, int tab);

} // namespace quillon
