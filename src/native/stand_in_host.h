#pragma once

#include "native/host_channel.h"
#include "native/share_server_process.h"
#include "native/webdav_front.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class RelayProxyServer;

// The native host of this machine: it answers every method of the "Vantrel.proxy" channel.
//
// Proxy core: a start checks its arguments, reads the start configuration and the files it
// names (plain JSON, or SM4 hex under the `macID` key), refuses a proxy configuration that
// names other ports or another listening address than the start map, and then opens a SOCKS5 proxy on
// `listenHost`:`socksPort` and an HTTP proxy on `listenHost`:`httpPort` that connect out
// directly. No TUN interface is created and the sharing port is not opened: the relay has no
// authentication, so the proxy only ever listens on a loopback address. Refused starts
// answer `success` false with one of the error codes below.
//
// Sharing servers: real servers of the system's packages, run as child processes of the
// host (ShareServerProcess) from configurations it writes into a private folder of its data
// folder ("dlna", "webdav"): DLNA is minidlnad (the shared folder as its media folder, the
// device name as XML text, a UUID made from the device identifier), WebDAV is lighttpd with
// mod_webdav (the shared folder as its document root, dead properties in an SQLite file) on a
// Unix socket of that folder, behind a WebdavFront on the port, which holds the sharing policy
// (the Host, links out of the share, the content headers). A server runs while its child runs
// and its port accepts connections; a child that ends on its own is noticed at once (its
// front closes, the status says not running). A start answers false when the program is
// missing, the port is taken or the server does not come up. The servers end with the host:
// stopShareServers() at the application's quit, the kernel on any other end.
// Dock icon: the last request is recorded. Legacy
// account: read from the host's own file "legacy_account.json" ({"email", "toke"}) in its
// data folder; "updateOldUser" marks it migrated and drops the token from that file.
class StandInHost : public QObject, public NativeHost {
    Q_OBJECT
public:
    struct Options {
        // The host's own folder; empty means "native_host" in the application-support folder.
        QString dataDir;
        QString resolvConfPath = QStringLiteral("/etc/resolv.conf");
        // Milliseconds on a monotonic clock; empty means the real one.
        std::function<qint64()> clock;
        // The sharing servers' programs (a name on PATH or in the daemon folders, or a path).
        QString dlnaProgram = QStringLiteral("minidlnad");
        QString webdavProgram = QStringLiteral("lighttpd");
        // How long a sharing server may take to listen on its port.
        std::chrono::milliseconds shareServerStartLimit{20000};
    };

    // Error codes of a refused start (the control panel shows "controlpanelpage_fix." + code).
    static inline const QString kInvalidArguments = QStringLiteral("invalid_arguments");
    static inline const QString kListenHostNotLoopback = QStringLiteral("listen_host_not_loopback");
    static inline const QString kConfigNotFound = QStringLiteral("config_not_found");
    static inline const QString kConfigInvalid = QStringLiteral("config_invalid");
    static inline const QString kProxyConfigInvalid = QStringLiteral("proxy_config_invalid");
    static inline const QString kTunConfigInvalid = QStringLiteral("tun_config_invalid");
    static inline const QString kPortInUse = QStringLiteral("port_in_use");
    static inline const QString kListenFailed = QStringLiteral("listen_failed");
    // Every code above: each has a text under "controlpanelpage_fix." in the locale files.
    static QStringList refusalCodes()
    {
        return {kInvalidArguments, kListenHostNotLoopback, kConfigNotFound, kConfigInvalid,
                kProxyConfigInvalid, kTunConfigInvalid, kPortInUse, kListenFailed};
    }

    static inline const QString kLegacyAccountFile = QStringLiteral("legacy_account.json");

    explicit StandInHost(QObject *parent = nullptr);
    explicit StandInHost(Options options, QObject *parent = nullptr);
    ~StandInHost() override;

    // The host behind the process-wide channel.
    static StandInHost &instance();

    QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap args) override;

    // A configuration file's text: plain JSON as it stands, anything else is SM4 hex under
    // `key`. Throws std::runtime_error when it is neither, or is not a JSON object.
    static QVariantMap readConfigText(const QByteArray &fileText, const QString &key);

    bool isProxyRunning() const;
    // Why the proxy cannot be started on this address and these ports now, as the error code a
    // start would answer (kPortInUse when another program holds a port); none when it runs
    // or both relays can listen there (they are opened and closed again at once).
    std::optional<QString> proxyStartProblem(const QHostAddress &address, quint16 socksPort, quint16 httpPort);
    quint16 socksPort() const;
    quint16 httpPort() const;
    QHostAddress listenAddress() const { return m_listenAddress; }
    // Names a target host the relays connect to without looking it up (tests, benchmarks).
    void mapHost(const QString &host, const QHostAddress &address);
    // Upper limit of unsent bytes per relay side (benchmarks tune it).
    void setRelayBufferLimit(qint64 bytes) { m_bufferLimit = bytes; }

    bool isDockIconHidden() const { return m_dockIconHidden; }
    // Stops both sharing servers and waits for them (the application is quitting).
    QCoro::Task<void> stopShareServers();
    // The sharing servers' processes (0 when not running).
    qint64 dlnaProcessId() const;
    qint64 webdavProcessId() const;
    // The device name as the DLNA server's configuration line carries it: XML text (the
    // server writes it into its description as it stands), cut at a whole character to the
    // length the server keeps.
    static QString dlnaFriendlyName(const QString &deviceName);
    // A UUID of the DLNA device, the same for the same device identifier.
    static QString dlnaDeviceUuid(const QString &deviceId);
    QString dataDir() const;

Q_SIGNALS:
    void proxyStarted();
    void proxyStopped();

private:
    enum class ShareKind { Dlna, Webdav };
    struct ShareServer {
        ShareKind kind;
        QString sharePath;
        std::unique_ptr<ShareServerProcess> process;
        std::unique_ptr<WebdavFront> front; // WebDAV only
    };
    struct Sample {
        qint64 at = 0;
        qint64 up = 0;
        qint64 down = 0;
    };

    QVariantMap startProxy(const ChannelMap &args);
    bool stopProxy();
    QVariantMap proxyStats() const;
    QVariantMap networkStats();
    QVariantMap dnsList() const;
    QVariantMap sm4Encrypt(const ChannelMap &args) const;
    QCoro::Task<bool> startShare(ShareServer &server, ChannelMap args);
    QCoro::Task<bool> stopShare(ShareServer &server);
    QCoro::Task<QVariantMap> shareStatus(ShareServer &server);
    std::optional<ShareServerProcess::Launch> shareLaunch(ShareKind kind, const ChannelMap &args, const QString &folder,
                                                          quint16 port) const;
    QVariantMap oldUserStatus() const;
    QVariantMap updateOldUser();

    std::optional<QString> openRelays(const QHostAddress &address, quint16 socksPort, quint16 httpPort);
    void closeRelays();
    qint64 now() const;
    Sample currentTotals() const;
    void takeSample();

    Options m_options;
    QElapsedTimer m_monotonic;
    std::unique_ptr<RelayProxyServer> m_socks;
    std::unique_ptr<RelayProxyServer> m_http;
    QHostAddress m_listenAddress;
    QHash<QString, QHostAddress> m_hostMap;
    qint64 m_bufferLimit = 0;
    QList<Sample> m_samples;
    QTimer m_sampler;
    ShareServer m_dlna{ShareKind::Dlna, {}, nullptr, nullptr};
    ShareServer m_webdav{ShareKind::Webdav, {}, nullptr, nullptr};
    bool m_dockIconHidden = false;
};

} // namespace quillon
