#pragma once

#include "netaccel/netaccel_hooks.h"
#include "netaccel/servers/server_selection_state.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QCheckBox>
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quillon {

class BusySpinner;
class ServerTabBar;
class ServerTile;

// The server picker shown in the control panel's place: residential and unlimited tabs
// (and the user's relays when asked for), latency figures, the first-visit dialog. Its logic
// is ServerSelectionState; this widget draws it and forwards the taps.
class ServerSelectionPage : public QWidget {
    Q_OBJECT
public:
    ServerSelectionPage(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId, bool showKivoraTab,
                        QWidget *parent = nullptr);
    ServerSelectionPage(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId, bool showKivoraTab,
                        ServerSelectionState::Deps deps, QWidget *parent = nullptr);
    ~ServerSelectionPage() override;

    // The dependencies pages built without explicit ones use (tests and the gallery set it;
    // empty: the working defaults).
    static void setDefaultDepsFactory(std::function<ServerSelectionState::Deps()> factory);
    // The control panel's hook: the page for a selected id ("" for none).
    static QWidget *create(NetAccelHooks::ServerResult onResult, const QString &selectedId, bool showKivoraTab);

    ServerSelectionState *state() const { return m_state; }
    ServerTabBar *tabBar() const { return m_tabBar; }
    int currentTab() const;
    // The scrolling content of a tab (0 residential, 1 unlimited, 2 relays).
    QScrollArea *tabArea(int index) const;
    QToolButton *refreshButton() const { return m_refresh; }
    QCheckBox *rotatingBox() const { return m_rotating; }
    // The latency label shown for a server id in the unlimited tab, or nullptr.
    QLabel *latencyLabel(const QString &id) const;

    void _showAlertInfoMessage(const QString &text);
    // The first-visit dialog; resolves when it is closed.
    QCoro::Task<void> showFeatureDialog();

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void retranslate();
    void restyle();
    void rebuildTabs();
    void rebuildRelayTab();
    void updateSelection();
    void updateLatency(const QString &id);
    void updateAllLatencies();
    void updateFooter();
    void showLoading(bool loading);
    void setTabContent(int index, QWidget *content);

    QWidget *sectionHeader(const QString &icon, const QString &titleKey, const QString &infoKey,
                           QWidget *trailing = nullptr);
    // One server of a list (`row`) or of a grid: its flag, its name and the mark shown while
    // it is selected; a tap selects it. Kept in m_tiles for the selection's redraws.
    ServerTile *serverTile(const ServerEntry &server, bool row, QWidget *parent);
    QWidget *serverList(const QList<ServerEntry> &servers);
    QWidget *serverGrid(const QList<ServerEntry> &servers, bool dynamic);
    QWidget *promoBox();
    // A tab's content: the sections `fill` puts in a column under a 16-point margin.
    QWidget *tabColumn(const QString &name, void (ServerSelectionPage::*fill)(QVBoxLayout *));
    void residentialTab(QVBoxLayout *layout);
    void unlimitedTab(QVBoxLayout *layout);
    void relayTab(QVBoxLayout *layout);
    void styleLatency(QLabel *label, std::optional<int> value);
    QCoro::Task<QString> askDelete(QString country);

    ServerSelectionState *m_state = nullptr;
    ServerTabBar *m_tabBar = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    BusySpinner *m_loading = nullptr;
    QStackedWidget *m_tabs = nullptr;
    QList<QScrollArea *> m_areas;
    QWidget *m_footer = nullptr;
    QLabel *m_footerNote = nullptr;
    QToolButton *m_refresh = nullptr;
    BusySpinner *m_testing = nullptr;
    QPointer<QCheckBox> m_rotating;

    struct Tile {
        QPointer<ServerTile> tile;
        QString id;
        QPointer<QWidget> check;
    };
    QList<Tile> m_tiles;
    QMultiHash<QString, QPointer<QLabel>> m_latencyLabels;
};

} // namespace quillon
