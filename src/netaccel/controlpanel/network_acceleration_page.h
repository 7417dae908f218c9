#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// The frame of network acceleration (home page index 0): a sidebar with five entries beside
// the page area from 600 points wide, below that an app bar with a help button and the
// sidebar as a drawer. The control panel is built anew each time it is selected; the other
// four subpages live as long as this page.
class NetworkAccelerationPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kNarrowBelow = 600;
    static constexpr int kSidebarWidth = 220;

    explicit NetworkAccelerationPage(QWidget *parent = nullptr);
    ~NetworkAccelerationPage() override;

    int selectedIndex() const { return m_selected; }
    void selectIndex(int index);
    bool isNarrow() const { return m_narrow; }
    bool isDrawerOpen() const;
    void openDrawer();
    QWidget *sidebar() const { return m_sidebar; }
    QWidget *currentSubpage() const { return m_current; }
    QWidget *appBar() const { return m_appBar; }
    QPushButton *updateButton() const { return m_updateButton; }
    QString versionText() const;
    // The sidebar header's top gap (1 point when the window is wider than 600, else 16).
    int headerGap() const;
    // The layout follows the width of the whole window, not of this page.
    int windowWidth() const;

    // Subpage labels by index (translation keys).
    static QStringList sidebarKeys();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _initializeApp();
    void build();
    void applyLayout();
    void retranslate();
    void _buildPage();
    QWidget *subpageFor(int index);
    void _closeDrawerIfNeeded();
    void _clickToHomeURLPage();
    void _clickToDashPage();
    void placeDrawer();

    int m_selected = 0;
    bool m_narrow = false;
    bool m_layoutKnown = false;
    bool m_updateAvailable = false;
    QString m_version = QStringLiteral("3.0.0");

    QVBoxLayout *m_root = nullptr;
    QWidget *m_appBar = nullptr;
    QLabel *m_appBarTitle = nullptr;
    QToolButton *m_helpButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QWidget *m_body = nullptr;
    QHBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_leftGap = nullptr;
    QWidget *m_rightGap = nullptr;
    QWidget *m_sidebar = nullptr;
    QWidget *m_headerGap = nullptr;
    QLabel *m_appName = nullptr;
    QLabel *m_versionLabel = nullptr;
    QWidget *m_iconButton = nullptr;
    QList<QPushButton *> m_items;
    QVBoxLayout *m_footer = nullptr;
    QWidget *m_speedIndicator = nullptr;
    QWidget *m_updateGap = nullptr;
    QPushButton *m_updateButton = nullptr;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_current;
    QWidget *m_scrim = nullptr;
    QWidget *m_drawer = nullptr;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace quillon
