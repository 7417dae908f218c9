#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/load_failure_support.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "widgets/markdown/markdown_content_loader.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(quillon::FetchFailure)

// The loading and caching of the Markdown content widget, and the widget's failure display
// (which needs no web view).
class TestMarkdownContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void cacheFileNames();
    void cacheFileNamesNeverCollide();
    void versionDecidesTheDownload();
    void storedFileServesVersionZero();
    void versionMinusOneAlwaysDownloads();
    void unreadableCacheIsDownloadedAgain();
    void inlineContentWins();
    void nothingToLoad();
    void failureKinds_data();
    void failureKinds();
    void failures_data();
    void failures();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();
    void cacheWriteFailureStillShowsTheText();
    void widgetShowsTheFailureText();
    void widgetIgnoresAnOutdatedLoad();

private:
    MarkdownLoadResult load(const QString &path, int version, const QString &content = {});
    QString cachePath(const QString &path) const;
    int downloads() const { return int(m_server->requestsTo(QStringLiteral("/help/alert.txt")).size()); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestMarkdownContent::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
    m_server->route("GET", QStringLiteral("/help/alert.txt"),
                    FakeHttpResponse::text(QByteArrayLiteral("# Notice\n\nServers änderten sich.")));
    MarkdownContentLoader::setDownloadTimeout(10s);
}

void TestMarkdownContent::cleanup()
{
    MarkdownContentLoader::setDownloadTimeout(MarkdownContentLoader::kDefaultDownloadTimeout);
    m_server.reset();
    m_home.reset();
    m_settings.reset();
}

MarkdownLoadResult TestMarkdownContent::load(const QString &path, int version, const QString &content)
{
    MarkdownContentConfig config;
    config.content = content;
    config.url = path.isEmpty() ? QString() : m_server->url(path).toString();
    config.errorText = QStringLiteral("Load failed");
    config.version = version;
    return testing::await(MarkdownContentLoader::load(config));
}

QString TestMarkdownContent::cachePath(const QString &path) const
{
    return QDir(MarkdownContentLoader::cacheDirectory())
        .filePath(MarkdownContentLoader::cacheFileName(m_server->url(path).toString()));
}

void TestMarkdownContent::cacheFileNames()
{
    const QString url = QStringLiteral("https://cfg.example.com:8443/Vantrel/help/alert.txt?lang=en&v=2");
    const QString name = MarkdownContentLoader::cacheFileName(url);
    const QRegularExpression shape(QStringLiteral("^cfg\\.example\\.com_8443_Vantrel_help_alert\\.txt_lang=en_v=2-[0-9a-f]{16}\\.md$"));
    QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
    QCOMPARE(MarkdownContentLoader::cacheVersionKey(name), QStringLiteral("markdown_cache_version_") + name);
    QCOMPARE(MarkdownContentLoader::cacheFileName(url), name); // stable
    QVERIFY(MarkdownContentLoader::cacheDirectory().startsWith(m_home->path()));
    QVERIFY(MarkdownContentLoader::cacheDirectory().endsWith(QLatin1String("/cache")));
}

void TestMarkdownContent::cacheFileNamesNeverCollide()
{
    const QStringList urls{QStringLiteral("http://h.example/a/b"), QStringLiteral("https://h.example/a/b"),
                           QStringLiteral("https://h.example/a/b?c"), QStringLiteral("https://h.example/a/b_c"),
                           QStringLiteral("https://h.example/a_b_c")};
    QSet<QString> names;
    for (const QString &url : urls)
        names.insert(MarkdownContentLoader::cacheFileName(url));
    QCOMPARE(names.size(), urls.size());

    // A very long address still gives a name that a file system takes, without slashes.
    const QString longName = MarkdownContentLoader::cacheFileName(QStringLiteral("https://h.example/") + QString(2000, QLatin1Char('x')));
    QVERIFY(longName.toUtf8().size() < 200);
    QVERIFY(!MarkdownContentLoader::cacheFileName(QStringLiteral("https://h/../../etc/passwd")).contains(QLatin1Char('/')));
}

void TestMarkdownContent::versionDecidesTheDownload()
{
    const QString key = MarkdownContentLoader::cacheVersionKey(
        MarkdownContentLoader::cacheFileName(m_server->url(QStringLiteral("/help/alert.txt")).toString()));

    MarkdownLoadResult first = load(QStringLiteral("/help/alert.txt"), 3);
    QCOMPARE(first.text.value_or(QString()), QStringLiteral("# Notice\n\nServers änderten sich."));
    QVERIFY(!first.error);
    QCOMPARE(downloads(), 1);
    QCOMPARE(AppSetting::getUserIntConfig(key, 0), 3);
    QFile cached(cachePath(QStringLiteral("/help/alert.txt")));
    QVERIFY(cached.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(cached.readAll()), *first.text);

    // Same version again: served from the cache.
    m_server->route("GET", QStringLiteral("/help/alert.txt"), FakeHttpResponse::text(QByteArrayLiteral("new text")));
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 3).text.value_or(QString()), *first.text);
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 2).text.value_or(QString()), *first.text);
    QCOMPARE(downloads(), 1);

    // A newer version fetches again and is stored.
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 4).text.value_or(QString()), QStringLiteral("new text"));
    QCOMPARE(downloads(), 2);
    QCOMPARE(AppSetting::getUserIntConfig(key, 0), 4);
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 4).text.value_or(QString()), QStringLiteral("new text"));
    QCOMPARE(downloads(), 2);
    QVERIFY(m_server->requestsTo(QStringLiteral("/help/alert.txt")).at(0).header("authorization").isEmpty());
}

void TestMarkdownContent::storedFileServesVersionZero()
{
    QVERIFY(QDir().mkpath(MarkdownContentLoader::cacheDirectory()));
    QFile file(cachePath(QStringLiteral("/help/alert.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("cached before");
    file.close();
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 0).text.value_or(QString()), QStringLiteral("cached before"));
    QCOMPARE(downloads(), 0);
    // A missing file is fetched whatever the stored version says.
    QVERIFY(QFile::remove(file.fileName()));
    QVERIFY(load(QStringLiteral("/help/alert.txt"), 0).text);
    QCOMPARE(downloads(), 1);
}

void TestMarkdownContent::versionMinusOneAlwaysDownloads()
{
    QVERIFY(load(QStringLiteral("/help/alert.txt"), -1).text);
    QVERIFY(load(QStringLiteral("/help/alert.txt"), -1).text);
    QCOMPARE(downloads(), 2);
    const QString key = MarkdownContentLoader::cacheVersionKey(
        MarkdownContentLoader::cacheFileName(m_server->url(QStringLiteral("/help/alert.txt")).toString()));
    QCOMPARE(AppSetting::getUserIntConfig(key, 0), -1);
    // The file written then serves version 0 (stored -1 is below it: fetched again).
    QVERIFY(load(QStringLiteral("/help/alert.txt"), 0).text);
    QCOMPARE(downloads(), 3);
}

void TestMarkdownContent::unreadableCacheIsDownloadedAgain()
{
    QVERIFY(load(QStringLiteral("/help/alert.txt"), 1).text);
    QFile file(cachePath(QStringLiteral("/help/alert.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xff\xfe broken");
    file.close();
    QCOMPARE(load(QStringLiteral("/help/alert.txt"), 1).text.value_or(QString()),
             QStringLiteral("# Notice\n\nServers änderten sich."));
    QCOMPARE(downloads(), 2);
}

void TestMarkdownContent::inlineContentWins()
{
    const MarkdownLoadResult result = load(QStringLiteral("/help/alert.txt"), 3, QStringLiteral("**inline**"));
    QCOMPARE(result.text.value_or(QString()), QStringLiteral("**inline**"));
    QCOMPARE(downloads(), 0);
}

void TestMarkdownContent::nothingToLoad()
{
    const MarkdownLoadResult result = load(QString(), 0);
    QVERIFY(!result.text);
    QCOMPARE(result.error.value_or(QStringLiteral("unset")), QString());
}

void TestMarkdownContent::failureKinds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<FetchFailure>("failure");
    QTest::newRow("host not found") << 0 << int(QNetworkReply::HostNotFoundError) << FetchFailure::NoNetwork;
    QTest::newRow("network down") << 0 << int(QNetworkReply::TemporaryNetworkFailureError) << FetchFailure::NoNetwork;
    QTest::newRow("no route") << 0 << int(QNetworkReply::UnknownNetworkError) << FetchFailure::NoNetwork;
    QTest::newRow("refused") << 0 << int(QNetworkReply::ConnectionRefusedError) << FetchFailure::NoAnswer;
    QTest::newRow("timed out") << 0 << int(QNetworkReply::OperationCanceledError) << FetchFailure::NoAnswer;
    QTest::newRow("status") << 503 << int(QNetworkReply::ServiceUnavailableError) << FetchFailure::NoAnswer;
}

// Offline, the host's name is not found; a host that is there but silent did not answer.
void TestMarkdownContent::failureKinds()
{
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(FetchFailure, failure);
    HttpResult result;
    result.status = status;
    result.error = QNetworkReply::NetworkError(error);
    QCOMPARE(fetchFailureOf(result), failure);
}

void TestMarkdownContent::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // a regular expression
    QTest::addColumn<FetchFailure>("failure");

    QTest::newRow("not found") << "404" << "^Load failed \\(404\\)$" << FetchFailure::NoAnswer;
    QTest::newRow("server error") << "500" << "^Load failed \\(500\\)$" << FetchFailure::NoAnswer;
    QTest::newRow("malformed utf-8") << "utf8" << "^Load failed: .+" << FetchFailure::Unreadable;
    QTest::newRow("no answer within the time-out") << "timeout" << "^Load failed: timed out$" << FetchFailure::NoAnswer;
    QTest::newRow("refused connection") << "refused" << "^Load failed: .+" << FetchFailure::NoAnswer;
}

void TestMarkdownContent::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(FetchFailure, failure);
    FakeHttpResponse response = FakeHttpResponse::text("gone", 404);
    if (kind == QLatin1String("500"))
        response.status = 500;
    if (kind == QLatin1String("utf8"))
        response = FakeHttpResponse::text(QByteArray("ok \xc3\x28 bad"));
    if (kind == QLatin1String("timeout")) {
        response.noAnswer = true;
        MarkdownContentLoader::setDownloadTimeout(300ms);
    }
    m_server->route("GET", QStringLiteral("/help/alert.txt"), response);

    MarkdownContentConfig config;
    config.url = m_server->url(QStringLiteral("/help/alert.txt")).toString();
    if (kind == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        config.url = QStringLiteral("http://127.0.0.1:%1/help/alert.txt").arg(closed.serverPort());
        closed.close();
    }
    config.errorText = QStringLiteral("Load failed");
    config.version = 1;
    const MarkdownLoadResult result = testing::await(MarkdownContentLoader::load(config));
    QVERIFY(!result.text);
    QVERIFY2(QRegularExpression(expected).match(result.error.value_or(QString())).hasMatch(),
             qPrintable(result.error.value_or(QStringLiteral("<none>"))));
    QCOMPARE(result.failure, failure);
    // Nothing was cached and no version stored.
    QVERIFY(!QFile::exists(QDir(MarkdownContentLoader::cacheDirectory()).filePath(MarkdownContentLoader::cacheFileName(config.url))));
    QCOMPARE(AppSetting::getUserIntConfig(MarkdownContentLoader::cacheVersionKey(MarkdownContentLoader::cacheFileName(config.url)), 0), 0);
}

void TestMarkdownContent::onlyWebAddressesAreFetched_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("file") << "file";
    QTest::newRow("qrc") << "qrc";
    QTest::newRow("data") << "data";
}

// The address comes from settings the remote configuration may set (the FAQ host, the
// configuration base): a local file or a resource of the program is never read as the text.
void TestMarkdownContent::onlyWebAddressesAreFetched()
{
    QFETCH(QString, scheme);
    QFile secret(m_home->filePath(QStringLiteral("secret.md")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("private text of this machine");
    secret.close();
    MarkdownContentConfig config;
    config.url = scheme == QLatin1String("file") ? QUrl::fromLocalFile(secret.fileName()).toString()
                 : scheme == QLatin1String("qrc") ? QStringLiteral("qrc:/assets/locales/en_US.json")
                                                  : QStringLiteral("data:text/plain,private%20text");
    config.errorText = QStringLiteral("Load failed");
    config.version = 1;
    const MarkdownLoadResult result = testing::await(MarkdownContentLoader::load(config));
    QVERIFY2(!result.text, qPrintable(result.text.value_or(QString()).left(60)));
    QCOMPARE(result.error, std::optional<QString>(QStringLiteral("Load failed: not a web address")));
    QVERIFY(!QFile::exists(QDir(MarkdownContentLoader::cacheDirectory()).filePath(MarkdownContentLoader::cacheFileName(config.url))));
}

void TestMarkdownContent::cacheWriteFailureStillShowsTheText()
{
    // A plain file where the cache folder should be.
    const QString dir = MarkdownContentLoader::cacheDirectory();
    QFile blocker(dir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    testing::LogCapture log;
    const MarkdownLoadResult result = load(QStringLiteral("/help/alert.txt"), 2);
    QVERIFY(result.text);
    QVERIFY(!log.firstLineContainingAny({QStringLiteral("Failed to cache markdown content: ")}).isEmpty());
    const QString key = MarkdownContentLoader::cacheVersionKey(
        MarkdownContentLoader::cacheFileName(m_server->url(QStringLiteral("/help/alert.txt")).toString()));
    QVERIFY(!AppSetting::isConfigExist(key));
}

void TestMarkdownContent::widgetShowsTheFailureText()
{
    m_server->route("GET", QStringLiteral("/help/alert.txt"), FakeHttpResponse::text("gone", 404));
    MarkdownContentConfig config;
    config.url = m_server->url(QStringLiteral("/help/alert.txt")).toString();
    config.errorText = QStringLiteral("Load failed");
    config.version = 5;
    MarkdownContentWidget widget(config);
    QVERIFY(!widget.isLoading());
    QSignalSpy loaded(&widget, &MarkdownContentWidget::loaded);
    widget.show();
    QVERIFY(widget.isLoading());
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QVERIFY(!widget.isLoading());
    QCOMPARE(widget.errorText().value_or(QString()), QStringLiteral("Load failed (404)"));
    // A sentence a person can act on, the technical text below it, and a way to try again.
    const testing::ShownLoadFailure shown = testing::shownLoadFailure(&widget);
    QCOMPARE(shown.sentence, trKey(QStringLiteral("common.load_failure.no_answer")));
    QCOMPARE(shown.detail, QStringLiteral("Load failed (404)"));
    QVERIFY(shown.retry && shown.retry->isVisible());
    QVERIFY(!widget.view()); // no web view for a failure

    // Changing only the padding loads nothing; a new version loads again.
    config.padding = QMargins(0, 16, 0, 16);
    widget.setConfiguration(config);
    QVERIFY(!widget.isLoading());
    config.version = 6;
    widget.setConfiguration(config);
    QVERIFY(widget.isLoading());
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
    QCOMPARE(downloads(), 2);
}

void TestMarkdownContent::widgetIgnoresAnOutdatedLoad()
{
    FakeHttpResponse slow = FakeHttpResponse::text("slow text");
    slow.delayMs = 400;
    m_server->route("GET", QStringLiteral("/slow.txt"), slow);
    m_server->route("GET", QStringLiteral("/missing.txt"), FakeHttpResponse::text("x", 404));
    MarkdownContentConfig config;
    config.url = m_server->url(QStringLiteral("/slow.txt")).toString();
    config.errorText = QStringLiteral("Load failed");
    auto widget = std::make_unique<MarkdownContentWidget>(config);
    QSignalSpy loaded(widget.get(), &MarkdownContentWidget::loaded);
    widget->reload();
    config.url = m_server->url(QStringLiteral("/missing.txt")).toString();
    widget->setConfiguration(config);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QCOMPARE(widget->errorText().value_or(QString()), QStringLiteral("Load failed (404)"));
    // The slow reply arrives later and changes nothing; a widget gone before a reply is safe.
    QTest::qWait(600);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(widget->errorText().value_or(QString()), QStringLiteral("Load failed (404)"));
    config.url = m_server->url(QStringLiteral("/slow.txt")).toString();
    config.version = -1; // past the cache the first reply filled
    widget->setConfiguration(config);
    widget.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/slow.txt")).size(), qsizetype(2), 10000);
    QTest::qWait(600);
}

QTEST_MAIN(TestMarkdownContent)
#include "tst_markdown_content.moc"
