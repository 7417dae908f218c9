#include "proxy/net/network_device_service.h"

#include "core/settings/app_setting.h"

#include <QNetworkInterface>

#include <algorithm>

namespace quillon {

namespace {

NetworkDeviceService::Lister &currentLister()
{
    static NetworkDeviceService::Lister lister;
    return lister;
}

std::optional<QList<InterfaceAddress>> listInterfaces(bool ipv4Only)
{
    const auto &lister = currentLister();
    return lister ? lister(ipv4Only) : NetworkDeviceService::systemInterfaces(ipv4Only);
}

const QString kLoopback = QStringLiteral("127.0.0.1");

} // namespace

void NetworkDeviceService::setLister(Lister lister)
{
    currentLister() = std::move(lister);
}

std::optional<QList<InterfaceAddress>> NetworkDeviceService::systemInterfaces(bool ipv4Only)
{
    QList<InterfaceAddress> out;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            if (ipv4Only && ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            out.append({iface.name(), ip.toString()});
        }
    }
    return out;
}

bool NetworkDeviceService::isPrivateIpv4(const QString &address)
{
    if (address.startsWith(QLatin1String("10.")) || address.startsWith(QLatin1String("192.168.")))
        return true;
    if (!address.startsWith(QLatin1String("172.")))
        return false;
    const QStringList parts = address.split(QLatin1Char('.'));
    bool ok = false;
    const int second = parts.size() > 1 ? parts.at(1).toInt(&ok) : 0;
    return ok && second >= 16 && second <= 31;
}

bool NetworkDeviceService::hasPublicIpv4(const QList<InterfaceAddress> &addresses)
{
    return std::any_of(addresses.cbegin(), addresses.cend(), [](const InterfaceAddress &a) {
        return !isPrivateIpv4(a.address) && !a.address.startsWith(QLatin1String("169.254."));
    });
}

QString NetworkDeviceService::pickLocalAddress(const QList<InterfaceAddress> &addresses, const QString &preferred)
{
    QString last;
    for (const InterfaceAddress &a : addresses) {
        if (!isPrivateIpv4(a.address))
            continue;
        if (a.address == preferred)
            return a.address;
        last = a.address;
    }
    return last.isEmpty() ? kLoopback : last;
}

int NetworkDeviceService::addressScore(const InterfaceAddress &entry)
{
    if (entry.address.contains(QLatin1Char(':')))
        return -100;
    int score = isPrivateIpv4(entry.address) ? 50 : 0;
    const QString name = entry.interfaceName.toLower();
    const auto any = [&name](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(), [&name](const char *w) { return name.contains(QLatin1String(w)); });
    };
    if (any({"eth", "ethernet", "en0"}))
        score += 30;
    if (any({"wlan", "wifi", "wi-fi", "wireless", "en1"}))
        score += 20;
    if (any({"virtual", "vethernet", "vmware", "vbox", "utun", "docker", "vpn"}))
        score -= 30;
    return score;
}

QStringList NetworkDeviceService::rankAddresses(const QList<InterfaceAddress> &addresses)
{
    QList<QPair<int, QString>> scored;
    for (const InterfaceAddress &a : addresses) {
        if (a.address == kLoopback)
            continue;
        scored.append({addressScore(a), a.address});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    QStringList out;
    for (const auto &s : scored)
        out.append(s.second);
    return out;
}

QCoro::Task<bool> NetworkDeviceService::isPublicIpAddress()
{
    const auto addresses = listInterfaces(true);
    co_return addresses && hasPublicIpv4(*addresses);
}

QCoro::Task<QString> NetworkDeviceService::getLocalIpAddress(QString preferred)
{
    const auto addresses = listInterfaces(true);
    if (!addresses)
        co_return kLoopback;
    co_return pickLocalAddress(*addresses, preferred);
}

QCoro::Task<QString> NetworkDeviceService::getCanUseLocalIpAddress()
{
    if (!AppSetting::getUserBoolConfig(QStringLiteral("enableSharing"), false))
        co_return kLoopback;
    const bool isPublic = co_await isPublicIpAddress();
    if (isPublic)
        co_return kLoopback;
    const QString preferred = AppSetting::getUserStringConfig(QStringLiteral("shareHost"), kLoopback);
    const QString local = co_await getLocalIpAddress(preferred);
    co_return local;
}

QCoro::Task<QStringList> NetworkDeviceService::getAllLocalIpAddresses()
{
    const auto addresses = listInterfaces(false);
    if (!addresses)
        co_return QStringList{kLoopback};
    co_return rankAddresses(*addresses);
}

} // namespace quillon
