#include "core/appearance/app_translations.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/task_outcome.h"
#include "fakes/test_support.h"
#include "native/channel/host_channel.h"
#include "native/sm4_cipher.h"
#include "native/stand_in_host.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

const QString kKey = QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77");

// Answers every GET of the target with its own name, so a test can tell which route a
// request took.
FakeHttpResponse whoAmI(const FakeHttpRequest &request)
{
    return FakeHttpResponse::text("echo:" + request.target);
}

// Whether a TCP connection to 127.0.0.1:port is accepted (the event loop keeps turning).
bool accepts(quint16 port)
{
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
    socket.connectToHost(QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(5000);
    while (connected.isEmpty() && failed.isEmpty() && !deadline.hasExpired())
        QTest::qWait(5);
    return !connected.isEmpty();
}

} // namespace

class TestStandInHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startRelaysThroughBothPorts();
    void plainJsonConfigurationIsAccepted();
    void networkStatsCoverTheLastSecond();
    void stopClosesBothPorts();
    void takenPortIsPortInUse_data();
    void takenPortIsPortInUse();
    void badStartIsRefused_data();
    void badStartIsRefused();
    void resetStopsTheProxy();
    void refusalCodesHaveTexts();

    void sm4ThroughTheChannel();
    void shareServersKeepState_data();
    void shareServersKeepState();
    void dockIconIsRecorded();
    void legacyAccountFromHostFile();
    void dataFoldersArePrivate();
    void dnsListFromResolvConf();
    void unknownMethodAndUncarriableValues();

private:
    ChannelReply call(const QString &method, const ChannelMap &args = {});
    QVariantMap callMap(const QString &method, const ChannelMap &args = {});
    ChannelMap startArgs(const QString &configPath, const QString &key = kKey) const;
    QString writeFiles(const QString &key = kKey, const QJsonObject &overrides = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInHost> m_host;
    std::unique_ptr<HostChannel> m_channel;
    qint64 m_now = 0;
    quint16 m_socks = 0;
    quint16 m_http = 0;
};

void TestStandInHost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    StandInHost::Options options;
    options.dataDir = m_dir->path();
    options.resolvConfPath = m_dir->filePath(QStringLiteral("resolv.conf"));
    options.clock = [this] { return m_now; };
    m_host = std::make_unique<StandInHost>(options);
    m_channel = std::make_unique<HostChannel>(MethodChannel::kProxyChannelName, m_host.get());
    m_now = 0;
    m_socks = freeLoopbackPort();
    do {
        m_http = freeLoopbackPort();
    } while (m_http == m_socks);
}

void TestStandInHost::cleanup()
{
    m_channel.reset();
    m_host.reset();
    m_dir.reset();
}

ChannelReply TestStandInHost::call(const QString &method, const ChannelMap &args)
{
    return QCoro::waitFor(m_channel->invoke(method, args));
}

QVariantMap TestStandInHost::callMap(const QString &method, const ChannelMap &args)
{
    const ChannelReply reply = call(method, args);
    if (!reply.hasValue() || reply.result().typeId() != QMetaType::QVariantMap)
        qWarning() << method << "did not answer a map";
    return reply.result().toMap();
}

ChannelMap TestStandInHost::startArgs(const QString &configPath, const QString &key) const
{
    return {{QStringLiteral("id"), QStringLiteral("1")},
            {QStringLiteral("domain"), QStringLiteral("localhost")},
            {QStringLiteral("appConfigPath"), configPath},
            {QStringLiteral("usepac"), 0},
            {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("httpPort"), qint64(m_http)},
            {QStringLiteral("socksPort"), qint64(m_socks)},
            {QStringLiteral("enableSharing"), false},
            {QStringLiteral("shareHost"), QString()},
            {QStringLiteral("macID"), key},
            {QStringLiteral("sessionToken"), QStringLiteral("0")},
            {QStringLiteral("proxyMode"), QStringLiteral("tun")},
            {QStringLiteral("tun_proxy_two_process"), 0},
            {QStringLiteral("valid_port"), 18082},
            {QStringLiteral("canBackRunning"), 0}};
}

QString TestStandInHost::writeFiles(const QString &key, const QJsonObject &overrides)
{
    CoreConfigOptions options;
    options.key = key;
    options.socksPort = m_socks;
    options.httpPort = m_http;
    options.startOverrides = overrides;
    return writeCoreConfigFiles(m_dir->path(), options).startPath;
}

void TestStandInHost::startRelaysThroughBothPorts()
{
    FakeHttpServer target;
    QVERIFY(target.listen());
    target.route("GET", QStringLiteral("/ip"), whoAmI);
    m_host->mapHost(QStringLiteral("ip-echo.test"), QHostAddress::LocalHost);

    QCOMPARE(callMap(QStringLiteral("startProxy"), startArgs(writeFiles())),
             (QVariantMap{{QStringLiteral("success"), true}}));
    QVERIFY(m_host->isProxyRunning());
    QCOMPARE(m_host->socksPort(), m_socks);
    QCOMPARE(m_host->httpPort(), m_http);

    QNetworkAccessManager manager;
    const QUrl url(QStringLiteral("http://ip-echo.test:%1/ip").arg(target.port()));
    // SOCKS5 with the host name passed unresolved, then the HTTP proxy (absolute form).
    for (const QNetworkProxy &proxy : {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_socks),
                                       QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_http)}) {
        manager.setProxy(proxy);
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY2(reply->readAll().startsWith("echo:"), qPrintable(QString::number(proxy.type())));
    }
    QCOMPARE(target.requestsTo(QStringLiteral("/ip")).size(), 2);

    const QVariantMap stats = callMap(QStringLiteral("getProxyStats"));
    QCOMPARE(stats.value(QStringLiteral("success")), QVariant(true));
    QVERIFY(stats.value(QStringLiteral("downloadBytes")).toLongLong() > 0);
}

void TestStandInHost::plainJsonConfigurationIsAccepted()
{
    // The engine writes plain JSON when the encryption was refused.
    QCOMPARE(callMap(QStringLiteral("startProxy"), startArgs(writeFiles(QString()), kKey))
                 .value(QStringLiteral("success")),
             QVariant(true));
}

void TestStandInHost::networkStatsCoverTheLastSecond()
{
    QCOMPARE(callMap(QStringLiteral("getNetworkStats")), (QVariantMap{{QStringLiteral("success"), false}}));
    FakeHttpServer target;
    QVERIFY(target.listen());
    const QByteArray body(50000, 'b');
    target.route("GET", QStringLiteral("/blob"), FakeHttpResponse::text(body));
    QVERIFY(callMap(QStringLiteral("startProxy"), startArgs(writeFiles())).value(QStringLiteral("success")).toBool());

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_socks));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(target.url(QStringLiteral("/blob")))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->readAll().size(), body.size());

    m_now = 400;
    QVariantMap stats = callMap(QStringLiteral("getNetworkStats"));
    QCOMPARE(stats.value(QStringLiteral("success")), QVariant(true));
    QVERIFY(stats.value(QStringLiteral("uploadSpeed")).toLongLong() > 0);
    QVERIFY(stats.value(QStringLiteral("downloadSpeed")).toLongLong() > body.size());
    // More than a second later, with nothing relayed since, both figures are zero again.
    m_now = 1500;
    stats = callMap(QStringLiteral("getNetworkStats"));
    QCOMPARE(stats.value(QStringLiteral("uploadSpeed")).toLongLong(), 0);
    QCOMPARE(stats.value(QStringLiteral("downloadSpeed")).toLongLong(), 0);
}

void TestStandInHost::stopClosesBothPorts()
{
    QVERIFY(callMap(QStringLiteral("startProxy"), startArgs(writeFiles())).value(QStringLiteral("success")).toBool());
    QVERIFY(accepts(m_socks));
    QVERIFY(accepts(m_http));
    QSignalSpy stopped(m_host.get(), &StandInHost::proxyStopped);
    const ChannelReply reply = call(QStringLiteral("stopProxy"),
                                    {{QStringLiteral("httpPort"), qint64(m_http)},
                                     {QStringLiteral("socksPort"), qint64(m_socks)},
                                     {QStringLiteral("proxyMode"), QStringLiteral("tun")}});
    QCOMPARE(reply.result(), QVariant(true));
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!accepts(m_socks));
    QVERIFY(!accepts(m_http));
    QCOMPARE(callMap(QStringLiteral("getProxyStats")), (QVariantMap{{QStringLiteral("success"), false}}));
    // A second stop is still a stop.
    QCOMPARE(call(QStringLiteral("stopProxy")).result(), QVariant(true));
}

void TestStandInHost::takenPortIsPortInUse_data()
{
    QTest::addColumn<bool>("takeSocks");
    QTest::newRow("SOCKS port taken") << true;
    QTest::newRow("HTTP port taken") << false;
}

void TestStandInHost::takenPortIsPortInUse()
{
    QFETCH(bool, takeSocks);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, takeSocks ? m_socks : m_http));
    const QVariantMap reply = callMap(QStringLiteral("startProxy"), startArgs(writeFiles()));
    QCOMPARE(reply, (QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("port_in_use")}}));
    QVERIFY(!m_host->isProxyRunning());
    // The port that could be bound is not left open.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, takeSocks ? m_http : m_socks));
}

void TestStandInHost::badStartIsRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("no such file") << "missing" << "config_not_found";
    QTest::newRow("not JSON nor SM4") << "garbage" << "config_invalid";
    QTest::newRow("encrypted under another key") << "other key" << "config_invalid";
    QTest::newRow("JSON list") << "list" << "config_invalid";
    QTest::newRow("no listenPort") << "no listenPort" << "config_invalid";
    QTest::newRow("listenPort names another port") << "port mismatch" << "config_invalid";
    QTest::newRow("canBackRunning not a bool") << "canBackRunning int" << "config_invalid";
    QTest::newRow("proxy configuration missing") << "no proxy file" << "proxy_config_invalid";
    QTest::newRow("TUN configuration damaged") << "bad tun file" << "tun_config_invalid";
    QTest::newRow("socksPort missing") << "no socksPort" << "invalid_arguments";
    QTest::newRow("port as text") << "port text" << "invalid_arguments";
    QTest::newRow("same port twice") << "same ports" << "invalid_arguments";
    QTest::newRow("empty config path") << "empty path" << "invalid_arguments";
    QTest::newRow("listen on every address") << "any address" << "listen_host_not_loopback";
    QTest::newRow("proxy configuration names another HTTP port") << "proxy http port" << "proxy_config_invalid";
    QTest::newRow("proxy configuration listens elsewhere") << "proxy listen host" << "proxy_config_invalid";
}

void TestStandInHost::badStartIsRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    QString path = writeFiles();
    ChannelMap args = startArgs(path);
    const QString proxyPath = m_dir->filePath(QStringLiteral("proxy_config_%1.json").arg(m_socks));
    if (damage == QLatin1String("missing"))
        args.insert(QStringLiteral("appConfigPath"), m_dir->filePath(QStringLiteral("absent.json")));
    else if (damage == QLatin1String("garbage"))
        QVERIFY(writeTextFile(path, "not a configuration"));
    else if (damage == QLatin1String("other key"))
        writeFiles(QStringLiteral("someone-else"));
    else if (damage == QLatin1String("list"))
        QVERIFY(writeTextFile(path, sm4::encryptToHex(QStringLiteral("[1,2]"), kKey).toLatin1()));
    else if (damage == QLatin1String("no listenPort"))
        writeFiles(kKey, {{QStringLiteral("listenPort"), QJsonValue::Null}});
    else if (damage == QLatin1String("port mismatch"))
        writeFiles(kKey, {{QStringLiteral("listenPort"), 1}});
    else if (damage == QLatin1String("canBackRunning int"))
        writeFiles(kKey, {{QStringLiteral("canBackRunning"), 0}});
    else if (damage == QLatin1String("no proxy file"))
        QVERIFY(QFile::remove(proxyPath));
    else if (damage == QLatin1String("bad tun file"))
        QVERIFY(writeTextFile(m_dir->filePath(QStringLiteral("tunconfig.json")), "00ff"));
    else if (damage == QLatin1String("no socksPort"))
        args.remove(QStringLiteral("socksPort"));
    else if (damage == QLatin1String("port text"))
        args.insert(QStringLiteral("httpPort"), QString::number(m_http));
    else if (damage == QLatin1String("same ports"))
        args.insert(QStringLiteral("httpPort"), qint64(m_socks));
    else if (damage == QLatin1String("empty path"))
        args.insert(QStringLiteral("appConfigPath"), QString());
    else if (damage == QLatin1String("any address"))
        args.insert(QStringLiteral("listenHost"), QStringLiteral("0.0.0.0"));
    else if (damage == QLatin1String("proxy http port") || damage == QLatin1String("proxy listen host")) {
        CoreConfigOptions options;
        options.key = kKey;
        options.socksPort = m_socks;
        options.httpPort = m_http;
        options.proxyOverrides = damage == QLatin1String("proxy http port")
                                     ? QJsonObject{{QStringLiteral("httpPort"), int(m_http) == 1 ? 2 : 1}}
                                     : QJsonObject{{QStringLiteral("listenHost"), QStringLiteral("0.0.0.0")}};
        path = writeCoreConfigFiles(m_dir->path(), options).startPath;
    }

    const QVariantMap reply = callMap(QStringLiteral("startProxy"), args);
    QCOMPARE(reply, (QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}));
    QVERIFY(!m_host->isProxyRunning());
    QVERIFY(!accepts(m_socks));
}

void TestStandInHost::resetStopsTheProxy()
{
    QVERIFY(callMap(QStringLiteral("startProxy"), startArgs(writeFiles())).value(QStringLiteral("success")).toBool());
    QCOMPARE(call(QStringLiteral("checkResetProxyConfig")).result(), QVariant(true));
    QVERIFY(!m_host->isProxyRunning());
    QVERIFY(!accepts(m_socks));
}

// The control panel shows the text of "controlpanelpage_fix." + the code of a refused start.
void TestStandInHost::refusalCodesHaveTexts()
{
    testing::ScopedSettings settings;
    TranslationController controller;
    controller.initTranslations();
    QVERIFY(controller.changeLocale(QStringLiteral("zh_CN")));
    ServiceLocator::put(&controller);
    const auto maps = AppTranslations::keys();
    ServiceLocator::remove<TranslationController>();
    for (const QString &language : {QStringLiteral("en_US"), QStringLiteral("zh_CN")}) {
        for (const QString &code : StandInHost::refusalCodes()) {
            const QString key = QStringLiteral("controlpanelpage_fix.") + code;
            QVERIFY2(!maps.value(language).value(key).trimmed().isEmpty(), qPrintable(language + QLatin1Char(' ') + key));
        }
    }
}

void TestStandInHost::sm4ThroughTheChannel()
{
    const QVariantMap reply = callMap(QStringLiteral("sm4Encrypt"),
                                      {{QStringLiteral("plainText"), QStringLiteral(R"({"a":"中"})")},
                                       {QStringLiteral("password"), kKey}});
    QCOMPARE(reply.value(QStringLiteral("success")), QVariant(true));
    QCOMPARE(sm4::decryptFromHex(reply.value(QStringLiteral("cipherHex")).toString(), kKey),
             QStringLiteral(R"({"a":"中"})"));
    QCOMPARE(callMap(QStringLiteral("sm4Encrypt"), {{QStringLiteral("plainText"), QStringLiteral("x")}}),
             (QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("invalid_arguments")}}));
}

void TestStandInHost::shareServersKeepState_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("DLNA") << "DLNA";
    QTest::newRow("WebDAV") << "Webdav";
}

void TestStandInHost::shareServersKeepState()
{
    QFETCH(QString, kind);
    const QString start = QStringLiteral("start%1Server").arg(kind);
    const QString status = QStringLiteral("get%1ServerStatus").arg(kind);
    const QString folder = m_dir->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    ChannelMap args{{QStringLiteral("deviceName"), QStringLiteral("Desk - Quillon")},
                    {QStringLiteral("sharePath"), folder},
                    {QStringLiteral("serverPort"), QString::number(freeLoopbackPort())},
                    {QStringLiteral("deviceId"), kKey},
                    {QStringLiteral("languageIsCN"), false}};

    QCOMPARE(callMap(status).value(QStringLiteral("success")), QVariant(false));
    ChannelMap noFolder = args;
    noFolder.insert(QStringLiteral("sharePath"), m_dir->filePath(QStringLiteral("absent")));
    ChannelMap badPort = args;
    badPort.insert(QStringLiteral("serverPort"), QStringLiteral("82x0"));
    ChannelMap zeroPort = args;
    zeroPort.insert(QStringLiteral("serverPort"), QStringLiteral("0"));
    for (const ChannelMap &bad : {noFolder, badPort, zeroPort})
        QCOMPARE(call(start, bad).result(), QVariant(false));
    QCOMPARE(callMap(status).value(QStringLiteral("success")), QVariant(false));

    QCOMPARE(call(start, args).result(), QVariant(true));
    const QVariantMap running = callMap(status);
    QCOMPARE(running.value(QStringLiteral("success")), QVariant(true));
    QCOMPARE(running.value(QStringLiteral("sharePath")).toString(), folder);
    const QString host = running.value(QStringLiteral("shareHost")).toString();
    QVERIFY2(!QHostAddress(host).isNull() && !host.contains(QLatin1Char(':')), qPrintable(host));

    QCOMPARE(call(QStringLiteral("stop%1Server").arg(kind)).result(), QVariant(true));
    QCOMPARE(callMap(status).value(QStringLiteral("success")), QVariant(false));
}

void TestStandInHost::dockIconIsRecorded()
{
    QVERIFY(!m_host->isDockIconHidden());
    QVERIFY(call(QStringLiteral("hideDockIcon")).hasValue());
    QVERIFY(m_host->isDockIconHidden());
    call(QStringLiteral("showDockIcon"));
    QVERIFY(!m_host->isDockIconHidden());
}

void TestStandInHost::legacyAccountFromHostFile()
{
    QCOMPARE(callMap(QStringLiteral("getOldUserStatus")), (QVariantMap{{QStringLiteral("success"), false}}));
    QCOMPARE(callMap(QStringLiteral("updateOldUser")), (QVariantMap{{QStringLiteral("success"), false}}));
    const QString file = m_dir->filePath(StandInHost::kLegacyAccountFile);
    QVERIFY(writeTextFile(file, R"({"email":"old@example.com","toke":"tok-123"})"));
    QCOMPARE(callMap(QStringLiteral("getOldUserStatus")),
             (QVariantMap{{QStringLiteral("success"), true},
                          {QStringLiteral("email"), QStringLiteral("old@example.com")},
                          {QStringLiteral("toke"), QStringLiteral("tok-123")}}));
    QCOMPARE(callMap(QStringLiteral("updateOldUser")), (QVariantMap{{QStringLiteral("success"), true}}));
    // Once migrated the account is not offered again, and the token has left the host's file.
    QCOMPARE(callMap(QStringLiteral("getOldUserStatus")), (QVariantMap{{QStringLiteral("success"), false}}));
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(!stored.readAll().contains("tok-123"));
    QCOMPARE(stored.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // A damaged file is no account.
    QVERIFY(writeTextFile(file, "{not json"));
    QCOMPARE(callMap(QStringLiteral("getOldUserStatus")), (QVariantMap{{QStringLiteral("success"), false}}));
}

void TestStandInHost::dnsListFromResolvConf()
{
    QCOMPARE(callMap(QStringLiteral("getDNSList")),
             (QVariantMap{{QStringLiteral("success"), false},
                          {QStringLiteral("error"), QStringLiteral("dns_unavailable")},
                          {QStringLiteral("dnsEntries"), QString()}}));
    QVERIFY(writeTextFile(m_dir->filePath(QStringLiteral("resolv.conf")),
                          "# written by a test\nsearch lan\nnameserver 127.0.0.53\n"
                          "  nameserver   ::1  # local\nnameserver not-an-address\n;nameserver 127.0.0.9\n"
                          "nameserver 127.0.0.53\noptions edns0\n"));
    QCOMPARE(callMap(QStringLiteral("getDNSList")),
             (QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("dnsEntries"), QStringLiteral("127.0.0.53\n::1")}}));
}

void TestStandInHost::unknownMethodAndUncarriableValues()
{
    const auto unknown = waitOutcome(m_channel->invoke(QStringLiteral("formatDisk")));
    QVERIFY(unknown.failed());
    QVERIFY(unknown.failure->contains(QStringLiteral("formatDisk")));
    const auto uncarriable = waitOutcome(m_channel->invoke(
        QStringLiteral("sm4Encrypt"), {{QStringLiteral("plainText"), QDateTime::currentDateTime()}}));
    QVERIFY(uncarriable.failed());
    QVERIFY(uncarriable.failure->contains(QStringLiteral("plainText")));
}

// The application-support folder and the host's folder in it hold the sharing servers'
// configurations and the legacy account: only their owner may enter them, also when an
// earlier version made them open to all.
void TestStandInHost::dataFoldersArePrivate()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!support.isEmpty());
    QDir(support).removeRecursively();
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto perms = [](const QString &folder) {
        return QFileInfo(folder).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    StandInHost host{StandInHost::Options{}};
    const QString folder = host.dataDir();
    QCOMPARE(folder, support + QStringLiteral("/native_host"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(perms(support), owner);
    QCOMPARE(perms(folder), owner);

    const QFileDevice::Permissions open = owner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(support, open) && QFile::setPermissions(folder, open));
    QCOMPARE(StandInHost{StandInHost::Options{}}.dataDir(), folder);
    QCOMPARE(perms(support), owner);
    QCOMPARE(perms(folder), owner);
}

QTEST_GUILESS_MAIN(TestStandInHost)
#include "tst_stand_in_host.moc"
