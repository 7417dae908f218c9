#pragma once

#include "native/channel/method_channel.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <optional>

namespace quillon {

class ProxyService;

// What tells the DLNA tab from the WebDAV tab: its settings, its native methods, its texts
// and how it shows the host's reply.
struct ShareServerKind {
    QString pageName;     // object name of the tab
    QString keyPrefix;    // "riroda_server.dlna" / "riroda_server.webdav"
    QString usageEvent;
    QString nameKey;
    QString portKey;
    QString defaultName;
    QString defaultPort;
    QString startMethod;
    QString stopMethod;
    QString statusMethod;
    bool sendsDeviceId = false;
    bool addressWithScheme = false;
    // A reply path shorter than three characters (or none) shows the selected folder.
    bool shortPathShowsSelection = false;
    // Translation keys, or fixed texts when the `...Fixed` flag is set.
    QString failureTitle;
    QString failureMessage;
    QString savedTitle;
    QString savedMessage;
    bool fixedNotices = false;
    // What the tab warns that the network may do with the shared files.
    QString warning;

    static const ShareServerKind &dlna();
    static const ShareServerKind &webdav();

    QString key(const char *last) const { return keyPrefix + QLatin1Char('.') + QLatin1String(last); }
    QString failureNotice() const;
    QString savedNotice() const;
};

// The window-free state of a DLNA or WebDAV tab. The servers run in the native host; this
// passes the settings to it through ProxyService, asks it for their state and keeps what the
// tab shows. The host is asked for the state when the tab is shown, 50 ms after a start or
// stop it accepted, after a start it refused (its status says why), and every couple of
// seconds while the server runs: a server that ends on its own (killed, crashed, its port
// lost) shows as stopped in an open tab, with what ended it.
class ShareServerController : public QObject {
    Q_OBJECT

public:
    static constexpr int kReloadDelayMs = 50;
    static constexpr std::chrono::milliseconds kWatchInterval{2000};
    static inline const QString kNameSuffix = QStringLiteral(" - Quillon");

    // `proxy` null: the process-wide ProxyService.
    explicit ShareServerController(const ShareServerKind &kind, ProxyService *proxy = nullptr, QObject *parent = nullptr);

    const ShareServerKind &kind() const { return m_kind; }

    // How often the state of a running server is read again (tests shorten it).
    void setWatchInterval(std::chrono::milliseconds interval) { m_watchInterval = interval; }

    // The service name and port text from the tab's settings.
    void _loadAdvancedSettings();
    // Asks the host for the state; `selectedFolder` stands in for a missing or short path.
    QCoro::Task<> _reloadStatus(QString selectedFolder);
    // The map a start sends, keys in the order the host reads them.
    ChannelMap startArguments(const QString &selectedFolder) const;
    // Stops a running server, else starts one for the folder. True when the host accepted
    // (the state is then re-read shortly), false when it refused (see failed()), nothing
    // when a start or stop was still under way or no folder is given.
    QCoro::Task<std::optional<bool>> startOrStop(QString selectedFolder);
    // Stores and applies the two texts; true when a running server keeps its old ones
    // until restarted.
    bool saveSettings(const QString &name, const QString &port);

    // A port text from 1024 to 65535 in decimal digits.
    static QString validatePort(const QString &text);

    bool isRunning() const { return m_running; }
    bool isBusy() const { return m_busy; }
    // True once a status reply has been read.
    bool hasStatus() const { return m_hasStatus; }
    QString serviceName() const { return m_name; }
    QString portText() const { return m_portText; }
    // "-" when the host named none.
    QString sharedPathShown() const { return m_sharedPath.value_or(QStringLiteral("-")); }
    QString shareHost() const { return m_shareHost; }
    QString address() const;
    // Why the server is not running, as the host said it (a code of its "problem" and the
    // cause in the tool's or server's words): after a start it refused, or after the server
    // ended by itself. Empty while it runs or after a stop.
    QString problemCode() const { return m_problemCode; }
    QString problemDetail() const { return m_problemDetail; }
    // The problem as the tab shows it; empty when there is none.
    QString problemText() const;

Q_SIGNALS:
    void changed();
    void statusReloaded();
    // A start or stop the host refused; the tab shows the notice.
    void failed(const QString &notice);

private:
    ProxyService &proxy() const;

    const ShareServerKind &m_kind;
    ProxyService *m_proxy;
    bool m_running = false;
    bool m_busy = false;
    bool m_hasStatus = false;
    std::optional<QString> m_sharedPath;
    QString m_shareHost;
    QString m_problemCode;
    QString m_problemDetail;
    QString m_name;
    QString m_portText;
    QString m_lastSelection;
    QTimer m_watch;
    std::chrono::milliseconds m_watchInterval = kWatchInterval;
};

} // namespace quillon
