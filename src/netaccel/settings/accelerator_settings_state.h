#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quillon {

// Host -> display label, in the listed order.
using HostMap = QList<QPair<QString, QString>>;

// What the accelerator settings page shows and edits. Port and text fields hold the text the
// user typed; they are parsed and trimmed only on Save.
struct AcceleratorSettingsValues {
    QString httpPort;
    QString socksPort;
    bool enableSharing = false;
    QString sharePort;
    bool requireAuth = false;
    QString shareUser;
    QString sharePass;
    bool usePac = false;
    bool tunTwoProcess = false;
    bool tunDnsProxyDetour = false;
    bool tunDnsFakeIp = true;
    int useTunCache = 1;
    QString dnsProxyServer;
    QString dnsLocalServer;
    QString dnsProxyType = QStringLiteral("udp");
    QString dnsLocalType = QStringLiteral("https");
    int canBackRunning = 0;
    int enableIpv6 = 1;
    bool dnsRemoteFirst = true;
    std::optional<QString> shareHost;
    QStringList lanAddresses{QStringLiteral("127.0.0.1")};
    std::optional<QString> authApiHost;
    HostMap authApiHosts;
    std::optional<QString> serverHost;
    HostMap serverHosts;
};

// The outcome of one host test, as the page shows it.
struct HostTestOutcome {
    enum class Kind { SelectFirst, Success, ResponseError, Failure };
    Kind kind = Kind::Failure;
    QString key;                           // the translation key of the message
    QList<QPair<QString, QString>> params; // its named parameters
};

// The logic of the accelerator settings page, without a window: loading, the Save rules and
// writes, reset, the TUN cache file, the two host choices and their tests.
class AcceleratorSettingsState {
public:
    struct Hooks {
        std::function<QCoro::Task<bool>()> isPublicIpAddress;
        std::function<QCoro::Task<QStringList>()> getAllLocalIpAddresses;
        std::function<QCoro::Task<QString>()> getCanUseLocalIpAddress;
        std::function<QCoro::Task<QString>()> getServerMainDomain;
        std::function<HostMap()> getServerHostList;
        std::function<HostMap()> getAuthAPIHostList;
        // Restarts a running proxy; started, never awaited.
        std::function<void()> checkToReconnect;
        std::function<QCoro::Task<>()> reinitializeAuth;
        std::function<QCoro::Task<QJsonObject>()> testApiConnection;
        // The application-support folder that holds the core's TUN cache file.
        std::function<QString()> dataDirectory;
        std::chrono::milliseconds probeTimeout{20000};
    };
    static Hooks defaultHooks();

    static inline const QString kTunCacheFile = QStringLiteral("tun-cache.dat");
    static constexpr int kDefaultHttpPort = 2022;
    static constexpr int kDefaultSocksPort = 1088;
    static constexpr int kDefaultSharePort = 8088;
    static QStringList dnsTypes();

    explicit AcceleratorSettingsState(Hooks hooks = defaultHooks());
    const Hooks &hooks() const { return m_hooks; }

    QCoro::Task<AcceleratorSettingsValues> load() const;

    // The key of the first rule the values break, or none.
    static std::optional<QString> validate(const AcceleratorSettingsValues &values);
    struct SaveResult {
        std::optional<QString> error; // the rule broken (nothing written) or the failed write
        bool written = false;         // every write succeeded
    };
    // Validates, writes and restarts a running proxy once.
    QCoro::Task<SaveResult> save(AcceleratorSettingsValues values) const;
    // Writes the defaults; the host choices and the share address stay. True when every
    // write succeeded.
    static bool resetToDefaults();

    // The switches and drop-downs stored the moment they change (no restart).
    enum class Instant { DnsRemoteFirst, TunTwoProcess, TunDnsProxyDetour, TunDnsFakeIp, UseTunCache, EnableIpv6,
                         CanBackRunning };
    static bool storeInstant(Instant which, bool on);
    static bool storeDnsType(bool remote, const QString &type);

    static bool isValidIPAddress(const QString &text);
    // A port text as Save reads it: a decimal integer, else the default.
    static int parsePort(const QString &text, int defaultPort);

    struct CacheResult {
        enum class Kind { Missing, Deleted, StillThere, Failed };
        Kind kind;
        QString message;
    };
    CacheResult deleteTunCache() const;

    // Whether picking `host` changes the choice (an empty host never does).
    static bool isNewChoice(const std::optional<QString> &current, const QString &host);
    // A new server domain: stored, the background probe for it switched off, the proxy
    // restarted when it runs.
    QCoro::Task<> applyServerHost(QString host) const;
    // A new account host: stored, its background probe switched off, the account client
    // re-created. A failure of the re-creation is swallowed; the host stays stored.
    QCoro::Task<> applyAuthApiHost(QString host) const;

    QCoro::Task<HostTestOutcome> testServerHost(std::optional<QString> domain) const;
    QCoro::Task<HostTestOutcome> testAuthApiHost(std::optional<QString> host) const;

    static QString maskedHost(QString host);
    static bool isPngImage(const QByteArray &bytes);

private:
    Hooks m_hooks;
};

} // namespace quillon
