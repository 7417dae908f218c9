#include "proxy/proxy_service.h"

#include "core/settings/app_setting.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/server_core_manager_http.h"
#include "proxy/net/http_server_service.h"

#include <QDebug>
#include <stdexcept>

namespace quillon {

namespace {

const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");
const QString kCode = QStringLiteral("code");

// A failed start whose configuration could name no loopback port, because the loopback HTTP
// server is not running and the setting asks for any free port, says so beside the core's
// own reason.
QVariantMap withLoopbackServerNote(QVariantMap failure)
{
    const qint64 port = ServerCoreManager::loopbackServerPort();
    if (!failure.value(QStringLiteral("wait")).toBool() && !HttpServerService::instance().isRunning()
        && (port < 1 || port > 65535))
        failure.insert(ProxyService::kErrorDetail, ProxyService::kHttpServerNotRunning);
    return failure;
}

QString messageOr(const PlatformError &error, const QString &fallback)
{
    return error.message.isEmpty() ? fallback : error.message;
}

// success false with the platform error's message (or "Unknown error") and code.
QVariantMap platformFailure(const PlatformError &error)
{
    return {{kSuccess, false}, {kError, messageOr(error, QStringLiteral("Unknown error"))}, {kCode, error.code}};
}

QString settingText(const char *key, const QString &defaultValue)
{
    return AppSetting::getUserStringConfig(QString::fromLatin1(key), defaultValue);
}

qint64 settingInt(const char *key, qint64 defaultValue)
{
    return AppSetting::getUserIntConfig(QString::fromLatin1(key), defaultValue);
}

bool settingBool(const char *key, bool defaultValue)
{
    return AppSetting::getUserBoolConfig(QString::fromLatin1(key), defaultValue);
}

} // namespace

ProxyService &ProxyService::instance()
{
    static ProxyService *_instance = new ProxyService();
    return *_instance;
}

ProxyService::ProxyService(MethodChannel *channel, QObject *parent)
    : QObject(parent), m_channel(channel), m_hooks(defaultHooks())
{
}

void ProxyService::setHooks(Hooks hooks)
{
    const Hooks defaults = defaultHooks();
    if (!hooks.buildMorvexConfig)
        hooks.buildMorvexConfig = defaults.buildMorvexConfig;
    if (!hooks.getCurrentServer)
        hooks.getCurrentServer = defaults.getCurrentServer;
    if (!hooks.pacFileAddress)
        hooks.pacFileAddress = defaults.pacFileAddress;
    if (!hooks.getMyIp)
        hooks.getMyIp = defaults.getMyIp;
    if (!hooks.delay)
        hooks.delay = defaults.delay;
    m_hooks = std::move(hooks);
}

MethodChannel &ProxyService::channel() const
{
    return m_channel ? *m_channel : MethodChannel::proxyChannel();
}

ChannelMap ProxyService::portArguments() const
{
    return {{QStringLiteral("httpPort"), settingInt("httpPort", 2022)},
            {QStringLiteral("socksPort"), settingInt("socksPort", 1088)}};
}

ChannelMap ProxyService::buildStartMap(const ServerEntry &server, const QString &appConfigPath,
                                      const CoreListenSettings &listen) const
{
    ChannelMap map = ChannelMap::fromJson(server.json());
    const bool usePac = settingBool("usePac", true);
    map.insert(QStringLiteral("appConfigPath"), appConfigPath);
    map.insert(QStringLiteral("usepac"), usePac ? 1 : 0);
    map.insert(QStringLiteral("listenHost"), listen.listenHost);
    map.insert(QStringLiteral("httpPort"), listen.httpPort);
    map.insert(QStringLiteral("socksPort"), listen.socksPort);
    map.insert(QStringLiteral("enableSharing"), listen.enableSharing);
    if (listen.enableSharing) {
        map.insert(QStringLiteral("shareHost"), listen.shareHost);
        map.insert(QStringLiteral("sharePort"), listen.sharePort);
        map.insert(QStringLiteral("requireAuth"), listen.requireAuth);
        if (listen.requireAuth) {
            map.insert(QStringLiteral("shareUser"), listen.shareUser);
            map.insert(QStringLiteral("sharePass"), listen.sharePass);
        }
    } else {
        map.insert(QStringLiteral("shareHost"), QString());
    }
    if (usePac) {
        // Only an address that answers: the core would otherwise point the system at nothing.
        const QString pac = m_hooks.pacFileAddress(server);
        if (!pac.isEmpty())
            map.insert(QStringLiteral("pacFilePath"), pac);
    }
    map.insert(QStringLiteral("macID"), CoreConfigFile::accountKey());
    map.insert(QStringLiteral("sessionToken"), settingText("session_token", QStringLiteral("0")));
    map.insert(QStringLiteral("proxyMode"), settingText("proxyMode", QStringLiteral("tun")));
    map.insert(QStringLiteral("tun_proxy_two_process"), settingInt("tun_proxy_two_process", 0));
    map.insert(QStringLiteral("valid_port"), ServerCoreManager::loopbackServerPort());
    map.insert(QStringLiteral("canBackRunning"), settingInt("canBackRunning", 0));
    return map;
}

QCoro::Task<QVariantMap> ProxyService::startProxy(ServerEntry server)
{
    // One decision and one record for every file and the start map. A failure while the
    // configuration files are written reaches the caller.
    const CoreListenSettings listen = CoreListenSettings::current();
    const QString configPath = co_await m_hooks.buildMorvexConfig(server, listen);
    const ChannelMap map = buildStartMap(server, configPath, listen);
    QVariantMap result;
    try {
        const ChannelReply reply = co_await channel().invoke(QStringLiteral("startProxy"), map);
        if (reply.isError()) {
            qDebug().noquote() << "Failed to start proxy: " + reply.platformError().message;
            m_isRunning = false;
            co_return withLoopbackServerNote(platformFailure(reply.platformError()));
        }
        result = reply.isNoAnswer() ? QVariantMap{{kSuccess, false}}
                                    : channel_reply::asMap(reply.result(), QStringLiteral("startProxy"));
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        qDebug().noquote() << "Unexpected error starting proxy: " + text;
        m_isRunning = false;
        co_return withLoopbackServerNote(QVariantMap{{kSuccess, false}, {kError, text}});
    }
    const QVariant success = result.value(kSuccess);
    m_isRunning = success.typeId() == QMetaType::Bool && success.toBool();
    Q_EMIT buildMenuRequested();
    co_return m_isRunning ? result : withLoopbackServerNote(std::move(result));
}

QCoro::Task<bool> ProxyService::stopProxy()
{
    ChannelMap args = portArguments();
    args.insert(QStringLiteral("proxyMode"), settingText("proxyMode", QStringLiteral("tun")));
    const ChannelReply reply = co_await channel().invoke(QStringLiteral("stopProxy"), args);
    if (reply.isError()) {
        qDebug().noquote() << "Failed to stop proxy: " + reply.platformError().message;
        co_return false;
    }
    const bool stopped = reply.isNoAnswer() || channel_reply::asBool(reply.result(), QStringLiteral("stopProxy"));
    m_isRunning = !stopped;
    Q_EMIT buildMenuRequested();
    co_return !m_isRunning;
}

QCoro::Task<bool> ProxyService::checkResetProxyConfig()
{
    const ChannelReply reply = co_await channel().invoke(QStringLiteral("checkResetProxyConfig"), ChannelMap{});
    if (!reply.hasValue())
        co_return false;
    co_return channel_reply::asBool(reply.result(), QStringLiteral("checkResetProxyConfig"));
}

QCoro::Task<QVariantMap> ProxyService::getProxyStats()
{
    const ChannelReply reply = co_await channel().invoke(QStringLiteral("getProxyStats"), portArguments());
    if (reply.isError())
        co_return platformFailure(reply.platformError());
    if (reply.isNoAnswer())
        throw ChannelFailure("getProxyStats got no answer from the native host");
    const QVariantMap result = channel_reply::asMap(reply.result(), QStringLiteral("getProxyStats"));
    const QVariant success = result.value(kSuccess);
    if (success.typeId() != QMetaType::Bool)
        throw ChannelFailure("the reply of getProxyStats has no bool success");
    if (success.toBool())
        m_isRunning = true;
    co_return result;
}

QCoro::Task<QVariantMap> ProxyService::getNetworkStats()
{
    const ChannelReply reply = co_await channel().invoke(QStringLiteral("getNetworkStats"), portArguments());
    if (reply.isError())
        co_return platformFailure(reply.platformError());
    if (reply.isNoAnswer())
        co_return QVariantMap{{kSuccess, false}};
    co_return channel_reply::asMap(reply.result(), QStringLiteral("getNetworkStats"));
}

QCoro::Task<QVariantMap> ProxyService::getDNSList()
{
    const QString entries = QStringLiteral("dnsEntries");
    const ChannelReply reply = co_await channel().invoke(QStringLiteral("getDNSList"), ChannelMap{});
    if (reply.isError()) {
        QVariantMap result = platformFailure(reply.platformError());
        result.insert(entries, QString());
        co_return result;
    }
    if (reply.isNoAnswer())
        co_return QVariantMap{{kSuccess, false}, {entries, QString()}};
    co_return channel_reply::asMap(reply.result(), QStringLiteral("getDNSList"));
}

QCoro::Task<QVariantMap> ProxyService::sm4Encrypt(QString plainText, QString password)
{
    const QString method = QStringLiteral("sm4Encrypt");
    const QString fallback = QStringLiteral("PlatformException");
    ChannelMap args;
    args.insert(QStringLiteral("plainText"), plainText);
    args.insert(QStringLiteral("password"), password);
    QString failureText;
    try {
        const ChannelReply reply = co_await channel().invoke(method, args);
        if (reply.isError())
            co_return QVariantMap{{kSuccess, false}, {kError, messageOr(reply.platformError(), fallback)}};
        if (reply.isNoAnswer())
            co_return QVariantMap{{kSuccess, false}};
        co_return channel_reply::asMap(reply.result(), method);
    } catch (const std::exception &e) {
        failureText = QString::fromUtf8(e.what());
    }
    co_return QVariantMap{{kSuccess, false}, {kError, failureText}};
}

QCoro::Task<QVariantMap> ProxyService::oldUserCheckAndUpdate(QString method)
{
    const ChannelReply reply = co_await channel().invoke(method, ChannelMap{});
    if (!reply.hasValue())
        co_return QVariantMap{{kSuccess, false}};
    co_return channel_reply::asMap(reply.result(), method);
}

QCoro::Task<bool> ProxyService::startShareServer(ChannelMap arguments, QString method)
{
    const ChannelReply reply = co_await channel().invoke(method, std::move(arguments));
    if (reply.isError())
        co_return false;
    co_return reply.isNoAnswer() || channel_reply::asBool(reply.result(), method);
}

QCoro::Task<bool> ProxyService::stopShareServer(QString method)
{
    const ChannelReply reply = co_await channel().invoke(method, ChannelMap{});
    if (reply.isError())
        co_return false;
    co_return reply.isNoAnswer() || channel_reply::asBool(reply.result(), method);
}

QCoro::Task<QVariantMap> ProxyService::getShareServerStatus(QString method)
{
    const ChannelReply reply = co_await channel().invoke(method, ChannelMap{});
    if (!reply.hasValue())
        co_return QVariantMap{{kSuccess, false}};
    co_return channel_reply::asMap(reply.result(), method);
}

QCoro::Task<ServerEntry> ProxyService::getCurrentServerConfig()
{
    try {
        const std::optional<ServerEntry> server = co_await m_hooks.getCurrentServer();
        co_return server.value_or(ServerEntry());
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error getting current server config: " + QString::fromUtf8(e.what());
        co_return ServerEntry();
    }
}

QCoro::Task<void> ProxyService::checkToReconnect()
{
    if (!m_isRunning)
        co_return;
    // Without any server the core would be started with an empty record; keep the running
    // one instead and say why.
    const std::optional<ServerEntry> server = co_await m_hooks.getCurrentServer();
    if (!server || server->isEmpty()) {
        qDebug().noquote() << "Cannot reconnect: no server catalogue holds a server";
        throw std::runtime_error("no server catalogue holds a server");
    }
    co_await stopProxy();
    co_await m_hooks.delay(std::chrono::milliseconds{500});
    // Requested, not awaited: the caller goes on while the core starts.
    auto start = startProxy(*server);
    Q_UNUSED(start)
}

QCoro::Task<QString> ProxyService::getProxyIP()
{
    const QString url = settingText("getipurlsimple", kDefaultIpEchoUrl);
    const int port = int(settingInt("socksPort", 1088));
    // Where the core really listens, which a remote listenHost cannot move off loopback.
    const QString host = CoreListenSettings::currentLocalHost();
    co_return co_await m_hooks.getMyIp(url, port, host);
}

} // namespace quillon
