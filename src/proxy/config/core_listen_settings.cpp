#include "proxy/config/core_listen_settings.h"

#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "proxy/net/proxy_client_adapter.h"

#include <QDebug>
#include <QHostAddress>

#include <optional>

namespace quillon {

namespace {

// The network clients that go through the core's local HTTP port reach it where it listens.
[[maybe_unused]] const bool kLocalHostSourceInstalled =
    (ProxyClientAdapter::setLocalHostSource(&CoreListenSettings::currentLocalHost), true);

bool isPrivateIpv4(quint32 a)
{
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u)
           || (a >> 16) == ((169u << 8) | 254u) || (a >> 24) == 127;
}

std::optional<QHostAddress> addressOf(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()))
        return std::nullopt;
    return address;
}

QString listenTextSetting(const char *key, const QString &defaultValue)
{
    return AppSetting::getUserStringConfig(QString::fromLatin1(key), defaultValue);
}

} // namespace

bool CoreListenSettings::sharingAllowed(bool requireAuth, const QString &shareHost)
{
    if (requireAuth)
        return true;
    const auto address = addressOf(shareHost);
    if (!address)
        return false;
    if (address->isLoopback())
        return true;
    bool isV4 = false;
    const quint32 v4 = address->toIPv4Address(&isV4);
    if (isV4)
        return isPrivateIpv4(v4);
    // IPv6: unique local (fc00::/7) and link-local (fe80::/10) stay on the local network.
    return address->isUniqueLocalUnicast() || address->isLinkLocal();
}

CoreListenSettings CoreListenSettings::current(bool explain)
{
    CoreListenSettings s;
    s.httpPort = AppSetting::getUserIntConfig(QStringLiteral("httpPort"), 2022);
    s.socksPort = AppSetting::getUserIntConfig(QStringLiteral("socksPort"), 1088);

    bool sharing = AppSetting::getUserBoolConfig(QStringLiteral("enableSharing"), false);
    const QString shareHost = listenTextSetting("shareHost", QString());
    bool requireAuth = sharing && AppSetting::getUserBoolConfig(QStringLiteral("requireAuth"), false);
    QString shareUser;
    QString sharePass;
    if (requireAuth) {
        shareUser = listenTextSetting("shareUser", QString());
        sharePass = AppSetting::getUserEncStringConfig(QStringLiteral("sharePass"), QString());
        if (!shareUser.isEmpty() && sharePass.isEmpty()
            && SecretStore::instance().isUnavailableSetting(QStringLiteral("sharePass"))) {
            // The password is in a keyring that did not answer in this run: sharing stays
            // off rather than open without it.
            if (explain)
                qDebug() << "The sharing password is in the keyring, which did not answer; sharing stays off";
            sharing = false;
            requireAuth = false;
        } else if (shareUser.isEmpty() || sharePass.isEmpty()) {
            if (explain)
                qDebug() << "Sharing authentication lacks a user name or password, so it counts as off";
            requireAuth = false;
        }
    }
    if (sharing && !sharingAllowed(requireAuth, shareHost)) {
        // An unauthenticated proxy on a public address would be open to anyone.
        if (explain)
            qDebug() << "Sharing without authentication is only enabled on a private address";
        sharing = false;
    }
    s.enableSharing = sharing;
    if (sharing) {
        s.shareHost = shareHost;
        s.sharePort = AppSetting::getUserIntConfig(QStringLiteral("sharePort"), 8088);
        s.requireAuth = requireAuth;
        if (requireAuth) {
            s.shareUser = shareUser;
            s.sharePass = sharePass;
        }
    }

    const QString listenHost = listenTextSetting("listenHost", kLoopback).trimmed();
    const auto address = addressOf(listenHost);
    if (address && address->isLoopback()) {
        s.listenHost = listenHost;
    } else if (address && s.enableSharing && s.requireAuth) {
        s.listenHost = listenHost;
    } else {
        s.listenHost = kLoopback;
        if (explain && !address)
            qDebug().noquote() << "listenHost" << listenHost << "is not an address; listening on" << kLoopback;
        else if (explain)
            qDebug().noquote() << "listenHost" << listenHost
                               << "is off loopback and sharing with authentication is off; listening on" << kLoopback;
    }
    return s;
}

QString CoreListenSettings::localHost() const
{
    const auto address = addressOf(listenHost);
    if (!address || *address == QHostAddress(QHostAddress::AnyIPv4) || *address == QHostAddress(QHostAddress::AnyIPv6)
        || *address == QHostAddress(QHostAddress::Any))
        return kLoopback;
    return listenHost;
}

QString CoreListenSettings::hostPort(const QString &host, qint64 port)
{
    const QString h = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                          ? QLatin1Char('[') + host + QLatin1Char(']')
                          : host;
    return h + QLatin1Char(':') + QString::number(port);
}

} // namespace quillon
