// LAN sharing as a user meets it: a folder of the user's is added through the real folder
// dialog, the HTTP server is started on the port the settings name, a file of that folder
// is downloaded over loopback from the address the page shows, and the server is stopped.
// Then the DLNA and WebDAV tabs: each server is started from its tab and met by a real
// client (a ContentDirectory Browse that lists a media file of the folder; the litmus WebDAV
// suites); the DLNA server's process is then killed, which its open tab shows, and the WebDAV
// server is stopped, which closes its port. Last, both are left running when the app
// quits (as the tray's Quit does, on two SIGTERMs 1 ms apart, under GNU timeout), and the
// next launch finds neither running.

#include "fakes/core_config_files.h"
#include "journey.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"

#include <csignal>

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRadioButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quillon;
using namespace quillon::journeys;

class SharingJourney : public QObject {
    Q_OBJECT

public:
    // The rows "timeout" run under GNU timeout.
    static QStringList launchWrapper(const QString &launch) { return timeoutWrapper(launch); }

    // The servers' ports: three different ones that are free now.
    static QJsonObject settings()
    {
        QJsonObject ports;
        QSet<quint16> taken;
        for (const char *key : {"http_server_port", "dlna_server_port", "webdav_server_port"}) {
            quint16 port = fakes::freeLoopbackPort();
            while (taken.contains(port))
                port = fakes::freeLoopbackPort();
            taken.insert(port);
            ports.insert(QLatin1String(key), setting("string", QString::number(port)));
        }
        return ports;
    }

private Q_SLOTS:
    void shareAFolderAndDownloadFromIt();
    void dlnaAndWebdavFromTheirTabs();
    void leaveBothServersRunningAtQuit_data();
    void leaveBothServersRunningAtQuit();
    void neitherServerOutlivedTheApp_data();
    void neitherServerOutlivedTheApp();

private:
    static QString folder() { return home() + QStringLiteral("/to share"); }
    // One per way out (the row of the slot running).
    static QString pidsFile()
    {
        return home() + QStringLiteral("/server-pids-") + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".txt");
    }
    static bool openTab(int index);
    static bool startOrStop(const char *expectedAfter);
    static quint16 port(const char *key);
};

bool SharingJourney::openTab(int index)
{
    auto *tabs = named<QTabBar>(QStringLiteral("sharingTabs"));
    if (!tabs)
        return false;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    if (!QTest::qWaitFor([&] { return tabs->currentIndex() == index; }, 5000))
        return false;
    // The folder added in the first launch, selected.
    auto *entry = waitFor<QRadioButton>([](QRadioButton *e) { return e->text() == folder(); }, 10000);
    if (!entry)
        return false;
    if (!entry->isChecked())
        click(entry);
    return QTest::qWaitFor([&] { return entry->isChecked(); }, 5000);
}

// Presses the tab's start/stop button and waits until it reads `expectedAfter`.
bool SharingJourney::startOrStop(const char *expectedAfter)
{
    auto *button = waitFor<QPushButton>([](QPushButton *b) {
        return b->objectName() == QLatin1String("startStopServer") && b->isEnabled();
    });
    if (!click(button))
        return false;
    return QTest::qWaitFor([&] { return button->text() == text(expectedAfter); }, 30000);
}

quint16 SharingJourney::port(const char *key)
{
    return quint16(AppSetting::getUserStringConfig(QString::fromLatin1(key), QString()).toUInt());
}

namespace {

bool acceptsOnLoopback(quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
}

QByteArray browseFolders(QNetworkAccessManager &network, quint16 port)
{
    QUrl url(QStringLiteral("http://127.0.0.1/ctl/ContentDir"));
    url.setPort(port);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
    request.setRawHeader("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    const QByteArray body =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
        R"(<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>64</ObjectID>)"
        R"(<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>)"
        R"(<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>)";
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {}; // no answer: the caller's comparison fails on the empty text
    return reply->readAll();
}

// A sandboxed server's own process as this machine sees it: its sandbox writes it into the
// server's folder (its pid file names it as its namespace does).
qint64 serverPid(const QString &folder)
{
    QFile file(folder + QStringLiteral("/sandbox-status.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("child-pid")))
            return object.value(QLatin1String("child-pid")).toInteger();
    }
    return 0;
}

} // namespace

void SharingJourney::shareAFolderAndDownloadFromIt()
{
    const QString folder = home() + QStringLiteral("/to share");
    QVERIFY(QDir().mkpath(folder));
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += QByteArray::number(i * 7919 % 65536) + ' ';
    {
        QFile file(folder + QStringLiteral("/notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("lan_sharing")));
    QVERIFY(click(named(QStringLiteral("addFolder"))));
    QVERIFY(choosePath(fileDialog(), folder));
    QVERIFY2(waitFor<QRadioButton>([&](QRadioButton *entry) { return entry->text() == folder; }, 5000),
             "the chosen folder never reached the list");

    QPushButton *startStop = named<QPushButton>(QStringLiteral("startStopServer"));
    QVERIFY(click(startStop));
    // The address the page shows: a choice of the machine's addresses, or one line.
    QString shown;
    QVERIFY(QTest::qWaitFor([&] {
        if (auto *choice = named<QComboBox>(QStringLiteral("addressChoice"), 0))
            shown = choice->currentText();
        else if (auto *line = named<QLabel>(QStringLiteral("addressText"), 0))
            shown = line->text();
        return QUrl(shown).port() > 0;
    }, 10000));
    const int port = QUrl(shown).port();

    // Tests talk to loopback only: the same port on 127.0.0.1.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QUrl url(QStringLiteral("http://127.0.0.1/download"));
    url.setPort(port);
    url.setQuery(QStringLiteral("file=notes.txt"));
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), bytes);
    reply->deleteLater();

    QVERIFY(click(startStop));
    QTRY_COMPARE(startStop->text(), text("riroda_server.common.start_server"));
}

void SharingJourney::dlnaAndWebdavFromTheirTabs()
{
    // A media file in the shared folder.
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-b"),
                                      QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"),
                                      folder() + QStringLiteral("/garden birds.wav"), QStringLiteral("synth"),
                                      QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("660")});
    QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);

    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("lan_sharing")));

    // DLNA: the folder's media file is listed to a control point.
    QVERIFY(openTab(1));
    QVERIFY(startOrStop("riroda_server.common.stop_server"));
    const quint16 dlna = port("dlna_server_port");
    QVERIFY(acceptsOnLoopback(dlna));
    QByteArray listing;
    QTRY_VERIFY2_WITH_TIMEOUT((listing = browseFolders(network, dlna)).contains("dc:title&gt;garden birds&lt;/dc:title"),
                              listing.constData(), 30000);
    // The server's process is killed while its tab stays open: the tab shows it stopped.
    const qint64 dlnaPid = serverPid(CommonUtil::getMydataDirectory() + QStringLiteral("/native_host/dlna"));
    QVERIFY(dlnaPid > 0);
    QCOMPARE(::kill(pid_t(dlnaPid), SIGKILL), 0);
    QVERIFY(waitFor<QPushButton>([](QPushButton *b) {
        return b->objectName() == QLatin1String("startStopServer") && b->text() == text("riroda_server.common.start_server");
    }));
    QVERIFY(!acceptsOnLoopback(dlna));

    // WebDAV: the litmus suites pass against it.
    QVERIFY(openTab(2));
    QVERIFY(startOrStop("riroda_server.common.stop_server"));
    const quint16 webdav = port("webdav_server_port");
    QVERIFY(acceptsOnLoopback(webdav));
    QProcess litmus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESTS"), QStringLiteral("basic copymove props"));
    litmus.setProcessEnvironment(env);
    litmus.setWorkingDirectory(home());
    litmus.setProcessChannelMode(QProcess::MergedChannels);
    litmus.start(QStringLiteral("litmus"), {QStringLiteral("http://127.0.0.1:%1/").arg(webdav)});
    QVERIFY(litmus.waitForFinished(120000));
    const QString output = QString::fromUtf8(litmus.readAll());
    // Every check passes but props' propfind_invalid2, an empty namespace prefix that the
    // server's XML parser accepts (see tst_share_servers).
    const QRegularExpression summary(QStringLiteral(R"(summary for `(\w+)': of \d+ tests run: \d+ passed, (\d+) failed)"));
    int suites = 0;
    for (auto it = summary.globalMatch(output); it.hasNext(); ++suites) {
        const auto match = it.next();
        const bool props = match.captured(1) == QLatin1String("props");
        const int allowed = props && output.contains(QLatin1String("propfind_invalid2..... FAIL")) ? 1 : 0;
        QVERIFY2(match.captured(2).toInt() == allowed, qPrintable(output));
    }
    QCOMPARE(suites, 3);
    QVERIFY(startOrStop("riroda_server.common.start_server"));
    QVERIFY(!acceptsOnLoopback(webdav));
}

void SharingJourney::leaveBothServersRunningAtQuit_data()
{
    // The app's own quit as the tray's Quit does it, or a session that ends (endTheSession()).
    QTest::addColumn<QString>("how");
    for (const char *how : {"quit", "twoSIGTERMs", "timeout"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void SharingJourney::leaveBothServersRunningAtQuit()
{
    QFETCH(QString, how);
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("lan_sharing")));
    QVERIFY(openTab(1));
    QVERIFY(startOrStop("riroda_server.common.stop_server"));
    QVERIFY(openTab(2));
    QVERIFY(startOrStop("riroda_server.common.stop_server"));
    QVERIFY(acceptsOnLoopback(port("dlna_server_port")));
    QVERIFY(acceptsOnLoopback(port("webdav_server_port")));
    // What the next launch checks: the servers' processes, as their sandboxes name them.
    const QString host = CommonUtil::getMydataDirectory() + QStringLiteral("/native_host");
    const qint64 dlna = serverPid(host + QStringLiteral("/dlna"));
    const qint64 webdav = serverPid(host + QStringLiteral("/webdav"));
    QVERIFY(dlna > 0 && webdav > 0);
    QFile pids(pidsFile());
    QVERIFY(pids.open(QIODevice::WriteOnly));
    pids.write(QByteArray::number(dlna) + ' ' + QByteArray::number(webdav));
    pids.close();
    if (how != QLatin1String("quit")) {
        QVERIFY(endTheSession(how));
        // The app leaves the way the tray's Quit does (and the launch must end with exit code 0).
        QTRY_VERIFY_WITH_TIMEOUT(!window(), 10000);
    }
}

void SharingJourney::neitherServerOutlivedTheApp_data()
{
    leaveBothServersRunningAtQuit_data();
}

void SharingJourney::neitherServerOutlivedTheApp()
{
    QFile pids(pidsFile());
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const QList<QByteArray> both = pids.readAll().split(' ');
    QCOMPARE(both.size(), 2);
    for (const QByteArray &pid : both)
        QVERIFY2(::kill(pid_t(pid.toLongLong()), 0) != 0, pid.constData());
    QVERIFY(!acceptsOnLoopback(port("dlna_server_port")));
    QVERIFY(!acceptsOnLoopback(port("webdav_server_port")));
    // And the tabs say so.
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("lan_sharing")));
    for (int tab : {1, 2}) {
        QVERIFY(openTab(tab));
        QVERIFY(waitFor<QPushButton>([](QPushButton *b) {
            return b->objectName() == QLatin1String("startStopServer") && b->text() == text("riroda_server.common.start_server");
        }));
    }
}

QUILLON_JOURNEY_MAIN(SharingJourney)

#include "tst_sharing_journey_gui.moc"
