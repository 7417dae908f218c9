#pragma once

#include "netaccel/netaccel_hooks.h"
#include "netaccel/server_selection_host.h"
#include "proxy/catalogue/server_entry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quillon {

// One TCP connection opened to measure a server's latency; closing it waits for the close.
class LatencyConnection {
public:
    virtual ~LatencyConnection() = default;
    virtual QCoro::Task<void> close() = 0;
};

// What the server picker does, without a window: the eight lists and their loading, the
// latency figures (automatic test, refresh, stored figures), selection, residential
// allocation and deletion, the rotating-IP switch, the promotion link and the first-visit
// dialog. The page widget shows what this object reports and forwards the user's taps.
//
// "Shown" means this object is alive: the page owns it, so every step after a wait checks
// that it still exists before it changes anything.
class ServerSelectionState : public QObject, public ServerSelectionHost {
    Q_OBJECT
public:
    enum class MessageKind { Plain, Success, Warning, Failure };

    using ListSource = std::function<QCoro::Task<QList<ServerEntry>>()>;
    // Opens a TCP connection to host:port; the time-out covers the host lookup as well. Answers
    // the open connection, or throws (or answers null) when it could not be opened in time.
    using Connector = std::function<QCoro::Task<std::unique_ptr<LatencyConnection>>(
            QString host, quint16 port, std::chrono::milliseconds timeout)>;

    struct Deps {
        ListSource superServers;
        ListSource advancedServers;
        ListSource standardServers;
        ListSource kivoraServers;
        ListSource dynamicResidentialServers;
        ListSource mobileServers;
        ListSource staticResidentialServers;
        ListSource ipv6OnlyServers;
        std::function<QCoro::Task<QString>(QString suf, QString num)> serverDomain;
        Connector connect;
        // Milliseconds since the epoch (the automatic test's window).
        std::function<qint64()> now;
        // A monotonic clock in milliseconds (the latency stopwatch).
        std::function<qint64()> stopwatch;
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
        // The user's residential store; the changes throw when they cannot be saved.
        std::function<std::optional<ServerEntry>(QString id)> residentialById;
        std::function<void(QString id)> deleteResidential;
        std::function<void(QString code)> deleteResidentialCountry;
        std::function<QString(QString code, QString language)> countryName;
        // True when the system could open the address in the external browser.
        std::function<bool(const QUrl &url)> openUrl;
    };

    // What the screen lends the state: its dialogs and its tab bar.
    struct Ui {
        QPointer<QWidget> host;
        // The first-visit dialog; resolves when it has been closed.
        std::function<QCoro::Task<void>()> showFeatureDialog;
        // The residential delete question for a country name: "cancel", "current",
        // "all_country", or "" when it was closed without an answer.
        std::function<QCoro::Task<QString>(QString countryName)> askDelete;
        // The residential allocation dialog; true when it saved new entries.
        std::function<QCoro::Task<bool>()> allocate;
        // Moves the tab bar to a tab, animated; false when there is no tab bar.
        std::function<bool(int index)> moveToTab;
    };

    // Working defaults for every dependency (the catalogue, real sockets and clocks).
    static Deps defaultDeps();
    static Connector tcpConnector();

    ServerSelectionState(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId, bool showKivoraTab,
                         Deps deps = defaultDeps(), QObject *parent = nullptr);
    ~ServerSelectionState() override;

    void setUi(Ui ui);
    // initState: the first tab is known from the constructor; this starts the first load.
    void start();

    // The tab shown first for a selected id (0 residential, 1 unlimited, 2 relays).
    static int initialTabFor(const std::optional<QString> &selectedId, bool showKivoraTab);

    bool showKivoraTab() const { return m_showKivoraTab; }
    int initialTab() const { return m_initialTab; }
    bool isLoading() const { return m_isLoading; }
    bool isTesting() const { return m_isTesting; }
    bool rotatingPort() const { return m_rotatingPort; }
    QString kivoraAppLink() const { return m_kivoraAppLink; }
    bool showsPromoBox() const { return m_kivoraAppLink.size() >= 5; }
    std::optional<int> latency(const QString &id) const;
    const QHash<QString, int> &latencies() const { return m_latencies; }

    const QList<ServerEntry> &superServers() const { return m_superServers; }
    const QList<ServerEntry> &advancedServers() const { return m_advancedServers; }
    const QList<ServerEntry> &standardServers() const { return m_standardServers; }
    const QList<ServerEntry> &dynamicResidentialServers() const { return m_dynamicResidentialServers; }
    const QList<ServerEntry> &mobileServers() const { return m_mobileServers; }
    const QList<ServerEntry> &staticResidentialServers() const { return m_staticResidentialServers; }
    const QList<ServerEntry> &ipv6OnlyServers() const { return m_ipv6OnlyServers; }
    bool isSelected(const ServerEntry &server) const;

    // The latency label of a figure: its text, colour and box width.
    enum class LatencyTone { None, Good, Fair, Poor };
    struct LatencyLabel {
        QString text;
        LatencyTone tone;
        bool bold;
        int width;
    };
    static LatencyLabel latencyLabel(std::optional<int> value);
    // The flag of a country code as two regional indicator symbols; "" when the code is too
    // short (the caller shows a "?" box).
    static QString countryFlag(const QString &code);
    // Whether a dynamic residential record offers the delete button (the user's own).
    static bool isDeletable(const ServerEntry &server);

    // ServerSelectionHost
    QWidget *hostWidget() override;
    QList<ServerEntry> kivoraServers() const override { return m_kivoraServers; }
    std::optional<QString> selectedId() const override { return m_selectedId; }
    void setSelectedId(const std::optional<QString> &id) override;
    QCoro::Task<void> loadServers() override { return _loadServers(); }
    void selectServer(const ServerEntry &server) override;
    void reportResult(std::optional<ServerEntry> server, bool keepOpen) override;
    void openKivoraWebsite() override { _openKivora5Website(); }

    QCoro::Task<void> _loadServers();
    QCoro::Task<void> _initLoadLatency();
    QCoro::Task<void> _testLatency();
    QCoro::Task<void> _navigateToAllocationPage();
    QCoro::Task<void> _deleteDynamicResidentialServer(QString id);
    void _toggleRotatingPort(bool value);
    void _openKivoraPromoLink();
    void _openKivora5Website();
    QCoro::Task<void> _checkFirstTimeAndShowNewFeature();
    // The back arrow.
    void goBack() { reportResult(std::nullopt, false); }

    static constexpr std::chrono::milliseconds kConnectTimeout{6000};
    // Spacing of the automatic latency test, in milliseconds: 604,800 ms is about ten
    // minutes (10 min 4.8 s), not a week. A page opened within that span after the last
    // automatic test shows the stored figures and touches no network.
    static constexpr qint64 kLatencyTestWindowMs = 604800;
    static constexpr std::chrono::milliseconds kResultDelay{10};
    static constexpr std::chrono::milliseconds kFirstVisitDelay{100};
    static constexpr std::chrono::milliseconds kAfterDialogDelay{200};
    static inline const QString kWebsiteUrlKey = QStringLiteral("kivoraWebsiteUrl");
    static inline const QString kDefaultWebsiteUrl = QStringLiteral("https://kivora.vantrel.net");

Q_SIGNALS:
    void loadingChanged(bool loading);
    // The lists were set anew (a load, an allocation, a deletion).
    void listsChanged();
    void latencyChanged(const QString &id);
    // The figures were emptied or reloaded from the settings.
    void latenciesReset();
    void testingChanged(bool testing);
    void selectionChanged();
    void rotatingPortChanged(bool value);
    void message(const QString &text, quillon::ServerSelectionState::MessageKind kind);
    // A load ended (lists set or failure shown).
    void loadFinished(bool ok);
    // A latency test ended (or returned because one runs).
    void testFinished();

private:
    void showMessage(const QString &text, MessageKind kind);
    QCoro::Task<void> delayedResult(ServerEntry server);
    QCoro::Task<void> reloadDynamicResidential();

    NetAccelHooks::ServerResult m_onResult;
    bool m_showKivoraTab = false;
    Deps m_deps;
    Ui m_ui;

    QList<ServerEntry> m_superServers;
    QList<ServerEntry> m_advancedServers;
    QList<ServerEntry> m_standardServers;
    QList<ServerEntry> m_kivoraServers;
    QList<ServerEntry> m_dynamicResidentialServers;
    QList<ServerEntry> m_mobileServers;
    QList<ServerEntry> m_staticResidentialServers;
    QList<ServerEntry> m_ipv6OnlyServers;
    bool m_isLoading = true;
    std::optional<QString> m_selectedId;
    QHash<QString, int> m_latencies;
    bool m_isTesting = false;
    int m_initialTab = 1;
    bool m_rotatingPort = true;
    QString m_kivoraAppLink;
};

} // namespace quillon

Q_DECLARE_METATYPE(quillon::ServerSelectionState::MessageKind)
