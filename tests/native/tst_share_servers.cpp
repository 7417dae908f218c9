// The stand-in host's sharing servers, met by real clients over loopback: a UPnP control
// point's requests to the DLNA server (device description, ContentDirectory Browse) and
// Debian's WebDAV test suite, litmus, against the WebDAV server; the sandbox each runs in,
// and what the host says when one cannot start or ends by itself.

#include "fakes/core_config_files.h"
#include "native/channel/host_channel.h"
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
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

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
    void serversSeeOnlyTheShare_data();
    void serversSeeOnlyTheShare();
    void ownErrorIsReported();
    void linksInsideServe();
    void frontAnswersBrokenRequestsWithTheShareHeaders_data();
    void frontAnswersBrokenRequestsWithTheShareHeaders();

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
    const auto which = kind == QLatin1String("DLNA") ? ShareServerHost::Kind::Dlna : ShareServerHost::Kind::Webdav;
    const qint64 pid = kind == QLatin1String("DLNA") ? m_host->dlnaProcessId() : m_host->webdavProcessId();
    QVERIFY(pid > 0);
    // The server itself (inside its sandbox) is in the group that its sandbox leads, which a
    // stop ends whole.
    const qint64 sandbox = m_host->shareServers().sandboxProcessId(which);
    QVERIFY(sandbox > 0 && sandbox != pid);
    QCOMPARE(qint64(::getpgid(pid_t(sandbox))), sandbox);
    QCOMPARE(qint64(::getpgid(pid_t(pid))), sandbox);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVariantMap status;
    QTRY_VERIFY((status = call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap())
                    .value(QStringLiteral("success")) == QVariant(false));
    // It says that it stopped by itself and what ended it.
    QCOMPARE(status.value(QStringLiteral("problem")).toString(), ShareServerProcess::kEndedByItself);
    QVERIFY2(status.value(QStringLiteral("problemDetail")).toString().startsWith(QLatin1String("signal 9 ")),
             qPrintable(status.value(QStringLiteral("problemDetail")).toString()));
    // Nothing answers on its port any more (the WebDAV server's front has closed with it).
    QTRY_VERIFY(!QCoro::waitFor(ShareServerProcess::accepts(port, std::chrono::seconds(2))));
    // It can be started again.
    QCOMPARE(call(QStringLiteral("start%1Server").arg(kind), startArgs(port)).result(), QVariant(true));
    status = call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap();
    QCOMPARE(status.value(QStringLiteral("success")), QVariant(true));
    QVERIFY(!status.contains(QStringLiteral("problem")));
}

void TestShareServers::startIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("problem"); // the status's code of why
    QTest::addColumn<QString>("detail");  // what the status's detail names
    const struct {
        const char *fault;
        QString problem;
        QString detail;
    } faults[] = {
        {"program missing", ShareServerProcess::kProgramMissing, QStringLiteral("quillon-no-such-server")},
        {"port taken", ShareServerProcess::kPortTaken, {}},
        {"folder missing", ShareServerHost::kFolderUnusable, QStringLiteral("not there")},
        {"port not a number", ShareServerHost::kFolderUnusable, {}},
        {"quote in name", ShareServerHost::kFolderUnusable, QStringLiteral("character")},
        // No sandbox, no server: never started unconfined.
        {"sandbox missing", ShareServerHost::kSandboxMissing, QStringLiteral("quillon-no-such-bwrap")},
        {"sandbox refused", ShareServerProcess::kSandboxFailed, QStringLiteral("Creating new namespace failed")},
    };
    for (const char *kind : {"DLNA", "Webdav"}) {
        for (const auto &row : faults)
            QTest::addRow("%s, %s", kind, row.fault) << QString::fromLatin1(kind) << QString::fromLatin1(row.fault)
                                                     << row.problem << row.detail;
    }
}

void TestShareServers::startIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    QFETCH(QString, problem);
    QFETCH(QString, detail);
    StandInHost::Options options;
    if (fault == QLatin1String("program missing")) {
        options.dlnaProgram = QStringLiteral("quillon-no-such-server");
        options.webdavProgram = QStringLiteral("quillon-no-such-server");
    }
    if (fault == QLatin1String("sandbox missing"))
        options.sandboxProgram = QStringLiteral("quillon-no-such-bwrap");
    if (fault == QLatin1String("sandbox refused")) {
        // What bwrap does where the kernel refuses it a namespace: a line on its error
        // output, exit status 1, and nothing started.
        const QString tool = m_dir->filePath(QStringLiteral("refusing-bwrap"));
        QFile script(tool);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho 'bwrap: Creating new namespace failed: Operation not permitted' >&2\nexit 1\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        options.sandboxProgram = tool;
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
    const QVariantMap status = call(QStringLiteral("get%1ServerStatus").arg(kind)).result().toMap();
    QCOMPARE(status.value(QStringLiteral("success")), QVariant(false));
    QCOMPARE(status.value(QStringLiteral("problem")).toString(), problem);
    QVERIFY2(status.value(QStringLiteral("problemDetail")).toString().contains(detail),
             qPrintable(status.value(QStringLiteral("problemDetail")).toString()));
    QVERIFY(taken.isListening());
    // Nothing of it runs, and its port is free.
    QCOMPARE(kind == QLatin1String("DLNA") ? m_host->dlnaProcessId() : m_host->webdavProcessId(), qint64(0));
    if (fault != QLatin1String("port taken") && fault != QLatin1String("port not a number"))
        QVERIFY(ShareServerProcess::portIsFree(quint16(args.value(QStringLiteral("serverPort")).toString().toUInt())));
    // Every code the host gives has its text.
    QVERIFY(ShareServerHost::problemCodes().contains(problem));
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

void TestShareServers::serversSeeOnlyTheShare_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("DLNA") << "DLNA";
    QTest::newRow("WebDAV") << "Webdav";
}

// Each server runs in a mount namespace that holds the shared folder (read-only for DLNA),
// its own folder and the system's programs, and nothing else of the machine's files; with no
// capability; the WebDAV server with no network at all, the DLNA server on the host's.
void TestShareServers::serversSeeOnlyTheShare()
{
    QFETCH(QString, kind);
    const bool dlna = kind == QLatin1String("DLNA");
    QDir().mkpath(m_dir->filePath(QStringLiteral("outside")));
    QFile secret(m_dir->filePath(QStringLiteral("outside/secret.txt")));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("not shared") > 0);
    secret.close();
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("start%1Server").arg(kind), startArgs(port)).result(), QVariant(true));
    const qint64 pid = dlna ? m_host->dlnaProcessId() : m_host->webdavProcessId();
    QVERIFY(pid > 0);
    const QString root = QStringLiteral("/proc/%1/root").arg(pid);
    const QString shared = QFileInfo(m_shared).canonicalFilePath();
    QVERIFY(QFileInfo(root + shared).isDir());
    QVERIFY(QFileInfo(root + m_dir->filePath(QStringLiteral("host"))).isDir());
    for (const QString &absent : {QFileInfo(m_dir->filePath(QStringLiteral("outside"))).canonicalFilePath(),
                                  QStringLiteral("/etc/passwd"), QStringLiteral("/root"), QStringLiteral("/home"),
                                  QStringLiteral("/var"), QDir::homePath() + QStringLiteral("/.config")})
        QVERIFY2(!QFileInfo::exists(root + absent), qPrintable(absent));
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/lib")).isDir());

    // The share's mount: read-only for DLNA, read-write for WebDAV; the sandbox's own root
    // read-only.
    QFile mounts(QStringLiteral("/proc/%1/mountinfo").arg(pid));
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QByteArray shareOptions;
    QByteArray rootOptions;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // mountinfo writes a space of a path as \040.
        if (fields.size() > 5 && fields.at(4) == QFile::encodeName(shared).replace(" ", "\\040"))
            shareOptions = fields.at(5);
        if (fields.size() > 5 && fields.at(4) == "/")
            rootOptions = fields.at(5);
    }
    QVERIFY2(shareOptions.startsWith(dlna ? "ro" : "rw"), shareOptions.constData());
    QVERIFY2(rootOptions.startsWith("ro"), rootOptions.constData());

    QFile statusFile(QStringLiteral("/proc/%1/status").arg(pid));
    QVERIFY(statusFile.open(QIODevice::ReadOnly));
    QVERIFY(statusFile.readAll().contains("CapEff:\t0000000000000000"));
    // "net:[inode]", the namespace's name.
    const QString ownNet = QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget().section(QLatin1Char('/'), -1);
    const QString itsNet = QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget().section(QLatin1Char('/'), -1);
    QVERIFY(!itsNet.isEmpty());
    QCOMPARE(itsNet == ownNet, dlna);
    QCOMPARE(call(QStringLiteral("stop%1Server").arg(kind)).result(), QVariant(true));
    QVERIFY(!processExists(pid));
}

// minidlnad that ends with an error of its own (it cannot write its database): the status
// gives its exit status and its error line, not the warning it wrote before.
void TestShareServers::ownErrorIsReported()
{
    const QString db = m_dir->filePath(QStringLiteral("host/dlna/db"));
    QVERIFY(QDir().mkpath(db));
    QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto restore = qScopeGuard([&] { QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); });
    QCOMPARE(call(QStringLiteral("startDLNAServer"), startArgs(freeLoopbackPort())).result(), QVariant(false));
    const QVariantMap status = call(QStringLiteral("getDLNAServerStatus")).result().toMap();
    QCOMPARE(status.value(QStringLiteral("problem")).toString(), ShareServerProcess::kDidNotStart);
    const QString detail = status.value(QStringLiteral("problemDetail")).toString();
    QVERIFY2(detail.startsWith(QLatin1String("exit status 255; ")), qPrintable(detail));
    QVERIFY2(detail.contains(QLatin1String("Failed to open sqlite database")), qPrintable(detail));

    // The line is the last that names an error, not a notice or warning after or before it.
    QCOMPARE(ShareServerProcess::lastErrorLine(
                 {"[2026/01/02 10:11:12] a.c:1: warn: cannot watch x\nb.c:2: error: Bad thing failed\nc.c:3: warn: Starting\n",
                  "bwrap: unrelated failure later in another text\n"}),
             QStringLiteral("b.c:2: error: Bad thing failed"));
    QCOMPARE(ShareServerProcess::lastErrorLine({"2026-01-02 10:11:12: (server.c.1) can't bind to socket: in use\n"}),
             QStringLiteral("(server.c.1) can't bind to socket: in use"));
    QCOMPARE(ShareServerProcess::lastErrorLine({"all is well\nwarn: Failed, but only a warning\n"}), QString());
}

// A link in the share that leads into the share serves on WebDAV as what it names: read and
// written through (relative and absolute), and listed in its folder; a link out is refused.
void TestShareServers::linksInsideServe()
{
    QVERIFY(QDir().mkpath(m_shared + QStringLiteral("/docs")));
    QFile file(m_shared + QStringLiteral("/docs/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("alpha") == 5);
    file.close();
    QVERIFY(QFile::link(QStringLiteral("docs"), m_shared + QStringLiteral("/relative")));
    QVERIFY(QFile::link(QFileInfo(m_shared).canonicalFilePath() + QStringLiteral("/docs"), m_shared + QStringLiteral("/absolute")));
    QVERIFY(QFile::link(QStringLiteral("/etc"), m_shared + QStringLiteral("/out")));
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(port)).result(), QVariant(true));
    const auto request = [&](const QByteArray &method, const QString &path, const QByteArray &body = {},
                             const QByteArray &depth = {}) {
        QUrl url(QStringLiteral("http://127.0.0.1") + path);
        url.setPort(port);
        QNetworkRequest req(url);
        if (!depth.isEmpty())
            req.setRawHeader("Depth", depth);
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(req, method, body));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return std::make_pair(0, QByteArray("no answer"));
        return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    };
    for (const QString &link : {QStringLiteral("/relative"), QStringLiteral("/absolute")}) {
        const auto read = request("GET", link + QStringLiteral("/a.txt"));
        QCOMPARE(read.first, 200);
        QCOMPARE(read.second, QByteArray("alpha"));
        // Listed from its folder; a PROPFIND of the link itself passes the front, but
        // lighttpd's mod_webdav lists no linked folder (a 403 in its own answer).
        const auto listed = request("PROPFIND", QStringLiteral("/"), {}, "1");
        QCOMPARE(listed.first, 207);
        QVERIFY2(listed.second.contains("<D:href>" + link.toUtf8() + "</D:href>"), listed.second.constData());
        QCOMPARE(request("PROPFIND", link + QStringLiteral("/"), {}, "1").first, 207);
        const QString name = link.mid(1) + QStringLiteral(".txt");
        QVERIFY(request("PUT", link + QLatin1Char('/') + name, "written").first / 100 == 2);
        QFile written(m_shared + QStringLiteral("/docs/") + name);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("written"));
    }
    QCOMPARE(request("GET", QStringLiteral("/out/hostname")).first, 403);
    QCOMPARE(request("PROPFIND", QStringLiteral("/out/"), {}, "1").first, 403);
}

void TestShareServers::frontAnswersBrokenRequestsWithTheShareHeaders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("malformed request line") << QByteArray("GET /a b c\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("400");
    QTest::newRow("over-long header") << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + QByteArray(40000, 'x') + "\r\n\r\n"
                                      << QByteArray("431");
    QTest::newRow("two Host headers") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n")
                                      << QByteArray("400");
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("400");
    QTest::newRow("served") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("200");
    QTest::newRow("not found") << QByteArray("GET /absent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("404");
}

// Whatever a client sends, the WebDAV port's reply carries the share's headers: the front's
// own refusals of what libmicrohttpd would answer itself too.
void TestShareServers::frontAnswersBrokenRequestsWithTheShareHeaders()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    const quint16 port = freeLoopbackPort();
    QCOMPARE(call(QStringLiteral("startWebdavServer"), startArgs(port)).result(), QVariant(true));
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT((reply += socket.readAll()).contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState,
                             20000);
    reply += socket.readAll();
    const QByteArray head = reply.left(reply.indexOf("\r\n\r\n") + 2);
    QVERIFY2(head.startsWith("HTTP/1.1 " + status + ' '), head.constData());
    QVERIFY2(head.contains("\r\nContent-Security-Policy: sandbox\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nX-Content-Type-Options: nosniff\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nServer: Desk - Quillon\r\n"), head.constData());
}

QTEST_GUILESS_MAIN(TestShareServers)
#include "tst_share_servers.moc"
