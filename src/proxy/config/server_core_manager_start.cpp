#include "proxy/config/server_core_manager_http.h"
#include "proxy/config/server_core_manager_start.h"
#include "proxy/config/server_core_manager_tun.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/config/core_config_file.h"

#include <QDir>

#include <nlohmann/json.hpp>

namespace quillon {

using json = nlohmann::ordered_json;

namespace {

std::string u8(const QString &text)
{
    return CoreConfigFile::utf8(text);
}

QString textOf(const json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromUtf8(CoreConfigFile::jsonText(value, -1));
}

QString textSetting(const char *key, const QString &defaultValue)
{
    return AppSetting::getUserStringConfig(QString::fromLatin1(key), defaultValue);
}

qint64 intSetting(const char *key, qint64 defaultValue)
{
    return AppSetting::getUserIntConfig(QString::fromLatin1(key), defaultValue);
}

bool boolSetting(const char *key, bool defaultValue)
{
    return AppSetting::getUserBoolConfig(QString::fromLatin1(key), defaultValue);
}

// What the core needs beyond the server record: the account and the user's own upstream relay.
json extraObject(const json &server, const QString &macId, const QString &sessionToken)
{
    json extra = json::object();
    const bool signedIn = CoreConfigFile::isSignedIn();
    if (signedIn && !macId.isEmpty())
        extra["userid"] = u8(macId);
    if (signedIn && !sessionToken.isEmpty())
        extra["token"] = u8(sessionToken);
    const auto value = [&server](const char *key) { return server.contains(key) ? server[key] : json(""); };
    if (server.contains("relayHost") && !textOf(server["relayHost"]).isEmpty()) {
        json relay = json::object();
        relay["host"] = value("relayHost");
        relay["port"] = value("relayPort");
        relay["user"] = u8(textOf(value("relayUser")));
        relay["pass"] = value("relayPass");
        relay["idx"] = value("relayIndex");
        extra["relay"] = relay;
    }
    return extra;
}

} // namespace

QCoro::Task<QString> ServerCoreManager::buildMorvexConfig(ServerEntry server, CoreListenSettings listen)
{
    const CoreConfigHooks &hooks = CoreConfigHooks::instance();
    const QString httpConfigPath = co_await hooks.buildHttpConfig(listen);
    const QString proxyConfigPath = co_await buildProxyConfig(httpConfigPath, std::move(server), listen);
    const QString tunConfigPath = co_await buildTunConfig();

    const qint64 socksPort = listen.socksPort;
    // The port the loopback server really listens on (the setting may ask for any free one).
    const qint64 validPort = loopbackServerPort();
    const qint64 canBackRunning = intSetting("canBackRunning", 0);
    const QString key = CoreConfigFile::accountKey();
    const QString sessionToken = textSetting("session_token", QStringLiteral("0"));

    json start = json::object();
    start["tunCfgPath"] = u8(tunConfigPath);
    start["ssrCfgPath"] = u8(proxyConfigPath);
    start["listenPort"] = socksPort;
    start["canBackRunning"] = canBackRunning == 1;
    start["userId"] = u8(key);
    start["httpValidPort"] = validPort;
    start["sessionToken"] = u8(sessionToken);

    const QByteArray text = co_await CoreConfigFile::encrypt(CoreConfigFile::jsonText(start), key);
    const QString path = QDir(CommonUtil::getMydataDirectory()).filePath(QStringLiteral("start_cfg.json"));
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<void> writing = CoreConfigFile::writePrivateInBackground(path, text);
    co_await writing;
    co_return path;
}

QCoro::Task<QString> ServerCoreManager::buildProxyConfig(QString httpConfigPath, ServerEntry server,
                                                         CoreListenSettings listen)
{
    json config = server.json().is_object() ? server.json() : json::object();

    config["usepac"] = boolSetting("usePac", true) ? 1 : 0;
    if (httpConfigPath.length() >= 5)
        config["httpCfgPath"] = u8(httpConfigPath);
    config["listenHost"] = u8(listen.listenHost);
    config["httpPort"] = listen.httpPort;
    const qint64 socksPort = listen.socksPort;
    config["socksPort"] = socksPort;
    config["enableSharing"] = listen.enableSharing;
    if (listen.enableSharing) {
        config["shareHost"] = u8(listen.shareHost);
        config["sharePort"] = listen.sharePort;
        config["requireAuth"] = listen.requireAuth;
        if (listen.requireAuth) {
            config["shareUser"] = u8(listen.shareUser);
            config["sharePass"] = u8(listen.sharePass);
        }
    } else {
        config["shareHost"] = "";
    }
    const QString macId = CoreConfigFile::accountKey();
    config["macID"] = u8(macId);
    const QString sessionToken = textSetting("session_token", QStringLiteral("0"));
    config["sessionToken"] = u8(sessionToken);
    config["canBackRunning"] = intSetting("canBackRunning", 0);

    const json extra = extraObject(config, macId, sessionToken);
    if (!extra.empty())
        config["extern_json_base64"] = CoreConfigFile::jsonText(extra, -1).toBase64().toStdString();
    const json domain = config.contains("domain") ? config["domain"] : json("");
    config["ot_domain"] = domain;

    if (boolSetting("dns_remote_first", false) && domain.is_string() && !domain.get<std::string>().empty()) {
        const QString host = QString::fromStdString(domain.get<std::string>());
        config["domain"] = u8(co_await CoreConfigHooks::instance().resolveDomain(host));
    }

    QByteArray text = CoreConfigFile::jsonText(config);
    if (!macId.isEmpty())
        text = co_await CoreConfigFile::encrypt(text, macId);
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<QString> writing = CoreConfigFile::writeWithFallbackInBackground(
        QStringLiteral("proxy_config_%1.json").arg(socksPort), QStringLiteral("morvex_proxy_config.json"), text);
    const QString path = co_await writing;
    co_return path;
}

} // namespace quillon
