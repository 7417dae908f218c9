#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quillon {

// One address of one network interface, in the order the system lists them.
struct InterfaceAddress {
    QString interfaceName;
    QString address;
};

// The machine's network interfaces, for the LAN sharing options.
class NetworkDeviceService {
public:
    // Lists interface addresses without loopback and link-local ones; none on failure.
    using Lister = std::function<std::optional<QList<InterfaceAddress>>(bool ipv4Only)>;
    static void setLister(Lister lister); // an empty lister restores the system's
    static std::optional<QList<InterfaceAddress>> systemInterfaces(bool ipv4Only);

    static QCoro::Task<bool> isPublicIpAddress();
    static QCoro::Task<QString> getLocalIpAddress(QString preferred);
    static QCoro::Task<QString> getCanUseLocalIpAddress();
    static QCoro::Task<QStringList> getAllLocalIpAddresses();

    // 10/8, 192.168/16 and 172.16/12, by the address text.
    static bool isPrivateIpv4(const QString &address);
    static bool hasPublicIpv4(const QList<InterfaceAddress> &addresses);
    static QString pickLocalAddress(const QList<InterfaceAddress> &addresses, const QString &preferred);
    static int addressScore(const InterfaceAddress &entry);
    // Every address but "127.0.0.1", best first; equal scores keep the listed order.
    static QStringList rankAddresses(const QList<InterfaceAddress> &addresses);
};

} // namespace quillon
