#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/net/network_device_service.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace quillon;
using Addresses = QList<InterfaceAddress>;

Q_DECLARE_METATYPE(Addresses)

class TestNetworkDeviceService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void privateRange_data();
    void privateRange();
    void ranking_data();
    void ranking();
    void localAddress_data();
    void localAddress();
    void usableLocalAddress_data();
    void usableLocalAddress();
    void listingFailure();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestNetworkDeviceService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
}

void TestNetworkDeviceService::cleanup()
{
    NetworkDeviceService::setLister({});
    m_settings.reset();
}

void TestNetworkDeviceService::privateRange_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("10/8") << "10.1.2.3" << true;
    QTest::newRow("192.168/16") << "192.168.0.9" << true;
    QTest::newRow("172.16 lowest") << "172.16.0.1" << true;
    QTest::newRow("172.31 highest") << "172.31.255.1" << true;
    QTest::newRow("172.15 below") << "172.15.0.1" << false;
    QTest::newRow("172.32 above") << "172.32.0.1" << false;
    QTest::newRow("172.2") << "172.2.0.1" << false;
    QTest::newRow("172.200") << "172.200.0.1" << false;
    QTest::newRow("192.169") << "192.169.0.1" << false;
    QTest::newRow("public") << "8.8.8.8" << false;
    QTest::newRow("100.64 shared space is not private here") << "100.64.0.1" << false;
}

void TestNetworkDeviceService::privateRange()
{
    QFETCH(QString, address);
    QFETCH(bool, isPrivate);
    QCOMPARE(NetworkDeviceService::isPrivateIpv4(address), isPrivate);
}

void TestNetworkDeviceService::ranking_data()
{
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("wired before wireless before virtual before ipv6")
        << Addresses{{"utun3", "fd00::1"},
                     {"docker0", "172.17.0.1"},
                     {"wlan0", "192.168.1.20"},
                     {"eth0", "10.0.0.5"},
                     {"lo", "127.0.0.1"},
                     {"vpn-public", "203.0.113.9"}}
        << QStringList{"10.0.0.5", "192.168.1.20", "172.17.0.1", "203.0.113.9", "fd00::1"};
    // 50 + 30 + 20 - 30: the adjustments add up.
    QTest::newRow("adjustments add up") << Addresses{{"en0", "192.168.1.2"}, {"vethernet-wifi", "192.168.5.5"}}
                                        << QStringList{"192.168.1.2", "192.168.5.5"};
    QTest::newRow("equal scores keep the listed order")
        << Addresses{{"eth1", "10.0.0.2"}, {"eth0", "10.0.0.1"}, {"x", "2001:db8::2"}, {"y", "2001:db8::1"}}
        << QStringList{"10.0.0.2", "10.0.0.1", "2001:db8::2", "2001:db8::1"};
    QTest::newRow("public wired below private unnamed") << Addresses{{"eth0", "203.0.113.1"}, {"br0", "10.9.9.9"}}
                                                        << QStringList{"10.9.9.9", "203.0.113.1"};
}

void TestNetworkDeviceService::ranking()
{
    QFETCH(Addresses, addresses);
    QFETCH(QStringList, expected);
    QCOMPARE(NetworkDeviceService::rankAddresses(addresses), expected);
    NetworkDeviceService::setLister([addresses](bool) { return std::optional<Addresses>(addresses); });
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::getAllLocalIpAddresses()), expected);
}

void TestNetworkDeviceService::localAddress_data()
{
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("hasPublic");
    const Addresses two{{"eth0", "192.168.1.5"}, {"wlan0", "10.0.0.7"}, {"eth1", "169.254.3.3"}};
    QTest::newRow("preferred present") << two << "192.168.1.5" << "192.168.1.5" << false;
    QTest::newRow("else the last private one") << two << "10.9.9.9" << "10.0.0.7" << false;
    QTest::newRow("public preferred is not offered")
        << Addresses{{"eth0", "203.0.113.5"}, {"eth1", "10.0.0.1"}} << "203.0.113.5" << "10.0.0.1" << true;
    QTest::newRow("no private address") << Addresses{{"eth0", "203.0.113.5"}} << "" << "127.0.0.1" << true;
    QTest::newRow("nothing listed") << Addresses{} << "" << "127.0.0.1" << false;
}

void TestNetworkDeviceService::localAddress()
{
    QFETCH(Addresses, addresses);
    QFETCH(QString, preferred);
    QFETCH(QString, expected);
    QFETCH(bool, hasPublic);
    NetworkDeviceService::setLister([addresses](bool) { return std::optional<Addresses>(addresses); });
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::getLocalIpAddress(preferred)), expected);
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::isPublicIpAddress()), hasPublic);
}

void TestNetworkDeviceService::usableLocalAddress_data()
{
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QString>("expected");
    const Addresses lan{{"eth0", "192.168.1.5"}, {"eth1", "192.168.1.6"}};
    QTest::newRow("sharing off") << false << lan << "127.0.0.1";
    QTest::newRow("sharing on, private only") << true << lan << "192.168.1.5";
    QTest::newRow("sharing on with a public address")
        << true << Addresses{{"eth0", "192.168.1.5"}, {"eth1", "198.51.100.1"}} << "127.0.0.1";
}

void TestNetworkDeviceService::usableLocalAddress()
{
    QFETCH(bool, sharing);
    QFETCH(Addresses, addresses);
    QFETCH(QString, expected);
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), sharing);
    AppSetting::setUserStringConfig(QStringLiteral("shareHost"), QStringLiteral("192.168.1.5"));
    NetworkDeviceService::setLister([addresses](bool) { return std::optional<Addresses>(addresses); });
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::getCanUseLocalIpAddress()), expected);
}

void TestNetworkDeviceService::listingFailure()
{
    NetworkDeviceService::setLister([](bool) { return std::optional<Addresses>(); });
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::getAllLocalIpAddresses()), QStringList{"127.0.0.1"});
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::getLocalIpAddress(QStringLiteral("10.0.0.1"))),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(QCoro::waitFor(NetworkDeviceService::isPublicIpAddress()), false);
    // The real listing never offers loopback.
    const auto real = NetworkDeviceService::systemInterfaces(false);
    QVERIFY(real.has_value());
    for (const InterfaceAddress &a : *real)
        QVERIFY2(a.address != QLatin1String("127.0.0.1") && a.address != QLatin1String("::1"), qPrintable(a.address));
}

QTEST_GUILESS_MAIN(TestNetworkDeviceService)
#include "tst_network_device_service.moc"
