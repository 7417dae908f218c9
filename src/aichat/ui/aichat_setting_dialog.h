#pragma once

#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPointer>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// The AI chat's settings: a narrow side bar (models, prompts) and the selected page, made
// anew at each selection. In a window at least 600 wide it is a 760 x 720 box that a click
// outside closes; in a narrower one it fills the window and its close button closes it.
class AichatSettingDialog : public OverlayDialog {
    Q_OBJECT

public:
    static constexpr int kBoxWidth = 760;
    static constexpr int kBoxHeight = 720;
    static constexpr int kPageBreakpoint = 600;
    static constexpr int kSidebarWidth = 60;

    // Index 1 shows the prompts page, any other the models page.
    AichatSettingDialog(QWidget *anyWidgetOfWindow, int index);

    int selectedIndex() const { return m_index; }
    void setSelectedIndex(int index);
    QWidget *currentPage() const { return m_page; }
    QToolButton *sidebarButton(int index) const { return m_items.value(index); }

    // The side bar's labels (tooltips); fixed texts.
    static QString itemLabel(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followWindowWidth();
    void refreshIcons();

    int m_index = 0;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_items;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
    QLabel *m_headerIcon = nullptr;
};

// Opens the AI settings at a page (0 models, 1 prompts) over the window of
// `anyWidgetOfWindow` and answers at once, without waiting for it to close.
AichatSettingDialog *showAichatSettingDialog(QWidget *anyWidgetOfWindow, int index);

} // namespace quillon
