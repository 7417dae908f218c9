#pragma once

#include "native/channel/method_channel.h"
#include "proxy/catalogue/server_entry.h"
#include "proxy/config/core_listen_settings.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quillon {

// The one facade of the native host over the channel "Vantrel.proxy": starts, stops and
// queries the proxy core, asks the host for SM4 encryption, drives the host's DLNA and
// WebDAV servers and relays the legacy-account migration. It also keeps the application's
// idea of whether the proxy runs (isRunning).
//
// Each wrapper turns the host's answers into results in its own way: a missing answer is a
// failure for startProxy, getNetworkStats, getDNSList, sm4Encrypt, checkResetProxyConfig and
// the legacy-account and sharing-status queries, a success for stopProxy and for starting and
// stopping the sharing servers, and an error for getProxyStats. Failures that are not the
// host's platform errors (ChannelFailure: a reply of the wrong type, a method the host
// lacks) reach the caller unless a wrapper says otherwise.
class ProxyService : public QObject {
    Q_OBJECT
public:
    // What the service needs from the rest of the engine. Every hook has a working default.
    struct Hooks {
        // Writes every configuration file of the core for this server and these listening
        // values, and answers the start configuration's path. A failure reaches the caller of
        // startProxy.
        std::function<QCoro::Task<QString>(ServerEntry server, CoreListenSettings listen)> buildMorvexConfig;
        // The selected server record (empty when the catalogue has none).
        std::function<QCoro::Task<std::optional<ServerEntry>>()> getCurrentServer;
        // The address of the proxy auto-configuration script, or the empty text while the
        // loopback server that serves it is not listening.
        std::function<QString(const ServerEntry &server)> pacFileAddress;
        // The public address an IP-echo service reports, through the SOCKS5 proxy at
        // proxyHost:port (directly with port 0); the empty text when none answered.
        std::function<QCoro::Task<QString>(QString url, int port, QString proxyHost)> getMyIp;
        // The pause between the stop and the start of checkToReconnect.
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
    };

    static Hooks defaultHooks();

    // The key a failed start adds beside "error", with the value kHttpServerNotRunning, when
    // the loopback HTTP server is not running and the setting names no port of its own.
    static inline const QString kErrorDetail = QStringLiteral("errorDetail");
    static inline const QString kHttpServerNotRunning = QStringLiteral("http_server_not_running");

    // The process-wide service (created at first use). It talks to the shared proxy channel.
    static ProxyService &instance();

    // A null channel means the shared proxy channel, looked up at every call.
    explicit ProxyService(MethodChannel *channel = nullptr, QObject *parent = nullptr);

    void setHooks(Hooks hooks);
    const Hooks &hooks() const { return m_hooks; }

    bool isRunning() const { return m_isRunning; }

    // Writes the core's files for `server` and sends it with the start keys added after its
    // own keys (the caller's record is not changed): the files and the start map come from
    // this one record and one listening decision. Answers the core's reply, or a failure map
    // ({success: false, ...}).
    QCoro::Task<QVariantMap> startProxy(ServerEntry server);
    // True when the proxy is now stopped.
    QCoro::Task<bool> stopProxy();
    QCoro::Task<bool> checkResetProxyConfig();
    QCoro::Task<QVariantMap> getProxyStats();
    QCoro::Task<QVariantMap> getNetworkStats();
    QCoro::Task<QVariantMap> getDNSList();
    // Never fails: every failure is a map with success false and an error text.
    QCoro::Task<QVariantMap> sm4Encrypt(QString plainText, QString password);
    // method: "getOldUserStatus" or "updateOldUser".
    QCoro::Task<QVariantMap> oldUserCheckAndUpdate(QString method);
    // method: "startDLNAServer" or "startWebdavServer"; the arguments go out in their order.
    QCoro::Task<bool> startShareServer(ChannelMap arguments, QString method);
    // method: "stopDLNAServer" or "stopWebdavServer".
    QCoro::Task<bool> stopShareServer(QString method);
    // method: "getDLNAServerStatus" or "getWebdavServerStatus".
    QCoro::Task<QVariantMap> getShareServerStatus(QString method);
    // The current server record; empty on any failure.
    QCoro::Task<ServerEntry> getCurrentServerConfig();
    // Only while running: stop, pause 500 ms, then request a start with the current server
    // (not awaited). Returns once the start has been requested. Fails (and leaves the proxy
    // running as it is) when no catalogue holds any server.
    QCoro::Task<void> checkToReconnect();
    // The public address seen through the local SOCKS port, or the empty text.
    QCoro::Task<QString> getProxyIP();

    // The start map for `server`: its keys, then the start keys in the core's order, the
    // listening and sharing keys from `listen`.
    ChannelMap buildStartMap(const ServerEntry &server, const QString &appConfigPath,
                             const CoreListenSettings &listen) const;
    ChannelMap buildStartMap(const ServerEntry &server, const QString &appConfigPath) const
    {
        return buildStartMap(server, appConfigPath, CoreListenSettings::current());
    }

    static bool sharingAllowed(bool requireAuth, const QString &shareHost)
    {
        return CoreListenSettings::sharingAllowed(requireAuth, shareHost);
    }

    static inline const QString kDefaultIpEchoUrl = QStringLiteral("https://api.ipify.org");

Q_SIGNALS:
    // The tray menu must be rebuilt from isRunning (after every start and answered stop).
    void buildMenuRequested();

private:
    MethodChannel &channel() const;
    ChannelMap portArguments() const;

    MethodChannel *m_channel;
    Hooks m_hooks;
    bool m_isRunning = false;
};

} // namespace quillon
