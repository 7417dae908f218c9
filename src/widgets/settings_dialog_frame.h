#pragma once

#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// The frame of a settings dialog: a narrow side bar of icon tabs (their labels are tooltips)
// and the selected tab's page beside it, made anew at each selection. In a window at least
// 600 wide it is a 760 x 720 box that a click outside also closes; in a narrower one it fills
// the window and only its close button closes it. A subclass gives the look (Layout) and
// makes the pages (createPage), then selects the first tab in its constructor.
class SettingsDialogFrame : public OverlayDialog {
    Q_OBJECT

public:
    static constexpr int kBoxWidth = 760;
    static constexpr int kBoxHeight = 720;
    static constexpr int kPageBreakpoint = 600;
    static constexpr int kSidebarWidth = 60;

    // Where the settings icon and the close button stand.
    enum class Header {
        TitleBar,  // a row above the side bar: the icon, a title and the close button
        InSidebar, // the icon above a divider atop the side bar, the close button at its foot
    };
    struct Tab {
        QString icon;  // a kit icon's name
        QString label; // the tooltip and accessible name; fixed texts, not translated
    };
    // The names that tests and journeys find the dialog and its parts by; `tab` holds "%1"
    // for the tab's index. An empty name leaves that part unnamed.
    struct Names {
        QString dialog = {};
        QString sidebar = {};
        QString tab = {};
        QString close = {};
        QString title = {};
        QString pageArea = {};
    };
    struct Layout {
        Header header = Header::TitleBar;
        QString titleKey = {}; // the title bar's text (a translation key)
        QList<Tab> tabs = {};
        int defaultTab = 0; // shown for an index outside the tabs
        // A page selected while the dialog is shown takes the focus to its first field.
        bool focusNewPage = false;
        Names names = {};
    };

    int selectedIndex() const { return m_index; }
    void setSelectedIndex(int index);
    QWidget *currentPage() const { return m_page; }
    QToolButton *sidebarButton(int index) const { return m_tabs.value(index); }
    QToolButton *closeButton() const { return m_close; }

protected:
    SettingsDialogFrame(QWidget *anyWidgetOfWindow, Layout layout);

    // The page of tab `tab` (one of the layout's); a page made without a parent is put
    // into `area`.
    virtual QWidget *createPage(int tab, QWidget *area) = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QToolButton *makeCloseButton(QWidget *parent);
    void followWindowWidth();
    void retranslate();
    void refreshIcons();

    Layout m_layout;
    int m_index = -1;
    QLabel *m_headerIcon = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_tabs;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
};

} // namespace quillon
