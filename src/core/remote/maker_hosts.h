#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace quillon {

// Built-in addresses of the maker's hosts, each the default of the setting that names it, so
// a remote configuration (or a test) can point them elsewhere.
namespace maker_hosts {

// Setting "authApiBaseUrlList": the backend and its mirrors, in order of preference.
inline const QString kDefaultAuthApiBaseUrls = QStringLiteral(
    "https://api.vantrel.net;https://api2.vantrel.net;https://api3.vantrel.net;"
    "https://api.vantrel.org;https://api2.vantrel.org;https://api3.vantrel.org");

// Setting "srvdomains": the domains of the proxy servers.
inline const QString kDefaultServerDomains = QStringLiteral("vantrel.net;vantrel.org");

// Settings "defaultConfigBaseUrl" and "backupConfigBaseUrl": where the remote configuration
// and the model catalogue are published.
inline const QString kDefaultConfigBaseUrl = QStringLiteral("https://cfg.vantrel.net");
inline const QString kBackupConfigBaseUrl = QStringLiteral("https://dl.vantrel.net/new");

// Setting "server_probe_url": the test image that tells whether a server domain is reachable,
// on one fixed server of the network; "@domain" stands for the domain under test.
inline const QString kServerProbeUrlSetting = QStringLiteral("server_probe_url");
inline const QString kDefaultServerProbeUrl = QStringLiteral("https://sg01.@domain/images/cancel.png");

// The maker's own domains: every built-in address that receives the user's credentials or
// serves the configuration lies within one of them (the backend and its mirrors, the
// configuration hosts, the AI relays, the legacy account service). Fixed in the build; a
// local setting ("maker_domains", never taken from the remote configuration) may replace
// it, so tests can name loopback.
inline const QStringList kMakerDomains{QStringLiteral("vantrel.net"), QStringLiteral("vantrel.org"),
                                       QStringLiteral("lumiscope.net")};
inline const QString kMakerDomainsSetting = QStringLiteral("maker_domains");

// The domains in force: the local setting when it names any, else kMakerDomains.
QStringList makerDomains();
// Whether `host` is one of `domains` or lies below one of them.
bool isWithin(const QString &host, const QStringList &domains);

// The probe address of `domain`, from the setting above.
QUrl serverProbeUrl(const QString &domain);

// Whether `body` starts with the eight-byte PNG signature.
bool isPngImage(const QByteArray &body);

} // namespace maker_hosts

} // namespace quillon
