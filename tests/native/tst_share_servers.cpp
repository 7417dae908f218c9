// The stand-in host's sharing servers, met by real clients over loopback: a UPnP control
// point's requests to the DLNA server (device description, ContentDirectory Browse) and
// Debian's WebDAV test suite, litmus, against the WebDAV server.

#include "fakes/core_config_files.h"
#include "native/host_channel.h"
#include "native/stand_in_host.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QXmlStreamReader>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

const QString kDeviceId = QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77");

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A one-second tone, as a media file of the shared folder.
bool makeTone(const QString &path)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                      QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                      QStringLiteral("1"), path, QStringLiteral("synth"), QStringLiteral("1"),
                                      QStringLiteral("sine"), QStringLiteral("440")});
    return sox.waitForFinished(30000) && sox.exitCode() == 0 && QFileInfo(path).size() > 0;
}

} // namespace

class TestShareServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dlnaServesTheSharedFolder();
    void webdavPassesLitmus();
    void webdavTakesChunkedUploads();
    void uploadedPageDoesNotRunInChromium();
    void deviceNameGoesOutAsText_data();
    void deviceNameGoesOutAsText();
    void serverThatEndsShowsStopped_data();
    void serverThatEndsShowsStopped();
    void startIsRefused_data();
    void startIsRefused();
    void endingTheHostEndsItsServers();

private:
    ChannelReply call(const QString &method, const ChannelMap &args = {});
    ChannelMap startArgs(quint16 port, const QString &name = QStringLiteral("Desk - Quillon")) const;
    QByteArray post(quint16 port, const QString &path, const QByteArray &soapAction, const QByteArray &body);
    QByteArray get(quint16 port, const QString &path);
    void makeHost(StandInHost::Options options = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInHost> m_host;
    std::unique_ptr<HostChannel> m_channel;
    QNetworkAccessManager m_network;
    QString m_shared;
};

void TestShareServers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_shared = m_dir->filePath(QStringLiteral("shared media"));
    QVERIFY(QDir().mkpath(m_shared));
    m_network.setProxy(QNetworkProxy::NoProxy);
    makeHost();
}

void TestShareServers::makeHost(StandInHost::Options options)
{
    m_channel.reset();
    m_host.reset();
    options.dataDir = m_dir->filePath(QStringLiteral("host"));
    m_host = std::make_unique<StandInHost>(options);
    m_channel = std::make_unique<HostChannel>(MethodChannel::kProxyChannelName, m_host.get());
}

void TestShareServers::cleanup()
{
    m_channel.reset();
    m_host.reset();
    m_dir.reset();
}

ChannelReply TestShareServers::call(const QString &method, const ChannelMap &args)
{
    return QCoro::waitFor(m_channel->invoke(method, args));
}

ChannelMap TestShareServers::startArgs(quint16 port, const QString &name) const
{
    return {{QStringLiteral("deviceName"), name},
            {QStringLiteral("sharePath"), m_shared},
            {QStringLiteral("serverPort"), QString::number(port)},
            {QStringLiteral("deviceId"), kDeviceId},
            {QStringLiteral("languageIsCN"), false}};
}

QByteArray TestShareServers::get(quint16 port, const QString &path)
{
    QUrl url(QStringLiteral("http://127.0.0.1") + path);
    url.setPort(port);
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    return reply->readAll();
}

QByteArray TestShareServers::post(quint16 port, const QString &path, const QByteArray &soapAction,
                                  const QByteArray &body)
{
    QUrl url(QStringLiteral("http://127.0.0.1") + path);
    url.setPort(port);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
    request.setRawHeader("SOAPAction", soapAction);
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    return reply->readAll();
}

void TestShareServers::dlnaServesTheSharedFolder()
{
    QVERIFY(makeTone(m_shared + QStringLiteral("/evening tone.wav")));
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startDLNAServer"), startArgs(port)).result(), QVariant(true));
    const QVariantMap status = call(QStringLiteral("getDLNAServerStatus")).result().toMap();
    QCOMPARE(status.value(QStringLiteral("success")), QVariant(true));
    QCOMPARE(status.value(QStringLiteral("sharePath")).toString(), QDir::cleanPath(m_shared));

    // The device description names the device and carries the UUID made from its identifier.
    const QByteArray description = get(port, QStringLiteral("/rootDesc.xml"));
    QVERIFY2(description.contains("<friendlyName>Desk - Quillon</friendlyName>"), description.constData());
    QVERIFY(description.contains("<UDN>uuid:" + StandInHost::dlnaDeviceUuid(kDeviceId).toUtf8() + "</UDN>"));
    QCOMPARE(StandInHost::dlnaDeviceUuid(kDeviceId), StandInHost::dlnaDeviceUuid(kDeviceId));
    QVERIFY(StandInHost::dlnaDeviceUuid(kDeviceId) != StandInHost::dlnaDeviceUuid(QStringLiteral("other")));

    // The folder view ("64") lists the media file once the server has scanned the folder,
    // which it does after it starts listening.
    const QByteArray browse =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
        R"(<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>64</ObjectID>)"
        R"(<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>)"
        R"(<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>)";
    QByteArray listing;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (listing = post(port, QStringLiteral("/ctl/ContentDir"),
                        "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", browse))
            .contains("dc:title&gt;evening tone&lt;/dc:title"),
        listing.constData(), 30000);
    QVERIFY(listing.contains("<NumberReturned>1</NumberReturned>"));
    QVERIFY(listing.contains("audio/x-wav"));

    const qint64 pid = m_host->dlnaProcessId();
    QVERIFY(processExists(pid));
    QCOMPARE(call(QStringLiteral("stopDLNAServer")).result(), QVariant(true));
    // The stop has waited for the server: its port is closed and its process is gone.
    QVERIFY(!processExists(pid));
    QVERIFY(!QCoro::waitFor(ShareServerProcess::accepts(port, std::chrono::seconds(2))));
    QCOMPARE(call(QStringLiteral("getDLNAServerStatus")).result().toMap().value(QStringLiteral("success")),
             QVariant(false));
}

void TestShareServers::webdavPassesLitmus()
{
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(port)).result(), QVariant(true));
    QCOMPARE(call(QStringLiteral("getWebdavServerStatus")).result().toMap().value(QStringLiteral("success")),
             QVariant(true));

    QProcess litmus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESTS"), QStringLiteral("basic copymove props"));
    litmus.setProcessEnvironment(env);
    litmus.setWorkingDirectory(m_dir->path());
    litmus.setProcessChannelMode(QProcess::MergedChannels);
    litmus.start(QStringLiteral("litmus"), {QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    QVERIFY(litmus.waitForFinished(120000));
    const QString output = QString::fromUtf8(litmus.readAll());

    // Each suite ran whole; the one failure litmus may report is its propfind_invalid2,
    // which asks a server to refuse an empty prefixed namespace (xmlns:bar="") that the
    // server's XML parser (libxml2) accepts; litmus's own FAQ lists it as such.
    const QRegularExpression summary(QStringLiteral(R"(summary for `(\w+)': of (\d+) tests run: (\d+) passed, (\d+) failed)"));
    const bool knownFailure = output.contains(QLatin1String("propfind_invalid2..... FAIL"));
    QStringList suites;
    for (auto it = summary.globalMatch(output); it.hasNext();) {
        const auto match = it.next();
        const QString suite = match.captured(1);
        suites << suite;
        const int allowed = suite == QLatin1String("props") && knownFailure ? 1 : 0;
        QVERIFY2(match.captured(4).toInt() == allowed, qPrintable(output));
    }
    QCOMPARE(suites, (QStringList{QStringLiteral("basic"), QStringLiteral("copymove"), QStringLiteral("props")}));
    QVERIFY2(!output.contains(QLatin1String("SKIPPED")), qPrintable(output));

    const qint64 pid = m_host->webdavProcessId();
    QCOMPARE(call(QStringLiteral("stopWebdavServer")).result(), QVariant(true));
    QVERIFY(!processExists(pid));
    QVERIFY(!QCoro::waitFor(ShareServerProcess::accepts(port, std::chrono::seconds(2))));
}

// Clients that do not know a body's length up front (a Finder copy, a pipe) send it in
// chunks; it reaches the share whole, and HEAD tells its length.
void TestShareServers::webdavTakesChunkedUploads()
{
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(port)).result(), QVariant(true));
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 5);
    const QString source = m_dir->filePath(QStringLiteral("source.bin"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    QProcess curl;
    curl.setStandardInputFile(source);
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-T"),
                                        QStringLiteral("-"), QStringLiteral("-H"),
                                        QStringLiteral("Transfer-Encoding: chunked"),
                                        QStringLiteral("http://127.0.0.1:%1/piped%20copy.bin").arg(port)});
    QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 60000);
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("201"));
    QFile stored(m_shared + QStringLiteral("/piped copy.bin"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == bytes);

    QUrl url(QStringLiteral("http://127.0.0.1/piped%20copy.bin"));
    url.setPort(port);
    std::unique_ptr<QNetworkReply> head(m_network.head(QNetworkRequest(url)));
    QTRY_VERIFY(head->isFinished());
    QCOMPARE(head->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(bytes.size()));
}

// A page put into the share over WebDAV and opened from the WebDAV address in Chromium
// (tests/web, driven by playwright-core) runs no script: it would delete a shared file.
void TestShareServers::uploadedPageDoesNotRunInChromium()
{
    const QString web = QDir::cleanPath(QStringLiteral(QUILLON_TEST_DATA "/../../web"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(web + QStringLiteral("/node_modules/playwright-core/package.json")))
        QSKIP("needs node, /usr/bin/chromium and tests/web/node_modules (scripts/setup installs them)");
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(port)).result(), QVariant(true));

    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.setWorkingDirectory(web);
    browser.start(node, {web + QStringLiteral("/webdav_uploaded_page.test.mjs"), QStringLiteral("http://127.0.0.1:%1").arg(port)});
    QVERIFY(browser.waitForStarted(30000));
    // The host answers on this thread's event loop while the browser runs.
    QTRY_VERIFY_WITH_TIMEOUT(browser.state() == QProcess::NotRunning, 240000);
    const QByteArray output = browser.readAll();
    qInfo().noquote() << output;
    QVERIFY2(browser.exitStatus() == QProcess::NormalExit && browser.exitCode() == 0, output.constData());
    QFile victim(m_shared + QStringLiteral("/victim.txt"));
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(m_shared + QStringLiteral("/ran.txt")));
}

void TestShareServers::deviceNameGoesOutAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("describedAs"); // in the DLNA description, as XML text
    QTest::addColumn<QByteArray>("serverHeader");
    QTest::newRow("markup") << QStringLiteral("Tv</friendlyName><manufacturer>X</manufacturer> - Quillon")
                            // cut to what the server keeps, before the entity that would not fit
                            << QStringLiteral("Tv&lt;/friendlyName&gt;&lt;manufacturer&gt;X&lt;/manufacturer")
                            << QByteArray("Tv/friendlyNamemanufacturerX/manufacturer - Quillon");
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry - Quillon") << QStringLiteral("Tom &amp; Jerry - Quillon")
                               << QByteArray("Tom Jerry - Quillon");
    // The DLNA server keeps 63 bytes of the name: cut before an entity, never inside one.
    QTest::newRow("long") << QString(59, QLatin1Char('a')) + QStringLiteral("&b")
                          << QString(59, QLatin1Char('a')) << QByteArray(59, 'a') + "b";
}

// A device name reaches the DLNA description as text, never as elements, and the WebDAV
// Server header without markup or line breaks.
void TestShareServers::deviceNameGoesOutAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, describedAs);
    QFETCH(QByteArray, serverHeader);
    const quint16 dlnaPort = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startDLNAServer"), startArgs(dlnaPort, name)).result(), QVariant(true));
    const QByteArray description = get(dlnaPort, QStringLiteral("/rootDesc.xml"));
    QVERIFY2(description.contains("<friendlyName>" + describedAs.toUtf8() + "</friendlyName>"), description.constData());
    QVERIFY2(!description.contains("<manufacturer>X</manufacturer>"), description.constData());
    QXmlStreamReader xml(description);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    const quint16 webdavPort = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(webdavPort, name)).result(), QVariant(true));
    QUrl url(QStringLiteral("http://127.0.0.1/"));
    url.setPort(webdavPort);
    std::unique_ptr<QNetworkReply> reply(m_network.head(QNetworkRequest(url)));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->rawHeader("Server"), serverHeader);
}

void TestShareServers::serverThatEndsShowsStopped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("DLNA") << "DLNA";
    QTest::newRow("WebDAV") << "Webdav";
}

void TestShareServers::serverThatEndsShowsStopped()
{
    QFETCH(QString, kind);
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("start%1Server").arg(kind), startArgs(port)).result(), QVariant(true));
    const qint64 pid = kind == QLatin1String("DLNA") ? m_host->dlnaProcessId() : m_host->webdavProcessId();
    QVERIFY(pid > 0);
    // Its own group: the process leads it.
    QCOMPARE(qint64(::getpgid(pid_t(pid))), pid);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_COMPARE(call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap().value(QStringLiteral("success")),
                 QVariant(false));
    // Nothing answers on its port any more (the WebDAV server's front has closed with it).
    QTRY_VERIFY(!QCoro::waitFor(ShareServerProcess::accepts(port, std::chrono::seconds(2))));
    // It can be started again.
    QCOMPARE(call(QStringLiteral("start%1Server").arg(kind), startArgs(port)).result(), QVariant(true));
    QCOMPARE(call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap().value(QStringLiteral("success")),
             QVariant(true));
}

void TestShareServers::startIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    for (const char *kind : {"DLNA", "Webdav"}) {
        for (const char *fault : {"program missing", "port taken", "folder missing", "port not a number", "quote in name"})
            QTest::addRow("%s, %s", kind, fault) << QString::fromLatin1(kind) << QString::fromLatin1(fault);
    }
}

void TestShareServers::startIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    StandInHost::Options options;
    if (fault == QLatin1String("program missing")) {
        options.dlnaProgram = QStringLiteral("quillon-no-such-server");
        options.webdavProgram = QStringLiteral("quillon-no-such-server");
    }
    makeHost(options);
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    ChannelMap args = startArgs(fault == QLatin1String("port taken") ? taken.serverPort() : freeLoopbackPort());
    if (fault == QLatin1String("folder missing"))
        args.insert(QStringLiteral("sharePath"), m_dir->filePath(QStringLiteral("absent")));
    if (fault == QLatin1String("port not a number"))
        args.insert(QStringLiteral("serverPort"), QStringLiteral("82x0"));
    if (fault == QLatin1String("quote in name"))
        args.insert(QStringLiteral("deviceName"), QStringLiteral("Desk\" - Quillon"));

    QCOMPARE(call(QStringLiteral("start%1Server").arg(kind), args).result(), QVariant(false));
    QCOMPARE(call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap().value(QStringLiteral("success")),
             QVariant(false));
    QVERIFY(taken.isListening());
}

void TestShareServers::endingTheHostEndsItsServers()
{
    const quint16 dlnaPort = freeLoopbackPort();
    const quint16 webdavPort = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startDLNAServer"), startArgs(dlnaPort)).result(), QVariant(true));
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(webdavPort)).result(), QVariant(true));
    const qint64 dlna = m_host->dlnaProcessId();
    const qint64 webdav = m_host->webdavProcessId();

    // The application's quit stops both and waits for them.
    QCoro::waitFor(m_host->stopShareServers());
    QVERIFY(!processExists(dlna));
    QVERIFY(!processExists(webdav));

    // A host that goes without that (a destroyed one) takes its servers with it.
    QCOMPARE(call(QStringLiteral("startDLNAServer"), startArgs(dlnaPort)).result(), QVariant(true));
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(webdavPort)).result(), QVariant(true));
    const qint64 pids[] = {m_host->dlnaProcessId(), m_host->webdavProcessId()};
    m_channel.reset();
    m_host.reset();
    for (const qint64 pid : pids)
        QVERIFY(!processExists(pid));
    QVERIFY(!QCoro::waitFor(ShareServerProcess::accepts(dlnaPort, std::chrono::seconds(2))));
    QVERIFY(!QCoro::waitFor(ShareServerProcess::accepts(webdavPort, std::chrono::seconds(2))));
}

QTEST_GUILESS_MAIN(TestShareServers)
#include "tst_share_servers.moc"
