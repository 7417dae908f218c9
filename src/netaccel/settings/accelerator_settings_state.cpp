#include "netaccel/settings/accelerator_settings_state.h"

#include "core/account/auth_service.h"
#include "core/platform/common_util.h"
#include "core/platform/http_fetch.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/net/network_device_service.h"
#include "proxy/proxy_service.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QRegularExpression>

#include <memory>

namespace quillon {

namespace {

const QString kHttpPort = QStringLiteral("httpPort");
const QString kSocksPort = QStringLiteral("socksPort");
const QString kEnableSharing = QStringLiteral("enableSharing");
const QString kRequireAuth = QStringLiteral("requireAuth");
const QString kSharePort = QStringLiteral("sharePort");
const QString kShareHost = QStringLiteral("shareHost");
const QString kShareUser = QStringLiteral("shareUser");
const QString kSharePass = QStringLiteral("sharePass");
const QString kUsePac = QStringLiteral("usePac");
const QString kCanBackRunning = QStringLiteral("canBackRunning");
const QString kEnableIpv6 = QStringLiteral("enable_ipv6");
const QString kDnsRemoteFirst = QStringLiteral("dns_remote_first");
const QString kTwoProcess = QStringLiteral("tun_proxy_two_process");
const QString kDnsDetour = QStringLiteral("tun_dns_proxy_detour");
const QString kUseTunCache = QStringLiteral("use_tun_cache");
const QString kDnsProxyServer = QStringLiteral("tun_dns_proxy_server");
const QString kDnsLocalServer = QStringLiteral("tun_dns_local_server");
const QString kDnsProxyType = QStringLiteral("tun_dns_proxy_type");
const QString kDnsLocalType = QStringLiteral("tun_dns_local_type");
const QString kFakeIp = QStringLiteral("tun_dns_fakeip");
const QString kAuthApiMain = QStringLiteral("authApiBaseUrlMain");
const QString kSkipServer = QStringLiteral("skipBestServerCheck");
const QString kSkipAuth = QStringLiteral("skipBestAuthCheck");

const QString kErr = QStringLiteral("network_acceleration.accelerator_settings.error.");

std::optional<QString> chosenFrom(const HostMap &map, const QString &stored)
{
    for (const auto &entry : map)
        if (entry.first == stored)
            return stored;
    if (!map.isEmpty())
        return map.first().first;
    return std::nullopt;
}

bool inPortRange(int port)
{
    return port >= 1024 && port <= 65535;
}

QCoro::Task<HostTestOutcome> probeServer(AcceleratorSettingsState::Hooks hooks, QString domain)
{
    using Kind = HostTestOutcome::Kind;
    const QString prefix = QStringLiteral("network_acceleration.accelerator_settings.");
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(maker_hosts::serverProbeUrl(domain));
    request.setRawHeader("Accept", "image/png");
    const HttpResult result = co_await fetch(*manager, request, QByteArrayLiteral("GET"), {}, hooks.probeTimeout);
    if (!result.hasReply() || result.timedOut) {
        const QString error = result.timedOut ? QStringLiteral("Connection timeout") : result.errorString;
        co_return HostTestOutcome{Kind::Failure, prefix + QStringLiteral("test_server_failed"),
                                  {{QStringLiteral("error"), error}}};
    }
    const QByteArray type = result.rawHeader("content-type");
    if (result.status == 200 && type.contains("image/png") && AcceleratorSettingsState::isPngImage(result.body))
        co_return HostTestOutcome{Kind::Success, prefix + QStringLiteral("test_server_success"),
                                  {{QStringLiteral("host"), AcceleratorSettingsState::maskedHost(domain)}}};
    co_return HostTestOutcome{Kind::ResponseError, prefix + QStringLiteral("test_server_response_error"), {}};
}

QCoro::Task<HostTestOutcome> probeAuth(AcceleratorSettingsState::Hooks hooks, QString host)
{
    using Kind = HostTestOutcome::Kind;
    const QString prefix = QStringLiteral("network_acceleration.accelerator_settings.");
    QJsonObject answer;
    try {
        answer = co_await hooks.testApiConnection();
    } catch (const std::exception &e) {
        co_return HostTestOutcome{Kind::Failure, prefix + QStringLiteral("test_auth_exception"),
                                  {{QStringLiteral("error"), QString::fromUtf8(e.what())}}};
    }
    if (answer.value(QStringLiteral("success")).toBool())
        co_return HostTestOutcome{Kind::Success, prefix + QStringLiteral("test_auth_success"),
                                  {{QStringLiteral("host"), AcceleratorSettingsState::maskedHost(host)}}};
    QString error = answer.value(QStringLiteral("error")).toString();
    if (error.isEmpty())
        error = QStringLiteral("Unknown error");
    const QString details = answer.value(QStringLiteral("details")).toString();
    if (!details.isEmpty())
        co_return HostTestOutcome{Kind::Failure, prefix + QStringLiteral("test_auth_failed_details"),
                                  {{QStringLiteral("error"), error}, {QStringLiteral("details"), details}}};
    co_return HostTestOutcome{Kind::Failure, prefix + QStringLiteral("test_auth_failed"),
                              {{QStringLiteral("error"), error}}};
}

QCoro::Task<AcceleratorSettingsValues> loadWith(AcceleratorSettingsState::Hooks hooks)
{
    AcceleratorSettingsValues v;
    v.httpPort = QString::number(AppSetting::getUserIntConfig(kHttpPort, AcceleratorSettingsState::kDefaultHttpPort));
    v.socksPort = QString::number(AppSetting::getUserIntConfig(kSocksPort, AcceleratorSettingsState::kDefaultSocksPort));
    if (co_await hooks.isPublicIpAddress()) {
        // The core never listens beyond loopback on a public address, so sharing is stored
        // off as well: what the page shows is what the proxy does.
        v.enableSharing = false;
        v.requireAuth = false;
        AppSetting::setUserBoolConfig(kEnableSharing, false);
    } else {
        v.enableSharing = AppSetting::getUserBoolConfig(kEnableSharing, false);
        v.requireAuth = AppSetting::getUserBoolConfig(kRequireAuth, false);
    }
    v.sharePort = QString::number(AppSetting::getUserIntConfig(kSharePort, AcceleratorSettingsState::kDefaultSharePort));
    v.shareUser = AppSetting::getUserStringConfig(kShareUser, {});
    v.sharePass = AppSetting::getUserEncStringConfig(kSharePass, {});
    v.usePac = AppSetting::getUserBoolConfig(kUsePac, true);
    v.canBackRunning = int(AppSetting::getUserIntConfig(kCanBackRunning, 0));
    v.enableIpv6 = int(AppSetting::getUserIntConfig(kEnableIpv6, 1));
    v.dnsRemoteFirst = AppSetting::getUserBoolConfig(kDnsRemoteFirst, false);
    v.tunTwoProcess = AppSetting::getUserIntConfig(kTwoProcess, 0) == 1;
    v.tunDnsProxyDetour = AppSetting::getUserIntConfig(kDnsDetour, 0) == 1;
    v.useTunCache = int(AppSetting::getUserIntConfig(kUseTunCache, 1));
    v.dnsProxyServer = AppSetting::getUserStringConfig(kDnsProxyServer, CommonUtil::kDefaultGlobalDns);
    v.dnsLocalServer = AppSetting::getUserStringConfig(kDnsLocalServer, CommonUtil::kDefaultChinaDns);
    v.dnsProxyType = AppSetting::getUserStringConfig(kDnsProxyType, QStringLiteral("udp"));
    v.dnsLocalType = AppSetting::getUserStringConfig(kDnsLocalType, QStringLiteral("https"));
    v.tunDnsFakeIp = AppSetting::getUserBoolConfig(kFakeIp, true);
    if (v.dnsProxyServer.trimmed().isEmpty())
        v.dnsProxyServer = CommonUtil::kDefaultGlobalDns;
    if (v.dnsLocalServer.trimmed().isEmpty())
        v.dnsLocalServer = CommonUtil::kDefaultChinaDns;

    v.lanAddresses = co_await hooks.getAllLocalIpAddresses();
    if (v.lanAddresses.isEmpty())
        v.lanAddresses = {QStringLiteral("127.0.0.1")};
    const QString usable = co_await hooks.getCanUseLocalIpAddress();
    v.shareHost = v.lanAddresses.contains(usable) ? usable : v.lanAddresses.first();

    v.authApiHosts = hooks.getAuthAPIHostList();
    v.serverHosts = hooks.getServerHostList();
    const QString storedAuth = AppSetting::getUserStringConfig(kAuthApiMain, AuthService::kDefaultAuthApiBaseUrl);
    const QString domain = co_await hooks.getServerMainDomain();
    v.authApiHost = chosenFrom(v.authApiHosts, storedAuth);
    v.serverHost = chosenFrom(v.serverHosts, domain);
    co_return v;
}

QCoro::Task<AcceleratorSettingsState::SaveResult> saveWith(AcceleratorSettingsState::Hooks hooks,
                                                           AcceleratorSettingsValues v)
{
    AcceleratorSettingsState::SaveResult result;
    result.error = AcceleratorSettingsState::validate(v);
    if (result.error)
        co_return result;
    const int http = AcceleratorSettingsState::parsePort(v.httpPort, AcceleratorSettingsState::kDefaultHttpPort);
    const int socks = AcceleratorSettingsState::parsePort(v.socksPort, AcceleratorSettingsState::kDefaultSocksPort);
    const int share = AcceleratorSettingsState::parsePort(v.sharePort, AcceleratorSettingsState::kDefaultSharePort);
    bool ok = true;
    if (v.shareHost)
        ok &= AppSetting::setUserStringConfig(kShareHost, *v.shareHost);
    ok &= AppSetting::setUserIntConfig(kHttpPort, http);
    ok &= AppSetting::setUserIntConfig(kSocksPort, socks);
    ok &= AppSetting::setUserBoolConfig(kEnableSharing, v.enableSharing);
    ok &= AppSetting::setUserIntConfig(kSharePort, share);
    ok &= AppSetting::setUserBoolConfig(kRequireAuth, v.requireAuth);
    ok &= AppSetting::setUserStringConfig(kShareUser, v.shareUser.trimmed());
    ok &= AppSetting::setUserEncStringConfig(kSharePass, v.sharePass.trimmed());
    ok &= AppSetting::setUserBoolConfig(kUsePac, v.usePac);
    ok &= AppSetting::setUserStringConfig(kDnsProxyServer, v.dnsProxyServer.trimmed());
    ok &= AppSetting::setUserStringConfig(kDnsLocalServer, v.dnsLocalServer.trimmed());
    if (v.authApiHost)
        ok &= AppSetting::setUserStringConfig(kAuthApiMain, *v.authApiHost);
    if (v.serverHost)
        ok &= ServerCoreManager::setServerMainDomain(*v.serverHost);
    if (hooks.checkToReconnect)
        hooks.checkToReconnect();
    // The values are in use from now on; whether they are also on disk is what the page
    // reports, so the write is awaited.
    ok = co_await AppSetting::saved() && ok;
    result.written = ok;
    if (!ok)
        result.error = kErr + QStringLiteral("save_failed");
    co_return result;
}

} // namespace

AcceleratorSettingsState::Hooks AcceleratorSettingsState::defaultHooks()
{
    Hooks h;
    h.isPublicIpAddress = [] { return NetworkDeviceService::isPublicIpAddress(); };
    h.getAllLocalIpAddresses = [] { return NetworkDeviceService::getAllLocalIpAddresses(); };
    h.getCanUseLocalIpAddress = [] { return NetworkDeviceService::getCanUseLocalIpAddress(); };
    h.getServerMainDomain = [] { return ServerCoreManager::getServerMainDomain(); };
    h.getServerHostList = [] { return ServerCoreManager::getServerHostList(); };
    h.getAuthAPIHostList = [] { return ServerCoreManager::getAuthAPIHostList(); };
    h.checkToReconnect = [] {
        [](QCoro::Task<> task) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("Reconnect failed: ") + QString::fromUtf8(e.what());
            }
        }(ProxyService::instance().checkToReconnect());
    };
    h.reinitializeAuth = [] { return AuthService::instance().reinitialize(); };
    h.testApiConnection = [] { return AuthService::instance().testApiConnection(); };
    h.dataDirectory = [] { return CommonUtil::getMydataDirectory(); };
    return h;
}

QStringList AcceleratorSettingsState::dnsTypes()
{
    return {QStringLiteral("https"), QStringLiteral("udp"), QStringLiteral("tls"), QStringLiteral("tcp")};
}

AcceleratorSettingsState::AcceleratorSettingsState(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

QCoro::Task<AcceleratorSettingsValues> AcceleratorSettingsState::load() const
{
    return loadWith(m_hooks);
}

int AcceleratorSettingsState::parsePort(const QString &text, int defaultPort)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : defaultPort;
}

std::optional<QString> AcceleratorSettingsState::validate(const AcceleratorSettingsValues &v)
{
    const int http = parsePort(v.httpPort, kDefaultHttpPort);
    const int socks = parsePort(v.socksPort, kDefaultSocksPort);
    const int share = parsePort(v.sharePort, kDefaultSharePort);
    const bool sharing = v.enableSharing;
    const bool auth = sharing && v.requireAuth;
    if (!inPortRange(http))
        return kErr + QStringLiteral("http_port_range");
    if (!inPortRange(socks))
        return kErr + QStringLiteral("socks_port_range");
    if (sharing && !inPortRange(share))
        return kErr + QStringLiteral("share_port_range");
    if (http == socks)
        return kErr + QStringLiteral("http_socks_same");
    if (sharing && http == share)
        return kErr + QStringLiteral("http_share_same");
    if (sharing && socks == share)
        return kErr + QStringLiteral("socks_share_same");
    if (auth && v.shareUser.trimmed().size() < 3)
        return kErr + QStringLiteral("username_length");
    if (auth && v.sharePass.trimmed().size() < 3)
        return kErr + QStringLiteral("password_length");
    const QString remote = v.dnsProxyServer.trimmed();
    if (!remote.isEmpty() && !isValidIPAddress(remote))
        return QStringLiteral("network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy");
    const QString local = v.dnsLocalServer.trimmed();
    if (!local.isEmpty() && !isValidIPAddress(local))
        return QStringLiteral("network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local");
    return std::nullopt;
}

QCoro::Task<AcceleratorSettingsState::SaveResult> AcceleratorSettingsState::save(AcceleratorSettingsValues values) const
{
    return saveWith(m_hooks, std::move(values));
}

bool AcceleratorSettingsState::resetToDefaults()
{
    bool ok = true;
    ok &= AppSetting::setUserIntConfig(kHttpPort, kDefaultHttpPort);
    ok &= AppSetting::setUserIntConfig(kSocksPort, kDefaultSocksPort);
    ok &= AppSetting::setUserBoolConfig(kEnableSharing, false);
    ok &= AppSetting::setUserBoolConfig(kRequireAuth, false);
    ok &= AppSetting::setUserIntConfig(kSharePort, kDefaultSharePort);
    ok &= AppSetting::setUserStringConfig(kShareUser, {});
    ok &= AppSetting::setUserEncStringConfig(kSharePass, {});
    ok &= AppSetting::setUserBoolConfig(kUsePac, true);
    ok &= AppSetting::setUserIntConfig(kCanBackRunning, 0);
    ok &= AppSetting::setUserIntConfig(kTwoProcess, 0);
    ok &= AppSetting::setUserIntConfig(kDnsDetour, 0);
    ok &= AppSetting::setUserStringConfig(kDnsProxyServer, CommonUtil::kDefaultGlobalDns);
    ok &= AppSetting::setUserStringConfig(kDnsLocalServer, CommonUtil::kDefaultChinaDns);
    ok &= AppSetting::setUserStringConfig(kDnsProxyType, QStringLiteral("udp"));
    ok &= AppSetting::setUserStringConfig(kDnsLocalType, QStringLiteral("https"));
    ok &= AppSetting::setUserIntConfig(kEnableIpv6, 1);
    ok &= AppSetting::setUserIntConfig(kUseTunCache, 1);
    ok &= AppSetting::setUserBoolConfig(kFakeIp, true);
    ok &= AppSetting::setUserBoolConfig(kDnsRemoteFirst, false);
    return ok;
}

bool AcceleratorSettingsState::storeInstant(Instant which, bool on)
{
    switch (which) {
    case Instant::DnsRemoteFirst:
        return AppSetting::setUserBoolConfig(kDnsRemoteFirst, on);
    case Instant::TunDnsFakeIp:
        return AppSetting::setUserBoolConfig(kFakeIp, on);
    case Instant::TunTwoProcess:
        return AppSetting::setUserIntConfig(kTwoProcess, on ? 1 : 0);
    case Instant::TunDnsProxyDetour:
        return AppSetting::setUserIntConfig(kDnsDetour, on ? 1 : 0);
    case Instant::UseTunCache:
        return AppSetting::setUserIntConfig(kUseTunCache, on ? 1 : 0);
    case Instant::EnableIpv6:
        return AppSetting::setUserIntConfig(kEnableIpv6, on ? 1 : 0);
    case Instant::CanBackRunning:
        return AppSetting::setUserIntConfig(kCanBackRunning, on ? 1 : 0);
    }
    return false;
}

bool AcceleratorSettingsState::storeDnsType(bool remote, const QString &type)
{
    if (!dnsTypes().contains(type))
        return false;
    return AppSetting::setUserStringConfig(remote ? kDnsProxyType : kDnsLocalType, type);
}

bool AcceleratorSettingsState::isValidIPAddress(const QString &text)
{
    static const QRegularExpression ipv4(QStringLiteral(
        R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)"));
    static const QRegularExpression ipv6(QStringLiteral(
        "^(([0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}|([0-9a-fA-F]{1,4}:){1,7}:|([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}"
        "|([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}"
        "|([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}"
        "|[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|:((:[0-9a-fA-F]{1,4}){1,7}|:)|::)$"));
    // "$" also matches before a final newline; a whole-text match must not.
    if (text.endsWith(QLatin1Char('\n')))
        return false;
    return ipv4.match(text).hasMatch() || ipv6.match(text).hasMatch();
}

AcceleratorSettingsState::CacheResult AcceleratorSettingsState::deleteTunCache() const
{
    try {
        const QString dir = m_hooks.dataDirectory ? m_hooks.dataDirectory() : CommonUtil::getMydataDirectory();
        const QString path = QDir(dir).filePath(kTunCacheFile);
        QFile file(path);
        if (!file.exists())
            return {CacheResult::Kind::Missing, QStringLiteral("Cache file does not exist")};
        file.remove();
        if (QFile::exists(path))
            return {CacheResult::Kind::StillThere, QStringLiteral("Failed to delete cache file")};
        return {CacheResult::Kind::Deleted, QStringLiteral("Cache file deleted successfully")};
    } catch (const std::exception &e) {
        return {CacheResult::Kind::Failed, QStringLiteral("Error deleting cache: ") + QString::fromUtf8(e.what())};
    }
}

bool AcceleratorSettingsState::isNewChoice(const std::optional<QString> &current, const QString &host)
{
    return !host.isEmpty() && (!current || *current != host);
}

QCoro::Task<> AcceleratorSettingsState::applyServerHost(QString host) const
{
    Hooks hooks = m_hooks;
    ServerCoreManager::setServerMainDomain(host);
    AppSetting::setUserBoolConfig(kSkipServer, true);
    if (hooks.checkToReconnect)
        hooks.checkToReconnect();
    co_return;
}

QCoro::Task<> AcceleratorSettingsState::applyAuthApiHost(QString host) const
{
    Hooks hooks = m_hooks;
    AppSetting::setUserStringConfig(kAuthApiMain, host);
    AppSetting::setUserBoolConfig(kSkipAuth, true);
    try {
        if (hooks.reinitializeAuth)
            co_await hooks.reinitializeAuth();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Account client not re-created: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<HostTestOutcome> AcceleratorSettingsState::testServerHost(std::optional<QString> domain) const
{
    if (!domain || domain->isEmpty())
        return []() -> QCoro::Task<HostTestOutcome> {
            co_return HostTestOutcome{HostTestOutcome::Kind::SelectFirst,
                                      QStringLiteral("network_acceleration.accelerator_settings.test_server_select_first"), {}};
        }();
    return probeServer(m_hooks, *domain);
}

QCoro::Task<HostTestOutcome> AcceleratorSettingsState::testAuthApiHost(std::optional<QString> host) const
{
    if (!host || host->isEmpty())
        return []() -> QCoro::Task<HostTestOutcome> {
            co_return HostTestOutcome{HostTestOutcome::Kind::SelectFirst,
                                      QStringLiteral("network_acceleration.accelerator_settings.test_auth_select_first"), {}};
        }();
    return probeAuth(m_hooks, *host);
}

QString AcceleratorSettingsState::maskedHost(QString host)
{
    if (host.startsWith(QLatin1String("http://")))
        host.remove(0, 7);
    else if (host.startsWith(QLatin1String("https://")))
        host.remove(0, 8);
    QString path;
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        path = host.mid(slash);
        host.truncate(slash);
    }
    const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
    if (dot >= 3)
        host = host.left(3) + QString(dot - 3, QLatin1Char('*')) + host.mid(dot);
    return host + path;
}

bool AcceleratorSettingsState::isPngImage(const QByteArray &bytes)
{
    return maker_hosts::isPngImage(bytes);
}

} // namespace quillon
