#pragma once

#include "native/channel/host_channel.h"
#include "native/share/share_server_host.h"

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
// Sharing servers: ShareServerHost's, each in a sandbox that holds only the shared folder.
// The servers end with the host: stopShareServers() at the application's quit, the kernel on
// any other end.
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
        // The sharing servers' programs and their sandbox's (a name on PATH or in the daemon
        // folders, or a path).
        QString dlnaProgram = QStringLiteral("minidlnad");
        QString webdavProgram = QStringLiteral("lighttpd");
        QString sandboxProgram = QStringLiteral("bwrap");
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
    // The sharing servers' own processes, inside their sandboxes (0 when not running).
    qint64 dlnaProcessId() const;
    qint64 webdavProcessId() const;
    ShareServerHost &shareServers() { return *m_shares; }
    static QString dlnaDeviceUuid(const QString &deviceId) { return ShareServerHost::dlnaDeviceUuid(deviceId); }
    QString dataDir() const;

Q_SIGNALS:
    void proxyStarted();
    void proxyStopped();

private:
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
    std::unique_ptr<ShareServerHost> m_shares;
    bool m_dockIconHidden = false;
};

} // namespace quillon
