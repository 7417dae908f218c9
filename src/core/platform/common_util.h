#pragma once

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace quillon {

// Static helpers shared by every subsystem: device identity, the application's folders,
// version and platform, the start-up choice of the local DNS server and the AI relay pick.
class CommonUtil {
public:
    static inline const QString kNoDeviceId = QStringLiteral("0000-0000-0000-0000");

    // The machine's identifier in GUID form (from the systemd/D-Bus machine id), or
    // "0000-0000-0000-0000" when the machine has none.
    static QString getDeviceId();
    static QString getMydataDirectory();
    static QString getTempFilePathDir();
    static QString getResourcePathDir();
    static QString getAppVersion();
    // Peers rely on this exact text.
    static QString getPlatform() { return QStringLiteral("macOS"); }

    static QCoro::Task<QString> initializeLocalDns();
    static QCoro::Task<bool> isInChina();
    static QString getProxyUrl();

    // True for an absolute http or https address with a host. Addresses from settings or the
    // remote configuration go to the browser only when this holds: another scheme could open
    // a local file or start whatever program is registered for it.
    static bool isWebAddress(const QUrl &url);

    // Test seams: where the machine id is read, the local time zone, and the time limit of
    // the region lookup. Reset with the defaults below.
    static void setMachineIdPaths(const QStringList &paths);
    static void setTimeZoneOverride(std::optional<QTimeZone> zone);
    static void setRegionLookupTimeout(std::chrono::milliseconds timeout);
    static QStringList defaultMachineIdPaths();

    static inline const QString kDefaultChinaDns = QStringLiteral("223.5.5.5");
    static inline const QString kDefaultGlobalDns = QStringLiteral("8.8.8.8");
    static inline const QString kDefaultGeoIpUrl = QStringLiteral("https://api.ip.sb/geoip");
    // The speed test's file: downloaded by the speed test, and routed through the proxy by
    // the rule file so that its proxied leg really goes through the proxy.
    static inline const QString kSpeedTestUrlKey = QStringLiteral("speedTestUrl");
    static inline const QString kDefaultSpeedTestUrl = QStringLiteral("http://speedtest.fra1.digitalocean.com/100mb.test");
    static inline const QString kDefaultProxyUrls = QStringLiteral(
        "https://relay1.vantrel.net;https://relay2.vantrel.net;https://relay3.vantrel.net;"
        "https://relay4.vantrel.net");
};

} // namespace quillon
