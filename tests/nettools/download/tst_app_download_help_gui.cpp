// The download page's help texts on a loopback configuration host: their addresses, the iOS
// text fetched at every opening by default, the sibling application's text cached by its
// version, and the failure text (a web view needs a display).

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/load_failure_support.h"
#include "fakes/test_support.h"
#include "nettools/download/app_download_page.h"
#include "widgets/markdown/markdown_content_loader.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;
using State = AppDownloadPageState;

class TestAppDownloadHelp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void iosTextFetchedAtEveryOpening();
    void siblingTextCachedByVersion();
    void failureText();
    void offlineSaysWhyAndRetries_data();
    void offlineSaysWhyAndRetries();

private:
    // Opens the page on its first tab and waits until that tab's help text has loaded.
    std::unique_ptr<AppDownloadPage> open(bool sibling = false);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestAppDownloadHelp::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
    m_server->route("GET", State::kIosHelpPath, FakeHttpResponse::text(QByteArrayLiteral("## iOS\n\nScan the code.")));
    m_server->route("GET", State::kKivoraHelpPath, FakeHttpResponse::text(QByteArrayLiteral("## Kivora\n\nA browser.")));
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), m_server->url().toString());
    MarkdownContentLoader::setDownloadTimeout(10s);
}

void TestAppDownloadHelp::cleanup()
{
    MarkdownContentLoader::setDownloadTimeout(MarkdownContentLoader::kDefaultDownloadTimeout);
    m_server.reset();
    m_home.reset();
    m_settings.reset();
}

std::unique_ptr<AppDownloadPage> TestAppDownloadHelp::open(bool sibling)
{
    State::Deps deps;
    deps.logEvent = [](const QString &) {};
    auto page = std::make_unique<AppDownloadPage>(deps);
    page->resize(900, 700);
    page->show();
    MarkdownContentWidget *help = sibling ? page->kivoraHelp() : page->iosHelp();
    if (!help || !QTest::qWaitFor([help] { return !help->isLoading() && (help->text() || help->errorText()); }, 20000))
        qWarning("the help text did not finish loading");
    return page;
}

void TestAppDownloadHelp::iosTextFetchedAtEveryOpening()
{
    for (int opening = 1; opening <= 2; ++opening) {
        auto page = open();
        QCOMPARE(page->iosHelp()->configuration().url, m_server->url().toString() + State::kIosHelpPath);
        QCOMPARE(page->iosHelp()->configuration().version, -1);
        QCOMPARE(page->iosHelp()->text().value_or(QString()), QStringLiteral("## iOS\n\nScan the code."));
        QCOMPARE(m_server->requestsTo(State::kIosHelpPath).size(), opening);
    }
    // The sibling tab is not there, so its text is never asked for.
    QVERIFY(m_server->requestsTo(State::kKivoraHelpPath).isEmpty());
}

void TestAppDownloadHelp::siblingTextCachedByVersion()
{
    AppSetting::setUserIntConfig(State::kKivoraVersionKey, 1);
    for (int opening = 1; opening <= 2; ++opening) {
        auto page = open(true);
        QCOMPARE(page->kivoraHelp()->configuration().version, 1);
        QCOMPARE(page->kivoraHelp()->text().value_or(QString()), QStringLiteral("## Kivora\n\nA browser."));
    }
    QCOMPARE(m_server->requestsTo(State::kKivoraHelpPath).size(), 1);
    AppSetting::setUserIntConfig(State::kKivoraVersionKey, 2);
    open(true);
    QCOMPARE(m_server->requestsTo(State::kKivoraHelpPath).size(), 2);
    // Only the shown tab loads: the iOS text waits until its tab is chosen.
    QVERIFY(m_server->requestsTo(State::kIosHelpPath).isEmpty());
}

void TestAppDownloadHelp::failureText()
{
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), m_server->url(QStringLiteral("/gone")).toString());
    auto page = open();
    QCOMPARE(page->iosHelp()->errorText().value_or(QString()), QStringLiteral("Load failed (404)"));
}

void TestAppDownloadHelp::offlineSaysWhyAndRetries_data()
{
    QTest::addColumn<bool>("sibling");
    QTest::newRow("iOS help") << false;
    QTest::newRow("sibling application help") << true;
}

// Offline a help text says why, keeps the technical text below, and its button loads again.
void TestAppDownloadHelp::offlineSaysWhyAndRetries()
{
    QFETCH(bool, sibling);
    bool offline = true;
    const QString path = sibling ? State::kKivoraHelpPath : State::kIosHelpPath;
    m_server->route("GET", path, [&offline](const FakeHttpRequest &) {
        FakeHttpResponse response = FakeHttpResponse::text("## Back online");
        response.noAnswer = offline;
        return response;
    });
    if (sibling)
        AppSetting::setUserIntConfig(State::kKivoraVersionKey, 1);
    MarkdownContentLoader::setDownloadTimeout(300ms);
    auto page = open(sibling);
    MarkdownContentWidget *help = sibling ? page->kivoraHelp() : page->iosHelp();
    QVERIFY(help && help->errorText());
    const testing::ShownLoadFailure shown = testing::shownLoadFailure(help);
    QCOMPARE(shown.sentence, trKey(QStringLiteral("common.load_failure.no_answer")));
    QVERIFY2(shown.detail.startsWith(QStringLiteral("Load failed")), qPrintable(shown.detail));
    QVERIFY(shown.retry && shown.retry->isVisible());

    offline = false;
    shown.retry->click();
    QTRY_COMPARE_WITH_TIMEOUT(help->text().value_or(QString()), QStringLiteral("## Back online"), 20000);
    QVERIFY(!testing::shownLoadFailure(help).retry);
}

QTEST_MAIN(TestAppDownloadHelp)
#include "tst_app_download_help_gui.moc"
