// The accelerator settings logic: the Save rules in their order, the writes and the one
// reconnect, loading on a public address, reset, the TUN cache file, the host choices, the
// server image probe against a loopback server, the account test and host masking.

#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_http_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "netaccel/settings/accelerator_settings_page.h"
#include "netaccel/settings/accelerator_settings_state.h"
#include "widgets/snackbar.h"
#include "widgets/toggle_switch.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QImage>
#include "widgets/kit_style.h"

#include <memory>
#include <stdexcept>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

namespace {

const QString kErr = QStringLiteral("network_acceleration.accelerator_settings.error.");

// Answers the page's outside questions from plain fields and counts the calls.
struct FakeWorld {
    bool publicAddress = false;
    QStringList lan{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
    QString usable = QStringLiteral("10.0.0.5");
    QString domain = QStringLiteral("vantrel.org");
    HostMap servers{{QStringLiteral("vantrel.net"), QStringLiteral("Net")},
                    {QStringLiteral("vantrel.org"), QStringLiteral("Org")}};
    HostMap auths{{QStringLiteral("https://api.vantrel.net"), QStringLiteral("A")},
                  {QStringLiteral("https://api2.vantrel.net"), QStringLiteral("B")}};
    int reconnects = 0;
    int reinits = 0;
    bool reinitThrows = false;
    QJsonObject apiAnswer;
    bool apiThrows = false;
    QString dataDir;

    AcceleratorSettingsState::Hooks hooks()
    {
        AcceleratorSettingsState::Hooks h;
        h.isPublicIpAddress = [this]() -> QCoro::Task<bool> { co_return publicAddress; };
        h.getAllLocalIpAddresses = [this]() -> QCoro::Task<QStringList> { co_return lan; };
        h.getCanUseLocalIpAddress = [this]() -> QCoro::Task<QString> { co_return usable; };
        h.getServerMainDomain = [this]() -> QCoro::Task<QString> { co_return domain; };
        h.getServerHostList = [this] { return servers; };
        h.getAuthAPIHostList = [this] { return auths; };
        h.checkToReconnect = [this] { ++reconnects; };
        h.reinitializeAuth = [this]() -> QCoro::Task<> {
            ++reinits;
            if (reinitThrows)
                throw std::runtime_error("backend unreachable");
            co_return;
        };
        h.testApiConnection = [this]() -> QCoro::Task<QJsonObject> {
            if (apiThrows)
                throw std::runtime_error("socket closed");
            co_return apiAnswer;
        };
        h.dataDirectory = [this] { return dataDir; };
        h.probeTimeout = 2s;
        return h;
    }
};

AcceleratorSettingsValues validValues()
{
    AcceleratorSettingsValues v;
    v.httpPort = QStringLiteral("2022");
    v.socksPort = QStringLiteral("1088");
    v.sharePort = QStringLiteral("8088");
    v.dnsProxyServer = QStringLiteral("8.8.8.8");
    v.dnsLocalServer = QStringLiteral("223.5.5.5");
    return v;
}

} // namespace

class TestAcceleratorSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_settings = std::make_unique<testing::ScopedSettings>(); }
    void cleanup() { m_settings.reset(); }

    void validation_data()
    {
        QTest::addColumn<QString>("http");
        QTest::addColumn<QString>("socks");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QString>("share");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("remoteDns");
        QTest::addColumn<QString>("localDns");
        QTest::addColumn<QString>("error");
        const QString ok;
        const QString dns = QStringLiteral("8.8.8.8");
        const QString u = QStringLiteral("bob");
        QTest::newRow("defaults") << "2022" << "1088" << false << "8088" << false << u << u << dns << dns << ok;
        QTest::newRow("http 1023") << "1023" << "1088" << false << "8088" << false << u << u << dns << dns
                                   << kErr + "http_port_range";
        QTest::newRow("http 1024") << "1024" << "1088" << false << "8088" << false << u << u << dns << dns << ok;
        QTest::newRow("http 65535") << " 65535 " << "1088" << false << "8088" << false << u << u << dns << dns << ok;
        QTest::newRow("http 65536") << "65536" << "1088" << false << "8088" << false << u << u << dns << dns
                                    << kErr + "http_port_range";
        QTest::newRow("empty http is 2022") << "" << "2022" << false << "8088" << false << u << u << dns << dns
                                            << kErr + "http_socks_same";
        QTest::newRow("text socks is 1088") << "1088" << "abc" << false << "8088" << false << u << u << dns << dns
                                            << kErr + "http_socks_same";
        QTest::newRow("http range before socks") << "1" << "2" << false << "8088" << false << u << u << dns << dns
                                                 << kErr + "http_port_range";
        QTest::newRow("socks 70000") << "2022" << "70000" << false << "8088" << false << u << u << dns << dns
                                     << kErr + "socks_port_range";
        QTest::newRow("share 80 off") << "2022" << "1088" << false << "80" << false << u << u << dns << dns << ok;
        QTest::newRow("share 80 on") << "2022" << "1088" << true << "80" << false << u << u << dns << dns
                                     << kErr + "share_port_range";
        QTest::newRow("share range before clash") << "2022" << "2022" << true << "80" << false << u << u << dns << dns
                                                  << kErr + "share_port_range";
        QTest::newRow("http = share") << "2022" << "1088" << true << "2022" << false << u << u << dns << dns
                                      << kErr + "http_share_same";
        QTest::newRow("socks = share") << "2022" << "1088" << true << "1088" << false << u << u << dns << dns
                                       << kErr + "socks_share_same";
        QTest::newRow("share = http, sharing off") << "2022" << "1088" << false << "2022" << false << u << u << dns
                                                   << dns << ok;
        QTest::newRow("user two plus spaces") << "2022" << "1088" << true << "8088" << true << " ab  " << u << dns
                                              << dns << kErr + "username_length";
        QTest::newRow("user three") << "2022" << "1088" << true << "8088" << true << "abc" << u << dns << dns << ok;
        QTest::newRow("short pass") << "2022" << "1088" << true << "8088" << true << u << " pw " << dns << dns
                                    << kErr + "password_length";
        QTest::newRow("short creds, auth off") << "2022" << "1088" << true << "8088" << false << "" << "" << dns
                                               << dns << ok;
        QTest::newRow("short creds, sharing off") << "2022" << "1088" << false << "8088" << true << "" << "" << dns
                                                  << dns << ok;
        QTest::newRow("empty dns") << "2022" << "1088" << false << "8088" << false << u << u << "  " << "" << ok;
        QTest::newRow("dns ::") << "2022" << "1088" << false << "8088" << false << u << u << "::" << dns << ok;
        QTest::newRow("dns eight groups") << "2022" << "1088" << false << "8088" << false << u << u
                                          << "2001:db8:0:0:0:0:2:1" << dns << ok;
        QTest::newRow("dns zone suffix") << "2022" << "1088" << false << "8088" << false << u << u << "fe80::1%eth0"
                                         << dns << "network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy";
        QTest::newRow("dns embedded v4") << "2022" << "1088" << false << "8088" << false << u << u
                                         << "::ffff:1.2.3.4" << dns
                                         << "network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy";
        QTest::newRow("dns host name") << "2022" << "1088" << false << "8088" << false << u << u << dns
                                       << "dns.google"
                                       << "network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local";
        QTest::newRow("dns 256") << "2022" << "1088" << false << "8088" << false << u << u << dns << "1.2.3.256"
                                 << "network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local";
        QTest::newRow("remote before local") << "2022" << "1088" << false << "8088" << false << u << u << "x" << "y"
                                             << "network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy";
    }

    void validation()
    {
        QFETCH(QString, http);
        QFETCH(QString, socks);
        QFETCH(bool, sharing);
        QFETCH(QString, share);
        QFETCH(bool, auth);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, remoteDns);
        QFETCH(QString, localDns);
        QFETCH(QString, error);
        AcceleratorSettingsValues v = validValues();
        v.httpPort = http;
        v.socksPort = socks;
        v.enableSharing = sharing;
        v.sharePort = share;
        v.requireAuth = auth;
        v.shareUser = user;
        v.sharePass = pass;
        v.dnsProxyServer = remoteDns;
        v.dnsLocalServer = localDns;
        QCOMPARE(AcceleratorSettingsState::validate(v).value_or(QString()), error);

        // A refused Save writes nothing and restarts nothing.
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        const auto result = testing::await(state.save(v));
        QCOMPARE(result.error.value_or(QString()), error);
        QCOMPARE(world.reconnects, error.isEmpty() ? 1 : 0);
        QCOMPARE(AppSetting::isConfigExist(QStringLiteral("httpPort")), error.isEmpty());
    }

    void saveWritesTrimmedAndReconnectsOnce()
    {
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        AcceleratorSettingsValues v = testing::await(state.load());
        v.httpPort = QStringLiteral(" 3000 ");
        v.socksPort = QStringLiteral("");
        v.sharePort = QStringLiteral("80"); // sharing off: not checked, still stored
        v.shareUser = QStringLiteral("  al ");
        v.sharePass = QStringLiteral(" secret ");
        v.dnsProxyServer = QStringLiteral(" 1.1.1.1 ");
        v.dnsLocalServer = QStringLiteral("   ");
        const auto result = testing::await(state.save(v));
        QVERIFY(!result.error);
        QVERIFY(result.written);
        QCOMPARE(world.reconnects, 1);
        QCOMPARE(AppSetting::getUserIntConfig("httpPort", 0), 3000);
        QCOMPARE(AppSetting::getUserIntConfig("socksPort", 0), 1088);
        QCOMPARE(AppSetting::getUserIntConfig("sharePort", 0), 80);
        QCOMPARE(AppSetting::getUserStringConfig("shareUser", {}), QStringLiteral("al"));
        QCOMPARE(AppSetting::getUserEncStringConfig("sharePass", {}), QStringLiteral("secret"));
        QVERIFY(AppSetting::getUserStringConfig("sharePass", {}) != QStringLiteral("secret"));
        QCOMPARE(AppSetting::getUserStringConfig("tun_dns_proxy_server", {}), QStringLiteral("1.1.1.1"));
        QCOMPARE(AppSetting::getUserStringConfig("tun_dns_local_server", QStringLiteral("x")), QString());
        QCOMPARE(AppSetting::getUserStringConfig("shareHost", {}), QStringLiteral("10.0.0.5"));
        QCOMPARE(AppSetting::getUserStringConfig("usedDomain", {}), QStringLiteral("vantrel.org"));

        // An empty DNS field shows the default again on the next visit.
        const AcceleratorSettingsValues again = testing::await(state.load());
        QCOMPARE(again.dnsLocalServer, QStringLiteral("223.5.5.5"));
    }

    void loadOnPublicAddressTurnsSharingOff()
    {
        AppSetting::setUserBoolConfig("enableSharing", true);
        AppSetting::setUserBoolConfig("requireAuth", true);
        FakeWorld world;
        world.publicAddress = true;
        world.usable = QStringLiteral("127.0.0.1"); // not in the list: the first entry is chosen
        AcceleratorSettingsState state(world.hooks());
        AcceleratorSettingsValues v = testing::await(state.load());
        QVERIFY(!v.enableSharing);
        QVERIFY(!v.requireAuth);
        QCOMPARE(AppSetting::getUserBoolConfig("enableSharing", true), false);
        QCOMPARE(v.shareHost.value_or(QString()), QStringLiteral("192.168.1.20"));
        testing::await(state.save(v));
        QCOMPARE(AppSetting::getUserBoolConfig("enableSharing", true), false);

        world.publicAddress = false;
        AppSetting::setUserBoolConfig("enableSharing", true);
        QVERIFY(testing::await(state.load()).enableSharing);
    }

    void loadDefaultsAndHostChoice()
    {
        AppSetting::setUserStringConfig("authApiBaseUrlMain", "https://gone.example");
        AppSetting::setUserIntConfig("tun_proxy_two_process", 2);
        FakeWorld world;
        world.lan.clear();
        world.domain = QStringLiteral("unknown.net");
        AcceleratorSettingsState state(world.hooks());
        const AcceleratorSettingsValues v = testing::await(state.load());
        QCOMPARE(v.httpPort, QStringLiteral("2022"));
        QCOMPARE(v.socksPort, QStringLiteral("1088"));
        QCOMPARE(v.sharePort, QStringLiteral("8088"));
        QVERIFY(v.usePac);
        QVERIFY(!v.dnsRemoteFirst);
        QVERIFY(!v.tunTwoProcess); // only the stored 1 is on
        QCOMPARE(v.lanAddresses, QStringList{QStringLiteral("127.0.0.1")});
        QCOMPARE(v.authApiHost.value_or(QString()), QStringLiteral("https://api.vantrel.net"));
        QCOMPARE(v.serverHost.value_or(QString()), QStringLiteral("vantrel.net"));
        testing::await(state.save(v));
        QCOMPARE(AppSetting::getUserStringConfig("authApiBaseUrlMain", {}), QStringLiteral("https://api.vantrel.net"));

        world.servers.clear();
        QVERIFY(!testing::await(state.load()).serverHost);
    }

    void resetKeepsHosts()
    {
        AppSetting::setUserIntConfig("httpPort", 3000);
        AppSetting::setUserBoolConfig("enableSharing", true);
        AppSetting::setUserStringConfig("shareHost", "192.168.1.20");
        AppSetting::setUserStringConfig("authApiBaseUrlMain", "https://api2.vantrel.net");
        AppSetting::setUserStringConfig("usedDomain", "vantrel.net");
        AppSetting::setUserBoolConfig("skipBestServerCheck", true);
        AppSetting::setUserStringConfig("tun_dns_proxy_type", "tls");
        QVERIFY(AcceleratorSettingsState::resetToDefaults());
        QCOMPARE(AppSetting::getUserIntConfig("httpPort", 0), 2022);
        QCOMPARE(AppSetting::getUserBoolConfig("enableSharing", true), false);
        QCOMPARE(AppSetting::getUserStringConfig("tun_dns_proxy_type", {}), QStringLiteral("udp"));
        QCOMPARE(AppSetting::getUserStringConfig("tun_dns_proxy_server", {}), QStringLiteral("8.8.8.8"));
        QCOMPARE(AppSetting::getUserStringConfig("shareHost", {}), QStringLiteral("192.168.1.20"));
        QCOMPARE(AppSetting::getUserStringConfig("authApiBaseUrlMain", {}), QStringLiteral("https://api2.vantrel.net"));
        QCOMPARE(AppSetting::getUserStringConfig("usedDomain", {}), QStringLiteral("vantrel.net"));
        QCOMPARE(AppSetting::getUserBoolConfig("skipBestServerCheck", false), true);
    }

    void tunCacheFile()
    {
        QTemporaryDir dir;
        FakeWorld world;
        world.dataDir = dir.path();
        AcceleratorSettingsState state(world.hooks());
        using Kind = AcceleratorSettingsState::CacheResult::Kind;
        auto r = state.deleteTunCache();
        QCOMPARE(r.kind, Kind::Missing);
        QCOMPARE(r.message, QStringLiteral("Cache file does not exist"));
        const QString path = dir.filePath(QStringLiteral("tun-cache.dat"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("cache");
        f.close();
        r = state.deleteTunCache();
        QCOMPARE(r.kind, Kind::Deleted);
        QCOMPARE(r.message, QStringLiteral("Cache file deleted successfully"));
        QVERIFY(!QFile::exists(path));
    }

    void chooseHosts()
    {
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        const std::optional<QString> current = QStringLiteral("vantrel.org");
        QVERIFY(!AcceleratorSettingsState::isNewChoice(current, QStringLiteral("vantrel.org")));
        QVERIFY(!AcceleratorSettingsState::isNewChoice(current, QString()));
        QVERIFY(AcceleratorSettingsState::isNewChoice(std::nullopt, QStringLiteral("vantrel.org")));

        testing::await(state.applyServerHost(QStringLiteral("vantrel.net")));
        QCOMPARE(AppSetting::getUserStringConfig("usedDomain", {}), QStringLiteral("vantrel.net"));
        QVERIFY(AppSetting::getUserBoolConfig("skipBestServerCheck", false));
        QCOMPARE(world.reconnects, 1);
        QVERIFY(!AppSetting::isConfigExist("skipBestAuthCheck"));

        world.reinitThrows = true;
        testing::await(state.applyAuthApiHost(QStringLiteral("https://api2.vantrel.net")));
        QCOMPARE(AppSetting::getUserStringConfig("authApiBaseUrlMain", {}), QStringLiteral("https://api2.vantrel.net"));
        QVERIFY(AppSetting::getUserBoolConfig("skipBestAuthCheck", false));
        QCOMPARE(world.reinits, 1);
        QCOMPARE(world.reconnects, 1);
    }

    void serverProbe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        const QByteArray sig("\x89PNG\r\n\x1a\n", 8);
        using K = HostTestOutcome::Kind;
        QTest::newRow("signature only") << 200 << QByteArray("image/png") << sig << int(K::Success);
        QTest::newRow("type with parameters") << 200 << QByteArray("image/png; charset=binary") << sig + "rest"
                                              << int(K::Success);
        QTest::newRow("html 200") << 200 << QByteArray("text/html") << QByteArray("<html></html>")
                                  << int(K::ResponseError);
        QTest::newRow("png bytes as html") << 200 << QByteArray("text/html") << sig << int(K::ResponseError);
        QTest::newRow("html named png") << 200 << QByteArray("image/png") << QByteArray("<html></html>")
                                        << int(K::ResponseError);
        QTest::newRow("seven bytes") << 200 << QByteArray("image/png") << sig.left(7) << int(K::ResponseError);
        QTest::newRow("404") << 404 << QByteArray("image/png") << sig << int(K::ResponseError);
    }

    void serverProbe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpResponse response;
        response.status = status;
        response.contentType = type;
        response.body = body;
        server.route("GET", QStringLiteral("/vantrel.net/images/cancel.png"), response);
        AppSetting::setUserStringConfig(maker_hosts::kServerProbeUrlSetting,
                                        server.url(QStringLiteral("/@domain/images/cancel.png")).toString());
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        const HostTestOutcome out = testing::await(state.testServerHost(QStringLiteral("vantrel.net")));
        QCOMPARE(int(out.kind), kind);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("accept"), QByteArray("image/png"));
        if (out.kind == HostTestOutcome::Kind::Success) {
            QCOMPARE(out.key, QStringLiteral("network_acceleration.accelerator_settings.test_server_success"));
            QCOMPARE(out.params.value(0).second, QStringLiteral("van****.net"));
        } else {
            QCOMPARE(out.key, QStringLiteral("network_acceleration.accelerator_settings.test_server_response_error"));
        }
    }

    void serverProbeFailures()
    {
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        QCOMPARE(testing::await(state.testServerHost(std::nullopt)).key,
                 QStringLiteral("network_acceleration.accelerator_settings.test_server_select_first"));

        FakeHttpServer silent;
        QVERIFY(silent.listen());
        FakeHttpResponse never;
        never.noAnswer = true;
        silent.setFallback([never](const FakeHttpRequest &) { return never; });
        AppSetting::setUserStringConfig(maker_hosts::kServerProbeUrlSetting,
                                        silent.url(QStringLiteral("/@domain/images/cancel.png")).toString());
        HostTestOutcome out = testing::await(state.testServerHost(QStringLiteral("vantrel.net")));
        QCOMPARE(out.kind, HostTestOutcome::Kind::Failure);
        QCOMPARE(out.key, QStringLiteral("network_acceleration.accelerator_settings.test_server_failed"));
        QVERIFY(!out.params.value(0).second.isEmpty());

        // A refused port.
        quint16 port = 0;
        {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            port = gone.port();
        }
        AppSetting::setUserStringConfig(maker_hosts::kServerProbeUrlSetting,
                                        QStringLiteral("http://127.0.0.1:%1/@domain/x.png").arg(port));
        out = testing::await(state.testServerHost(QStringLiteral("vantrel.net")));
        QCOMPARE(out.kind, HostTestOutcome::Kind::Failure);
    }

    void authTest()
    {
        FakeWorld world;
        AcceleratorSettingsState state(world.hooks());
        const QString p = QStringLiteral("network_acceleration.accelerator_settings.");
        QCOMPARE(testing::await(state.testAuthApiHost(std::nullopt)).key, p + "test_auth_select_first");

        const QString host = QStringLiteral("https://api.vantrel.net");
        world.apiAnswer = {{"success", true}, {"message", "ok"}};
        HostTestOutcome out = testing::await(state.testAuthApiHost(host));
        QCOMPARE(out.kind, HostTestOutcome::Kind::Success);
        QCOMPARE(out.params.value(0).second, QStringLiteral("api********.net"));

        world.apiAnswer = {{"success", false}, {"error", "AuthService not initialized"}};
        out = testing::await(state.testAuthApiHost(host));
        QCOMPARE(out.key, p + "test_auth_failed");
        QCOMPARE(out.params.value(0).second, QStringLiteral("AuthService not initialized"));

        world.apiAnswer = {{"success", false}, {"error", "Connection failed"}, {"details", "refused"}};
        out = testing::await(state.testAuthApiHost(host));
        QCOMPARE(out.key, p + "test_auth_failed_details");
        QCOMPARE(out.params.value(1).second, QStringLiteral("refused"));

        world.apiAnswer = {};
        out = testing::await(state.testAuthApiHost(host));
        QCOMPARE(out.params.value(0).second, QStringLiteral("Unknown error"));

        world.apiThrows = true;
        out = testing::await(state.testAuthApiHost(host));
        QCOMPARE(out.key, p + "test_auth_exception");
        QCOMPARE(out.params.value(0).second, QStringLiteral("socket closed"));
    }

    // The page on top of the logic: what Save shows, the one restart, the host drop-down.
    void pageSaveAndHostChoice()
    {
        ServiceLocator::clear();
        TranslationController translations;
        translations.initTranslations();
        ServiceLocator::put(&translations);
        AppSetting::setUserBoolConfig("enableSharing", true);
        FakeWorld world;
        world.publicAddress = true;
        QWidget window;
        window.resize(900, 700);
        auto *page = new AcceleratorSettingsPage(world.hooks(), &window);
        page->resize(900, 700);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 10000);
        QVERIFY(!page->shownValues().enableSharing);

        auto *http = page->findChild<QWidget *>(QStringLiteral("http_port"))->findChild<QLineEdit *>();
        http->setText(QStringLiteral("1023"));
        page->findChild<QPushButton *>(QStringLiteral("save"))->click();
        QTRY_VERIFY(Snackbar::current(&window));
        QCOMPARE(Snackbar::current(&window)->kind(), Snackbar::Kind::Failure);
        QCOMPARE(Snackbar::current(&window)->text(), trKey(kErr + "http_port_range"));
        QCOMPARE(world.reconnects, 0);

        http->setText(QStringLiteral("3000"));
        page->findChild<QPushButton *>(QStringLiteral("save"))->click();
        QTRY_COMPARE(world.reconnects, 1);
        // Shown once the file holds the values.
        QTRY_COMPARE(Snackbar::current(&window)->text(),
                     trKey(QStringLiteral("network_acceleration.accelerator_settings.settings_saved")));
        QCOMPARE(AppSetting::getUserIntConfig("httpPort", 0), 3000);
        QCOMPARE(AppSetting::getUserBoolConfig("enableSharing", true), false);

        auto *hosts = page->findChild<QWidget *>(QStringLiteral("server_host"))->findChild<QComboBox *>();
        QCOMPARE(hosts->currentData().toString(), QStringLiteral("vantrel.org"));
        QMetaObject::invokeMethod(hosts, "activated", Q_ARG(int, hosts->currentIndex())); // the same host
        QCOMPARE(world.reconnects, 1);
        QMetaObject::invokeMethod(hosts, "activated", Q_ARG(int, 0));
        QTRY_COMPARE(world.reconnects, 2);
        QCOMPARE(AppSetting::getUserStringConfig("usedDomain", {}), QStringLiteral("vantrel.net"));
        QCOMPARE(Snackbar::current(&window)->text(),
                 trKey(QStringLiteral("network_acceleration.accelerator_settings.server_host_changed")));
        ServiceLocator::clear();
    }

    // Settings that cannot reach the disk are not reported as saved: a folder stands where
    // the settings file goes (this blocks even a process that may write anywhere).
    void pageShowsAFailedSave()
    {
        ServiceLocator::clear();
        TranslationController translations;
        translations.initTranslations();
        ServiceLocator::put(&translations);
        QTemporaryDir blocked;
        const QString path = blocked.filePath(QStringLiteral("settings.json"));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
        SettingsStore::instance().setFilePath(path);
        FakeWorld world;
        QWidget window;
        window.resize(900, 700);
        auto *page = new AcceleratorSettingsPage(world.hooks(), &window);
        page->resize(900, 700);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 10000);

        page->findChild<QPushButton *>(QStringLiteral("save"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(Snackbar::current(&window), 10000);
        QCOMPARE(Snackbar::current(&window)->text(), trKey(kErr + "save_failed"));
        QCOMPARE(Snackbar::current(&window)->kind(), Snackbar::Kind::Failure);
        // The values are in use all the same, so the running proxy is restarted with them.
        QCOMPARE(world.reconnects, 1);
        QCOMPARE(AppSetting::getUserIntConfig("httpPort", 0), 2022);
        SettingsStore::instance().setFilePath(m_settings->path());
        ServiceLocator::clear();
    }

    // The page wears the kit's look: its sheet, and a Save icon that shows on the filled button.
    void pageTakesTheKitLook()
    {
        FakeWorld world;
        AcceleratorSettingsPage page(world.hooks());
        page.resize(900, 700);
        page.show();
        QCOMPARE(page.styleSheet(), KitStyle::styleSheet(page.palette()));
        auto *save = page.findChild<QPushButton *>(QStringLiteral("save"));
        const QImage icon = save->icon().pixmap(QSize(18, 18), 1.0).toImage();
        const QColor fill = KitStyle::primary(page.palette());
        auto luminance = [](const QColor &c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); };
        double ink = -1;
        for (int y = 0; y < icon.height() && ink < 0; ++y)
            for (int x = 0; x < icon.width() && ink < 0; ++x)
                if (icon.pixelColor(x, y).alpha() == 255)
                    ink = luminance(icon.pixelColor(x, y));
        QVERIFY(ink >= 0);
        QVERIFY2(std::abs(ink - luminance(fill)) > 0.3, qPrintable(QStringLiteral("%1 on %2").arg(ink).arg(luminance(fill))));
    }

    void masking_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("masked");
        QTest::newRow("plain") << "abcdef.gh" << "abc***.gh";
        QTest::newRow("short") << "ab.cd" << "ab.cd";
        QTest::newRow("dot at 3") << "abc.de" << "abc.de";
        QTest::newRow("no dot") << "localhost" << "localhost";
        QTest::newRow("scheme") << "https://api.vantrel.net" << "api********.net";
        QTest::newRow("http scheme and path") << "http://api.vantrel.net/a.b/c" << "api********.net/a.b/c";
        QTest::newRow("path only dot") << "host/x.y" << "host/x.y";
        QTest::newRow("empty") << "" << "";
    }

    void masking()
    {
        QFETCH(QString, host);
        QFETCH(QString, masked);
        QCOMPARE(AcceleratorSettingsState::maskedHost(host), masked);
    }

    void ipLiterals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("v4") << "8.8.8.8" << true;
        QTest::newRow("v4 leading zeros") << "008.08.8.001" << true;
        QTest::newRow("v4 four digits") << "1.2.3.1000" << false;
        QTest::newRow("v4 three parts") << "1.2.3" << false;
        QTest::newRow("::") << "::" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("eight groups") << "2001:0db8:85a3:0000:0000:8a2e:0370:7334" << true;
        QTest::newRow("nine groups") << "1:2:3:4:5:6:7:8:9" << false;
        QTest::newRow("zone") << "fe80::1%en0" << false;
        QTest::newRow("trailing newline") << "8.8.8.8\n" << false;
        QTest::newRow("host") << "dns.google" << false;
    }

    void ipLiterals()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(AcceleratorSettingsState::isValidIPAddress(text), valid);
    }

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

QTEST_MAIN(TestAcceleratorSettings)
#include "tst_accelerator_settings.moc"
