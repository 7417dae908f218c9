#pragma once

#include "nettools/download/app_download_state.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quillon {

class OverlayDialog;
class QrCodeView;

// The iOS tab: the help text beside the link panel from kWideMinWidth on, and below it
// (the whole tab scrolling) when narrower. Switching layouts rebuilds nothing.
class AppDownloadIosTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 500;

    AppDownloadIosTab(QWidget *header, MarkdownContentWidget *help, QWidget *parent = nullptr);

    // Puts a newly built link panel in place of the one shown.
    void setPanel(QWidget *panel);
    QWidget *panel() const { return m_panel; }
    bool isWideLayout() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateLayout();
    void fitHelpHeight();

    MarkdownContentWidget *m_help = nullptr;
    QScrollArea *m_scroll = nullptr;
    QBoxLayout *m_row = nullptr;
    QFrame *m_divider = nullptr;
    QPointer<QWidget> m_panel;
    bool m_wide = true;
};

// Subpage 4 of network acceleration: the application's clients for other platforms, in
// tabs, with download addresses to copy or open, QR codes, help texts fetched from the
// configuration host and the signed-in user's personal iOS link. It stores nothing.
class AppDownloadPage : public QWidget {
    Q_OBJECT
public:
    using Tab = AppDownloadPageState::Tab;
    static constexpr int kLinkPanelWidth = 180;

    explicit AppDownloadPage(AppDownloadPageState::Deps deps = AppDownloadPageState::defaultDeps(),
                             QWidget *parent = nullptr);
    ~AppDownloadPage() override;

    AppDownloadPageState *state() const { return m_state; }

    int tabCount() const;
    int currentTab() const;
    void setCurrentTab(int index);
    QAbstractButton *tabButton(int index) const;
    // The area the selected tab's content fills, and the content of a tab.
    QStackedWidget *tabContents() const { return m_stack; }
    QWidget *tabContent(Tab tab) const { return m_contents.value(int(tab)); }

    AppDownloadIosTab *iosTab() const { return m_iosTab; }
    MarkdownContentWidget *iosHelp() const { return m_iosHelp; }
    MarkdownContentWidget *kivoraHelp() const { return m_kivoraHelp; }
    QLineEdit *linkField() const { return m_linkField; }
    QAbstractButton *viewLinkButton() const;
    // The QR code of the iOS link (nullptr while there is no link) and of the Android address.
    QrCodeView *iosQrView() const;
    QrCodeView *androidQrView() const;
    // The copy and download buttons of the download card in a tab.
    QAbstractButton *copyButton(Tab tab) const;
    QAbstractButton *downloadButton(Tab tab) const;

    // Opens the download dialog for an address (already checked) and returns it.
    OverlayDialog *_showDownloadDialog(const QString &title, const QString &address);
    // The terms of the iOS link: true for agree, false for cancel.
    QCoro::Task<bool> _showTermsDialog();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitTabRow();
    // Builds every tab's content (each logs its usage event); `fresh` makes them anew.
    void _buildPage(bool fresh);
    void _buildHeader();
    QAbstractButton *_buildTab(const QString &label, const QString &icon);
    QWidget *_buildKivoraTab();
    QWidget *_buildIOSTab();
    QWidget *_buildAndroidTab();
    QWidget *_buildMacOSTab();
    QWidget *_buildWindowsTab();
    QWidget *_buildLinuxTab();
    QWidget *_buildOtherDevicesTab();
    QWidget *buildContent(Tab tab);
    QLabel *_buildPlatformHeader(const QString &text);
    QWidget *_buildDeviceTypeItem(const QString &text, const QString &icon);
    QFrame *_buildDownloadCard(const QString &address, const QString &title);
    QWidget *buildRightPanel();
    QWidget *desktopTab(Tab tab, const char *instructionsKey, const QString &address);
    QString headingOf(Tab tab) const;
    void showNotice(const QString &key, int milliseconds, AppDownloadPageState::NoticeKind kind);

    AppDownloadPageState *m_state = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QScrollArea *m_tabScroll = nullptr;
    QWidget *m_tabRow = nullptr;
    QHBoxLayout *m_tabLayout = nullptr;
    QButtonGroup *m_tabGroup = nullptr;
    QStackedWidget *m_stack = nullptr;
    QHash<int, QWidget *> m_contents;
    QPointer<AppDownloadIosTab> m_iosTab;
    QPointer<MarkdownContentWidget> m_iosHelp;
    QPointer<MarkdownContentWidget> m_kivoraHelp;
    QPointer<QLineEdit> m_linkField;
};

} // namespace quillon
