#pragma once

#include <QStringList>
#include <QWidget>

class QTabBar;
class QVBoxLayout;

namespace quillon {

// The LAN sharing page: a tab bar (HTTP, DLNA, WebDAV) over the tab shown. A tab is built
// each time it is shown and closed when another one is, so it reads the shared folders and
// its settings afresh.
class RirodaServerPage : public QWidget {
    Q_OBJECT

public:
    explicit RirodaServerPage(QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }
    QWidget *currentTab() const { return m_current; }
    void showTab(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QStringList m_titles; // taken when the page is made
    QTabBar *m_tabs = nullptr;
    QVBoxLayout *m_area = nullptr;
    QWidget *m_current = nullptr;
};

} // namespace quillon
