#include "sharing/lan_fixture.h"

#include "sharing/lanserver/asset_loader.h"
#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/web_server_manager.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

namespace {

QStringList messagesOf(const QSignalSpy &spy)
{
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )"));
    QStringList out;
    for (const QList<QVariant> &args : spy) {
        QString line = args.at(0).toString();
        if (!stamp.match(line).hasMatch())
            return {QStringLiteral("malformed line: ") + line};
        out.append(line.remove(stamp));
    }
    return out;
}

QList<WebServerState> statesOf(const QSignalSpy &spy)
{
    QList<WebServerState> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).value<WebServerState>());
    return out;
}

} // namespace

class TestLanWebServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { WebServerManager::instance().resetForTests(); }

    void startAndStopFollowTheLifecycle();
    void busyPortFailsAndALaterStartSucceeds();
    void managerKeepsOrReplacesItsService();
    void disposeDropsWhatStopSaysLater();
    void missingRootIsCreated();

    void routes_data();
    void routes();
    void confinementRefusesEverythingOutside_data();
    void confinementRefusesEverythingOutside();
    void resolveSharedPathRules_data();
    void resolveSharedPathRules();
    void contentTypes_data();
    void contentTypes();
    void pageTitleIsEscapedInEveryPlaceholder();
    void assetsCarryTypeAndYearLongCache();
    void sharedFilesAreInertAndThePageUnframable_data();
    void sharedFilesAreInertAndThePageUnframable();
    void rangeRequests_data();
    void rangeRequests();
    void smallFilesAreServedAsTheyAreNow();
    void requestsOverlapOnTheirOwnThreads();
    void longWorkLeavesTheOtherConnectionsServed();
    void stopLetsRequestsInProgressFinish();
    void stopEndsHeldRequestsAfterTheGrace_data();
    void stopEndsHeldRequestsAfterTheGrace();
    void quitEndsTheServerLikeAStop();
    void oneAddressCannotLockOthersOut();
    void newAddressesKeepAShareOfTheConnections();
    void foreignHostIsRefusedOnEveryRoute_data();
    void foreignHostIsRefusedOnEveryRoute();
    void ownHostNamesAreServed_data();
    void ownHostNamesAreServed();
};

void TestLanWebServer::startAndStopFollowTheLifecycle()
{
    LanFixture fx;
    WebServerService service(0, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    QSignalSpy states(&service, &WebServerService::stateChanged);
    QSignalSpy logs(&service, &WebServerService::logged);

    testing::await(service.stop()); // stopped: nothing, no log
    QCOMPARE(logs.size(), 0);
    QCOMPARE(states.size(), 0);

    testing::await(service.start());
    QCOMPARE(service.state(), WebServerState::running);
    QVERIFY(service.boundPort() != 0);
    testing::await(service.start());
    QCOMPARE(messagesOf(logs), (QStringList{QStringLiteral("Starting web server on port 0..."),
                                            QStringLiteral("Web server started on port 0"),
                                            QStringLiteral("Web server is ready"),
                                            QStringLiteral("Server is already running or starting")}));
    RawHttpClient client(service.boundPort());
    QCOMPARE(client.request("GET", "/files").status, 200);

    logs.clear();
    testing::await(service.stop());
    QCOMPARE(service.state(), WebServerState::stopped);
    QCOMPARE(statesOf(states), (QList<WebServerState>{WebServerState::starting, WebServerState::running,
                                                      WebServerState::stopping, WebServerState::stopped}));
    QCOMPARE(messagesOf(logs),
             (QStringList{QStringLiteral("Stopping web server..."), QStringLiteral("Web server stopped")}));
    RawHttpClient after(service.boundPort() ? service.boundPort() : 1);
    QVERIFY(!after.request("GET", "/files").ok);
}

void TestLanWebServer::busyPortFailsAndALaterStartSucceeds()
{
    LanFixture fx;
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(QHostAddress::LocalHost, 0));
    const quint16 port = blocker->serverPort();

    WebServerService service(port, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    QSignalSpy logs(&service, &WebServerService::logged);
    const auto failure = testing::awaitFailure<WebServerError>(service.start());
    QVERIFY(failure.has_value());
    QCOMPARE(QString::fromUtf8(failure->what()), QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    QCOMPARE(service.state(), WebServerState::error);
    QCOMPARE(messagesOf(logs).last(),
             QStringLiteral("Failed to start web server: ") + QString::fromLocal8Bit(std::strerror(EADDRINUSE)));

    blocker.reset();
    testing::await(service.start());
    QCOMPARE(service.state(), WebServerState::running);
    QCOMPARE(service.boundPort(), port);
    testing::await(service.stop());
}

void TestLanWebServer::managerKeepsOrReplacesItsService()
{
    LanFixture fx;
    auto &manager = WebServerManager::instance();
    QVERIFY(!manager.isRunning());
    WebServerService *first = manager.initOrGet(0, fx.root, QStringLiteral("a"));
    QCOMPARE(first->state(), WebServerState::stopped);
    QCOMPARE(manager.initOrGet(0, fx.root, QStringLiteral("a")), first);

    first->setBindAddress(QHostAddress::LocalHost);
    testing::await(first->start());
    QVERIFY(manager.isRunning());

    // Same values return the same service whatever its state, even error.
    first->_setState(WebServerState::error);
    QVERIFY(!manager.isRunning());
    QCOMPARE(manager.initOrGet(0, fx.root, QStringLiteral("a")), first);

    QPointer<WebServerService> old(first);
    WebServerService *second = manager.initOrGet(0, fx.root, QStringLiteral("b"));
    QVERIFY(second != first);
    QCOMPARE(second->state(), WebServerState::stopped);
    QVERIFY(!manager.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 20000); // the disposed one goes once closed
}

void TestLanWebServer::disposeDropsWhatStopSaysLater()
{
    LanFixture fx;
    auto *service = new WebServerService(0, fx.root, QStringLiteral("t"));
    QPointer<WebServerService> guard(service);
    service->setBindAddress(QHostAddress::LocalHost);
    testing::await(service->start());
    QSignalSpy states(service, &WebServerService::stateChanged);
    QSignalSpy logs(service, &WebServerService::logged);
    service->dispose();
    QVERIFY(service->isDisposed());
    QCOMPARE(statesOf(states), QList<WebServerState>{WebServerState::stopping});
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
    QCOMPARE(messagesOf(logs), QStringList{QStringLiteral("Stopping web server...")});
}

void TestLanWebServer::missingRootIsCreated()
{
    LanFixture fx;
    const QString root = fx.base + QStringLiteral("/new/deeper/share");
    WebServerService service(0, root, QStringLiteral("t"));
    QSignalSpy logs(&service, &WebServerService::logged);
    QTRY_COMPARE(logs.size(), 1);
    QCOMPARE(messagesOf(logs), QStringList{QStringLiteral("Created shared directory: ") + root});
    QVERIFY(QFileInfo(root).isDir());

    // A root that cannot be made is logged; the service still exists and can start.
    fx.write(QStringLiteral("a-file"), "x");
    WebServerService blocked(0, fx.base + QStringLiteral("/a-file/share"), QStringLiteral("t"));
    QSignalSpy blockedLogs(&blocked, &WebServerService::logged);
    QTRY_COMPARE(blockedLogs.size(), 1);
    QVERIFY2(messagesOf(blockedLogs).value(0).startsWith(QStringLiteral("Error creating directory: ")),
             qPrintable(messagesOf(blockedLogs).value(0)));
    blocked.setBindAddress(QHostAddress::LocalHost);
    testing::await(blocked.start());
    RawHttpClient client(blocked.boundPort());
    QCOMPARE(client.request("GET", "/files").body, QByteArray(R"({"files":[]})"));
    testing::await(blocked.stop());
}

void TestLanWebServer::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body"); // empty: not compared

    const QByteArray text = "text/plain; charset=utf-8";
    const QByteArray json = "application/json; charset=utf-8";
    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("text/html; charset=utf-8")
                          << QByteArray();
    QTest::newRow("GET /save is refused by the router")
        << QByteArray("GET") << QByteArray("/save?file=x.txt") << 405 << text << QByteArray("Method Not Allowed");
    QTest::newRow("GET /files reaches its handler") << QByteArray("GET") << QByteArray("/files") << 200 << json
                                                    << QByteArray();
    QTest::newRow("GET /download reaches its handler")
        << QByteArray("GET") << QByteArray("/download") << 400 << text << QByteArray("No file specified");
    QTest::newRow("GET /upload") << QByteArray("GET") << QByteArray("/upload") << 405 << text
                                 << QByteArray("Method Not Allowed");
    QTest::newRow("GET /delete") << QByteArray("GET") << QByteArray("/delete?file=PHOTO.JPG") << 405 << text
                                 << QByteArray("Method Not Allowed");
    QTest::newRow("GET /create_file") << QByteArray("GET") << QByteArray("/create_file?file=n") << 405 << text
                                      << QByteArray("Method Not Allowed");
    QTest::newRow("GET /create_folder") << QByteArray("GET") << QByteArray("/create_folder?folder=n") << 405
                                        << text << QByteArray("Method Not Allowed");
    QTest::newRow("/files/ is no route") << QByteArray("GET") << QByteArray("/files/") << 404 << text
                                         << QByteArray("File not found");
    QTest::newRow("a folder through the file route")
        << QByteArray("GET") << QByteArray("/docs") << 404 << text << QByteArray("File not found");
    QTest::newRow("a file through the file route")
        << QByteArray("GET") << QByteArray("/docs/a.txt") << 200 << QByteArray("text/plain") << QByteArray("alpha");
    QTest::newRow("escaped non-ASCII name is decoded")
        << QByteArray("GET") << QByteArray("/%E7%85%A7%E7%89%87/%E6%99%AF%E8%89%B2.txt") << 200
        << QByteArray("text/plain") << QByteArray("view");
    QTest::newRow("a dotfile can be fetched by name")
        << QByteArray("GET") << QByteArray("/.bashrc") << 200 << QByteArray("application/octet-stream")
        << QByteArray("rc");
    QTest::newRow("a link inside the root is followed")
        << QByteArray("GET") << QByteArray("/link-in/a.txt") << 200 << QByteArray("text/plain") << QByteArray("alpha");
    QTest::newRow("unknown asset") << QByteArray("GET") << QByteArray("/web_res/nope.js") << 404 << text
                                   << QByteArray("Asset not found");
    QTest::newRow("asset route stays in web_res")
        << QByteArray("GET") << QByteArray("/web_res/../index.html") << 404 << text << QByteArray("Asset not found");
    QTest::newRow("HEAD of a file") << QByteArray("HEAD") << QByteArray("/docs/a.txt") << 200
                                    << QByteArray("text/plain") << QByteArray();
}

void TestLanWebServer::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request(method, target);
    QVERIFY(response.ok);
    QCOMPARE(response.status, status);
    QCOMPARE(response.header("content-type"), contentType);
    if (!body.isEmpty())
        QCOMPARE(response.body, body);
}

void TestLanWebServer::confinementRefusesEverythingOutside_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    const QByteArray longName = QByteArray(300, 'a');
    const QByteArray longPath = QByteArray("/download?file=") + QByteArray("d/").repeated(2100);
    struct Row { const char *name; const char *method; QByteArray target; int status; };
    const Row rows[] = {
        {"dot-dot in the path", "GET", "/../outside/secret.txt", 403},
        {"escaped dot-dot in the path", "GET", "/%2e%2e/outside/secret.txt", 403},
        {"escaped slash in the path", "GET", "/..%2Foutside%2Fsecret.txt", 403},
        {"double encoding stays a name", "GET", "/%252e%252e/outside/secret.txt", 404},
        {"absolute path in the path", "GET", "//etc/passwd", 403},
        {"NUL in the path", "GET", "/docs/a.txt%00.png", 403},
        {"link out in the path", "GET", "/link-out/secret.txt", 403},
        {"file link out in the path", "GET", "/link-file-out", 403},
        {"dot-dot download", "GET", "/download?file=../outside/secret.txt", 403},
        {"escaped dot-dot download", "GET", "/download?file=%2e%2e%2Foutside%2Fsecret.txt", 403},
        {"double encoded download", "GET", "/download?file=%252e%252e%252Foutside", 404},
        {"absolute download", "GET", "/download?file=/etc/passwd", 403},
        {"sibling prefix download", "GET", "/download?file=../share-secret/secret.txt", 403},
        {"link out download", "GET", "/download?file=link-out/secret.txt", 403},
        {"link out folder download", "GET", "/download?file=link-out", 403},
        {"NUL download", "GET", "/download?file=docs/a.txt%00", 403},
        {"backslash download (a name, not a way up)", "GET", "/download?file=..%5Coutside%5Csecret.txt", 404},
        {"over-long name", "GET", "/download?file=" + longName, 403},
        {"over-long path", "GET", longPath, 403},
        {"listing above the root", "GET", "/files?dir=..", 403},
        {"listing through a link out", "GET", "/files?dir=link-out", 403},
        {"listing of a sibling", "GET", "/files?dir=../share-secret", 403},
        {"delete above", "POST", "/delete?file=../outside/secret.txt", 403},
        {"delete through a link out", "POST", "/delete?file=link-out/secret.txt", 403},
        {"delete the root", "POST", "/delete?file=", 403},
        {"delete the root by dot", "POST", "/delete?file=.", 403},
        {"create file through a link out", "POST", "/create_file?file=link-out/new.txt", 403},
        {"create file absolute", "POST", "/create_file?file=/tmp/quillon-nope.txt", 403},
        {"create folder above", "POST", "/create_folder?folder=../made", 403},
        {"save through a file link out", "POST", "/save?file=link-file-out", 403},
        {"save into a sibling", "POST", "/save?file=../share-secret/secret.txt", 403},
        {"upload into a link out", "POST", "/upload?dir=link-out", 403},
        {"upload above", "POST", "/upload?dir=..", 403},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << QByteArray(row.method) << row.target << row.status;
}

void TestLanWebServer::confinementRefusesEverythingOutside()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    QByteArray body;
    RawHttpClient::Headers headers;
    if (method == "POST") {
        body = target.startsWith("/upload")
                   ? RawHttpClient::multipartBody("XyZ", {{"f.txt", "x"}, {"../escape.txt", "x"}})
                   : QByteArray("changed");
        if (target.startsWith("/upload"))
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=XyZ")));
    }
    const RawHttpResponse response = client.request(method, target, headers, body);
    QVERIFY(response.ok);
    QCOMPARE(response.status, status);
    QVERIFY(!response.body.contains("secret"));
    QVERIFY(fx.outsideUnchanged());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/quillon-nope.txt")));
    QVERIFY(!QFileInfo::exists(fx.base + QStringLiteral("/made")));
    QVERIFY(!QFileInfo::exists(fx.base + QStringLiteral("/escape.txt")));
    QVERIFY(QFileInfo(fx.root).isDir());
}

void TestLanWebServer::resolveSharedPathRules_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("noFollowLast");
    QTest::addColumn<QString>("expected"); // relative to the root; "!" refused

    QTest::newRow("empty is the root") << "" << false << "";
    QTest::newRow("dot segments dropped") << "./docs//a.txt" << false << "docs/a.txt";
    QTest::newRow("dot-dot inside") << "docs/sub/../a.txt" << false << "docs/a.txt";
    QTest::newRow("dot-dot to the root") << "docs/.." << false << "";
    QTest::newRow("dot-dot above") << "docs/../../share" << false << "";
    QTest::newRow("sibling prefix") << "../share-secret" << false << "!";
    QTest::newRow("absolute inside replaces the root") << "@root/docs" << false << "docs";
    QTest::newRow("absolute elsewhere") << "/etc" << false << "!";
    QTest::newRow("missing below a link out") << "link-out/none/deeper" << false << "!";
    QTest::newRow("missing inside") << "docs/new/deeper.txt" << false << "docs/new/deeper.txt";
    QTest::newRow("link out itself, followed") << "link-out" << false << "!";
    QTest::newRow("link out itself, as a name") << "link-out" << true << "link-out";
    QTest::newRow("below a link out, as a name") << "link-out/secret.txt" << true << "!";
    QTest::newRow("backslash is part of a name") << "docs\\a.txt" << false << "docs\\a.txt";
}

void TestLanWebServer::resolveSharedPathRules()
{
    QFETCH(QString, relative);
    QFETCH(bool, noFollowLast);
    QFETCH(QString, expected);
    LanFixture fx;
    relative.replace(QStringLiteral("@root"), fx.root);
    const auto resolved
        = resolveSharedPath(fx.root, relative, noFollowLast ? LinkMode::NoFollowLast : LinkMode::FollowLast);
    if (expected == QLatin1String("!")) {
        QVERIFY2(!resolved, qPrintable(resolved.value_or(QString())));
    } else {
        QVERIFY(resolved);
        QCOMPARE(*resolved, expected.isEmpty() ? fx.root : fx.root + QLatin1Char('/') + expected);
    }
}

void TestLanWebServer::contentTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::newRow("upper-case jpg") << "PHOTO.JPG" << "image/jpeg";
    QTest::newRow("tar.gz") << "archive.tar.gz" << "application/octet-stream";
    QTest::newRow("dotfile has no extension") << ".bashrc" << "application/octet-stream";
    QTest::newRow("no dot") << "README" << "application/octet-stream";
    QTest::newRow("html") << "a/b/index.HTM" << "text/html";
    QTest::newRow("woff2") << "f.woff2" << "font/woff2";
    QTest::newRow("js") << "app.js" << "application/javascript";
    QTest::newRow("dot in a folder only") << "v1.2/file" << "application/octet-stream";
}

void TestLanWebServer::contentTypes()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    QCOMPARE(contentTypeOfPath(path), type.toUtf8());
}

void TestLanWebServer::pageTitleIsEscapedInEveryPlaceholder()
{
    const QString page = AssetLoader::loadAsset();
    const int placeholders = int(page.count(QStringLiteral("$title$")));
    QVERIFY(placeholders >= 2);
    LanFixture fx;
    RunningServer server(fx.root, QStringLiteral("Ann's <b>\"Mac\"</b> & 照片"));
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", "/");
    QCOMPARE(response.status, 200);
    const QString html = QString::fromUtf8(response.body);
    QVERIFY(!html.contains(QStringLiteral("$title$")));
    QVERIFY(!html.contains(QStringLiteral("<b>")));
    QCOMPARE(int(html.count(QStringLiteral("Ann&#39;s &lt;b&gt;&quot;Mac&quot;&lt;/b&gt; &amp; 照片"))), placeholders);
}

void TestLanWebServer::assetsCarryTypeAndYearLongCache()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    for (const auto &[path, type] : {std::pair{"/web_res/app.js", "application/javascript"},
                                     std::pair{"/web_res/app.css", "text/css"}}) {
        const RawHttpResponse response = client.request("GET", path);
        QCOMPARE(response.status, 200);
        QCOMPARE(response.header("content-type"), QByteArray(type));
        QCOMPARE(response.header("cache-control"), QByteArray("public, max-age=31536000"));
        QCOMPARE(response.header("content-length").toLongLong(), qint64(response.body.size()));
        QVERIFY(response.body.size() > 100);
    }
}

void TestLanWebServer::sharedFilesAreInertAndThePageUnframable_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("range"); // empty: none sent
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("fromShare");
    // What the share holds runs no script in the server's origin and is never sniffed into
    // something else; the page and the API cannot be framed by another page.
    QTest::newRow("html by the file route") << QByteArray("GET") << QByteArray("/page.html") << QByteArray() << 200
                                            << QByteArray("text/html") << true;
    QTest::newRow("a part of it") << QByteArray("GET") << QByteArray("/page.html") << QByteArray("bytes=0-3") << 206
                                  << QByteArray("text/html") << true;
    QTest::newRow("HEAD of it") << QByteArray("HEAD") << QByteArray("/page.html") << QByteArray() << 200
                                << QByteArray("text/html") << true;
    QTest::newRow("svg has no type of its own") << QByteArray("GET") << QByteArray("/image.svg") << QByteArray()
                                                << 200 << QByteArray("application/octet-stream") << true;
    QTest::newRow("downloaded file") << QByteArray("GET") << QByteArray("/download?file=page.html") << QByteArray()
                                     << 200 << QByteArray("text/html") << true;
    QTest::newRow("downloaded folder") << QByteArray("GET") << QByteArray("/download?file=docs") << QByteArray() << 200
                                       << QByteArray("application/zip") << true;
    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << QByteArray() << 200
                          << QByteArray("text/html; charset=utf-8") << false;
    QTest::newRow("listing") << QByteArray("GET") << QByteArray("/files") << QByteArray() << 200
                             << QByteArray("application/json; charset=utf-8") << false;
    QTest::newRow("API error") << QByteArray("POST") << QByteArray("/delete?file=nope") << QByteArray() << 404
                               << QByteArray("text/plain; charset=utf-8") << false;
    QTest::newRow("missing file") << QByteArray("GET") << QByteArray("/nope.html") << QByteArray() << 404
                                  << QByteArray("text/plain; charset=utf-8") << false;
}

void TestLanWebServer::sharedFilesAreInertAndThePageUnframable()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, fromShare);
    LanFixture fx;
    fx.write(QStringLiteral("share/page.html"), "<script>fetch('/delete?file=docs',{method:'POST'})</script>");
    fx.write(QStringLiteral("share/image.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>");
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    RawHttpClient::Headers headers;
    if (!range.isEmpty())
        headers.append(qMakePair(QByteArray("Range"), range));
    const RawHttpResponse response = client.request(method, target, headers);
    QVERIFY(response.ok);
    QCOMPARE(response.status, status);
    QCOMPARE(response.header("content-type"), contentType);
    if (fromShare) {
        QCOMPARE(response.header("content-security-policy"), QByteArray("sandbox"));
        QCOMPARE(response.header("x-content-type-options"), QByteArray("nosniff"));
    } else {
        QCOMPARE(response.header("content-security-policy"), QByteArray("frame-ancestors 'none'"));
    }
}

void TestLanWebServer::rangeRequests_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::newRow("first bytes") << QByteArray("/download?file=docs/a.txt") << QByteArray("bytes=0-1") << 206
                                 << QByteArray("al") << QByteArray("bytes 0-1/5");
    QTest::newRow("open end") << QByteArray("/docs/a.txt") << QByteArray("bytes=2-") << 206 << QByteArray("pha")
                              << QByteArray("bytes 2-4/5");
    QTest::newRow("suffix") << QByteArray("/download?file=docs/a.txt") << QByteArray("bytes=-2") << 206
                            << QByteArray("ha") << QByteArray("bytes 3-4/5");
    QTest::newRow("end past the size") << QByteArray("/docs/a.txt") << QByteArray("bytes=1-99") << 206
                                       << QByteArray("lpha") << QByteArray("bytes 1-4/5");
    QTest::newRow("beyond the end") << QByteArray("/download?file=docs/a.txt") << QByteArray("bytes=5-") << 416
                                    << QByteArray("Range Not Satisfiable") << QByteArray("bytes */5");
    QTest::newRow("several ranges: whole file") << QByteArray("/docs/a.txt") << QByteArray("bytes=0-0,2-3") << 200
                                                << QByteArray("alpha") << QByteArray();
    QTest::newRow("malformed: whole file") << QByteArray("/docs/a.txt") << QByteArray("lines=1-2") << 200
                                           << QByteArray("alpha") << QByteArray();
}

void TestLanWebServer::rangeRequests()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request("GET", target, {{"Range", range}});
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    QCOMPARE(response.header("content-range"), contentRange);
}

void TestLanWebServer::smallFilesAreServedAsTheyAreNow()
{
    // A small file's response is kept and sent again while the file stays the same: what
    // changes the file, asks for part of it or names it otherwise must not get the kept one.
    LanFixture fx;
    fx.write(QStringLiteral("share/docs/k.txt"), "kilo");
    const QString path = fx.root + QStringLiteral("/docs/k.txt");
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(fx.root + QStringLiteral("/docs/k.html")).constData()), 0);
    WebServerService service(0, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    service.setSettledAge(std::chrono::milliseconds(0)); // kept at once
    testing::await(service.start());
    RawHttpClient client(service.boundPort()); // one connection: one server thread, one store
    for (int i = 0; i < 2; ++i) {
        const RawHttpResponse again = client.request("GET", "/docs/k.txt");
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, QByteArray("kilo"));
        QCOMPARE(again.header("content-type"), QByteArray("text/plain"));
        QCOMPARE(again.header("content-security-policy"), QByteArray("sandbox"));
        QCOMPARE(again.header("x-content-type-options"), QByteArray("nosniff"));
    }
    const RawHttpResponse html = client.request("GET", "/docs/k.html"); // the same file
    QCOMPARE(html.body, QByteArray("kilo"));
    QCOMPARE(html.header("content-type"), QByteArray("text/html"));
    const RawHttpResponse part = client.request("GET", "/docs/k.txt", {{"Range", "bytes=1-2"}});
    QCOMPARE(part.status, 206);
    QCOMPARE(part.body, QByteArray("il"));

    fx.write(QStringLiteral("share/docs/k.txt"), "kilogram"); // in place, another size
    QCOMPARE(client.request("GET", "/docs/k.txt").body, QByteArray("kilogram"));
    fx.write(QStringLiteral("share/docs/k.new"), "megagram");
    QVERIFY(::rename(QFile::encodeName(fx.root + QStringLiteral("/docs/k.new")).constData(),
                     QFile::encodeName(path).constData()) == 0); // replaced, the same size
    QCOMPARE(client.request("GET", "/docs/k.txt").body, QByteArray("megagram"));
    QVERIFY(QFile::remove(path));
    QCOMPARE(client.request("GET", "/docs/k.txt").status, 404);
    testing::await(service.stop());
}

void TestLanWebServer::longWorkLeavesTheOtherConnectionsServed()
{
    // A listing that takes long (a huge folder, a hung disk: here held by the observer) must
    // not hold the requests of the connections that share a server thread with it.
    LanFixture fx;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> held{false};
    WebServerService service(0, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    service.setWorkObserver([&](const QString &path) {
        if (path != QLatin1String("/files"))
            return;
        std::unique_lock lock(mutex);
        held = true;
        released.wait(lock, [&] { return release; });
    });
    testing::await(service.start());
    const auto letGo = [&] {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    };
    auto unblock = qScopeGuard(letGo);

    // Open connections first, so that they are spread over the server's threads before the
    // listing holds one of them; a thread that holds still accepts nothing new.
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>(service.boundPort()));
        clients.back()->setReadTimeoutMs(15000);
        QCOMPARE(clients.back()->request("GET", "/docs/a.txt").status, 200);
    }
    int listingStatus = 0;
    std::thread listing([&] { listingStatus = clients.front()->request("GET", "/files").status; });
    auto joinListing = qScopeGuard([&] {
        letGo();
        listing.join();
    });
    QTRY_VERIFY(held.load());
    for (std::size_t i = 1; i < clients.size(); ++i) {
        const RawHttpResponse response = clients[i]->request("GET", "/docs/a.txt");
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("alpha"));
    }
    letGo();
    joinListing.dismiss();
    listing.join();
    QCOMPARE(listingStatus, 200);
    testing::await(service.stop());
}

void TestLanWebServer::requestsOverlapOnTheirOwnThreads()
{
    // A client that sends half an upload and waits must not hold up another client.
    LanFixture fx;
    RunningServer server(fx.root);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    const QByteArray head = QByteArray("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=QuillonSlowBoundary\r\n"
                            "Content-Length: 100000\r\n\r\n--QuillonSlowBoundary\r\nContent-Disposition: form-data; name=\"f\"; "
                            "filename=\"slow.bin\"\r\n\r\n")
                            + QByteArray(8000, 'a');
    QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
    RawHttpClient client(server.port());
    QCOMPARE(client.request("GET", "/files").status, 200);
    QTRY_COMPARE(fx.leftoverTemporaries().size(), 1); // the slow part spools beside its target
    ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(fx.leftoverTemporaries().isEmpty(), 20000);
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/slow.bin")));
}

namespace {

// A connection that has sent the head and some of an upload's body, and then waits.
int openSlowUpload(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    const QByteArray head = QByteArray("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                                       "boundary=QuillonSlowBoundary\r\nContent-Length: 100000\r\n\r\n"
                                       "--QuillonSlowBoundary\r\nContent-Disposition: form-data; name=\"f\"; "
                                       "filename=\"slow.bin\"\r\n\r\n")
                            + QByteArray(8000, 'a');
    ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    return fd;
}

} // namespace

void TestLanWebServer::stopLetsRequestsInProgressFinish()
{
    LanFixture fx;
    {
        WebServerService service(0, fx.root, QStringLiteral("t"));
        service.setBindAddress(QHostAddress::LocalHost);
        testing::await(service.start());
        const quint16 port = service.boundPort();
        const int fd = openSlowUpload(port);
        QTRY_COMPARE(fx.leftoverTemporaries().size(), 1);
        QCoro::Task<> stopping = service.stop();
        QCOMPARE(service.state(), WebServerState::stopping);
        RawHttpClient late(port);
        QVERIFY(!late.request("GET", "/files").ok); // no longer accepting
        QTest::qWait(300);
        QCOMPARE(service.state(), WebServerState::stopping); // still waiting for the upload
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), WebServerState::stopped, 20000);
        testing::await(std::move(stopping));
        QVERIFY(fx.leftoverTemporaries().isEmpty());
    }
    {
        // Destroyed while a stop waits: the connection is closed, nothing hangs.
        auto service = std::make_unique<WebServerService>(0, fx.root, QStringLiteral("t"));
        service->setBindAddress(QHostAddress::LocalHost);
        testing::await(service->start());
        const int fd = openSlowUpload(service->boundPort());
        QTRY_COMPARE(fx.leftoverTemporaries().size(), 1);
        QCoro::Task<> stopping = service->stop();
        QTest::qWait(100);
        service.reset();
        QTest::qWait(100);
        QVERIFY(fx.leftoverTemporaries().isEmpty());
        ::close(fd);
    }
}

namespace {

// A connection to 127.0.0.1 (from the loopback address `from`) that has sent `bytes` and then
// waits, or -1.
int openHolding(quint16 port, const QByteArray &bytes, const char *from = "127.0.0.1")
{
    return openHeldConnection(port, from, bytes);
}

// True when the server has closed the connection (end of stream or reset), after reading
// whatever reply came before.
bool closedByServer(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

} // namespace

void TestLanWebServer::stopEndsHeldRequestsAfterTheGrace_data()
{
    QTest::addColumn<QByteArray>("held"); // what the held connection sends
    QTest::addColumn<bool>("trickle");    // keeps sending one header byte at a time
    QTest::newRow("trickling header") << QByteArray("GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ") << true;
    QTest::newRow("slow download") << QByteArray("GET /download?file=big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                   << false;
    QTest::newRow("slow folder download")
        << QByteArray("GET /download?file=random HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false;
    QTest::newRow("named pipe download") << QByteArray("GET /download?file=pipe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                         << false;
    QTest::newRow("named pipe as a static file") << QByteArray("GET /pipe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                                 << false;
}

void TestLanWebServer::stopEndsHeldRequestsAfterTheGrace()
{
    QFETCH(QByteArray, held);
    QFETCH(bool, trickle);
    LanFixture fx;
    const QByteArray pipe = QFile::encodeName(fx.root + QStringLiteral("/pipe"));
    QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
    {
        QFile big(fx.root + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(256) * 1024 * 1024)); // far more than the socket buffers hold
    }
    if (held.contains("file=random")) { // a folder whose archive is far larger than those too
        QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        fx.write(QStringLiteral("share/random/bytes.bin"), bytes);
    }
    const auto grace = std::chrono::milliseconds(300);
    WebServerService service(0, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    service.setStopGrace(grace);
    testing::await(service.start());
    const quint16 port = service.boundPort();
    // Whatever happens, nobody stays blocked on the pipe: a writer lets a blocked reader go.
    const auto releasePipe = qScopeGuard([&] {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    });

    const int fd = openHolding(port, held);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QTimer trickler;
    QObject::connect(&trickler, &QTimer::timeout, [fd] { ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (trickle)
        trickler.start(50);
    QTest::qWait(200); // the request is in the server's hands

    QCoro::Task<> stopping = service.stop();
    QCoro::Task<> starting = service.start(); // asked for while the stop still finishes
    QTRY_COMPARE_WITH_TIMEOUT(service.state(), WebServerState::running, int(grace.count()) + 1000);
    testing::await(std::move(stopping));
    testing::await(std::move(starting));
    trickler.stop();
    QTRY_VERIFY(closedByServer(fd));

    RawHttpClient client(service.boundPort());
    QCOMPARE(client.request("GET", "/files").status, 200);
    const auto listed = parseJson(client.request("GET", "/files").body);
    for (const auto &entry : listed["files"])
        QVERIFY(entry["name"].get<std::string>() != "pipe"); // a pipe is never listed
    testing::await(service.stop());
    QCOMPARE(service.state(), WebServerState::stopped);
}

void TestLanWebServer::quitEndsTheServerLikeAStop()
{
    LanFixture fx;
    WebServerService *service = WebServerManager::instance().initOrGet(0, fx.root, QStringLiteral("t"));
    service->setBindAddress(QHostAddress::LocalHost);
    service->setStopGrace(std::chrono::milliseconds(200));
    testing::await(service->start());
    const quint16 port = service->boundPort();
    const int held = openHolding(port, "GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: x");
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    QTest::qWait(100);

    WebServerManager::instance().shutdown(); // what the application's quit runs
    QVERIFY(!WebServerManager::instance().current());
    QVERIFY(closedByServer(held));
    RawHttpClient late(port);
    QVERIFY(!late.request("GET", "/files").ok);
}

void TestLanWebServer::oneAddressCannotLockOthersOut()
{
    // 2,000 sockets here and the server's side of them: more than a default soft limit allows.
    rlimit files{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 8192 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 4200)
        QSKIP("needs about 4,200 open files; the hard limit here is lower");
    LanFixture fx;
    WebServerService service(0, fx.root, QStringLiteral("t"));
    service.setBindAddress(QHostAddress::LocalHost);
    service.setHeaderDeadline(std::chrono::milliseconds(1500));
    testing::await(service.start());
    const quint16 port = service.boundPort();

    std::vector<int> idle;
    const auto closeIdle = qScopeGuard([&] {
        for (const int fd : idle)
            ::close(fd);
    });
    for (int i = 0; i < 2000; ++i) {
        // Half send nothing, half the start of a request line that never ends.
        const int fd = openHolding(port, i % 2 ? QByteArray("GET /files HT") : QByteArray());
        QVERIFY(fd >= 0);
        idle.push_back(fd);
    }

    for (int i = 0; i < 100; ++i) {
        RawHttpClient other(port);
        other.setSourceAddress("127.0.0.2");
        other.setReadTimeoutMs(1000);
        const RawHttpResponse response = other.request("GET", "/files");
        QVERIFY2(response.ok && response.status == 200, qPrintable(QStringLiteral("request %1").arg(i)));
    }

    // The held connections end by the header deadline, not by the long idle time-out.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(), closedByServer), 10000);
}

void TestLanWebServer::newAddressesKeepAShareOfTheConnections()
{
    LanFixture fx;
    RunningServer server(fx.root);
    RawHttpClient early(server.port()); // a client that already holds a connection
    early.setSourceAddress("127.0.2.1");
    QCOMPARE(early.request("GET", "/files").status, 200);

    // Many addresses, each at its own limit, fill all but the share kept for new addresses.
    std::vector<int> held;
    const auto closeHeld = qScopeGuard([&] {
        for (const int fd : held)
            ::close(fd);
    });
    for (int a = 1; a <= 15; ++a) {
        const QByteArray from = "127.0.1." + QByteArray::number(a);
        for (int i = 0; i < 32; ++i) {
            held.push_back(openHolding(server.port(), "GET /files HTTP/1.1\r\n", from.constData()));
            QVERIFY(held.back() >= 0);
        }
    }
    RawHttpClient second(server.port());
    second.setSourceAddress("127.0.2.1");
    second.setReadTimeoutMs(3000);
    QVERIFY(!second.request("GET", "/files").ok); // an address already in is held back
    RawHttpClient fresh(server.port());
    fresh.setSourceAddress("127.0.3.1");
    fresh.setReadTimeoutMs(3000);
    QCOMPARE(fresh.request("GET", "/files").status, 200);
}

void TestLanWebServer::foreignHostIsRefusedOnEveryRoute_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("withOrigin");
    const QList<QPair<QByteArray, QByteArray>> routes{
        {"GET", "/"},
        {"GET", "/files"},
        {"GET", "/download?file=docs/a.txt"},
        {"GET", "/download?file=docs"},
        {"GET", "/docs/a.txt"},
        {"GET", "/web_res/app.js"},
        {"POST", "/delete?file=docs/a.txt"},
        {"POST", "/create_file?file=made.txt"},
        {"POST", "/create_folder?folder=made"},
        {"POST", "/save?file=docs/a.txt"},
        {"POST", "/upload"},
    };
    for (const auto &[method, target] : routes) {
        for (const bool withOrigin : {false, true}) {
            QTest::addRow("%s %s, rebound name%s", method.constData(), target.constData(),
                          withOrigin ? ", own origin" : "")
                << method << target << QByteArray("evil.example:@") << withOrigin;
        }
        QTest::addRow("%s %s, name without port", method.constData(), target.constData())
            << method << target << QByteArray("evil.example") << false;
        QTest::addRow("%s %s, lookalike of localhost", method.constData(), target.constData())
            << method << target << QByteArray("localhost.evil.example:@") << false;
    }
}

void TestLanWebServer::foreignHostIsRefusedOnEveryRoute()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QFETCH(bool, withOrigin);
    LanFixture fx;
    RunningServer server(fx.root);
    host.replace("@", QByteArray::number(server.port()));
    RawHttpClient::Headers headers{{"Host", host}};
    if (withOrigin)
        headers.append(qMakePair(QByteArray("Origin"), "http://" + host));
    QByteArray body;
    if (target == "/upload") {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=B0undary")));
        body = RawHttpClient::multipartBody("B0undary", {{"dropped.txt", "dropped"}});
    } else if (target.startsWith("/save")) {
        body = "overwritten";
    }
    const QByteArray before = LanFixture::snapshot(fx.root);
    RawHttpClient client(server.port());
    const RawHttpResponse response = client.request(method, target, headers, body);
    QCOMPARE(response.status, 403);
    QVERIFY(!response.body.contains("alpha"));
    QCOMPARE(LanFixture::snapshot(fx.root), before);
}

void TestLanWebServer::ownHostNamesAreServed_data()
{
    QTest::addColumn<QByteArray>("host"); // "@" is the port
    QTest::newRow("loopback address") << QByteArray("127.0.0.1:@");
    QTest::newRow("loopback address without port") << QByteArray("127.0.0.1");
    QTest::newRow("localhost") << QByteArray("localhost:@");
    QTest::newRow("localhost in capitals") << QByteArray("LocalHost:@");
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:@");
    const QByteArray name = QHostInfo::localHostName().toUtf8();
    if (!name.isEmpty()) {
        QTest::newRow("host name") << name + ":@";
        if (!name.endsWith(".local"))
            QTest::newRow("host name .local") << name + ".local:@";
    }
    // The addresses the sharing tab offers (the request itself still goes over loopback).
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || !address.scopeId().isEmpty())
            continue;
        const QByteArray literal = address.protocol() == QAbstractSocket::IPv6Protocol
                                       ? "[" + address.toString().toUtf8() + "]"
                                       : address.toString().toUtf8();
        QTest::addRow("machine address %s", literal.constData()) << literal + ":@";
    }
}

void TestLanWebServer::ownHostNamesAreServed()
{
    QFETCH(QByteArray, host);
    LanFixture fx;
    RunningServer server(fx.root);
    host.replace("@", QByteArray::number(server.port()));
    RawHttpClient client(server.port());
    const RawHttpClient::Headers headers{{"Host", host}};
    QCOMPARE(client.request("GET", "/files", headers).status, 200);
    QCOMPARE(client.request("GET", "/download?file=docs/a.txt", headers).body, QByteArray("alpha"));
    const QByteArray origin = "http://" + host;
    QCOMPARE(client.request("POST", "/create_file?file=made.txt", {{"Host", host}, {"Origin", origin}}).status, 200);
    QVERIFY(QFileInfo::exists(fx.root + QStringLiteral("/made.txt")));
}

QTEST_GUILESS_MAIN(TestLanWebServer)
#include "tst_lan_web_server.moc"
