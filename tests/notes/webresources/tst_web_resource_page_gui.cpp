// The web resources page on a loopback configuration host: its address, the cache version
// that decides whether it downloads again, and its failure text (a web view needs a display).

#include "core/appearance/translation_controller.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/load_failure_support.h"
#include "fakes/test_support.h"
#include "notes/webresources/web_resource_page.h"
#include "widgets/markdown/markdown_content_loader.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using namespace std::chrono_literals;

class TestWebResourcePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void defaults();
    void downloadsOncePerVersion();
    void failureText();
    void offlineSaysWhyAndRetries();

private:
    // Opens the page and waits until its content view has loaded.
    std::unique_ptr<WebResourcePage> open();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
};

void TestWebResourcePage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
    m_server->route("GET", WebResourcePageState::kPath, FakeHttpResponse::text(QByteArrayLiteral("# Resources\n\n- one")));
    MarkdownContentLoader::setDownloadTimeout(10s);
}

void TestWebResourcePage::cleanup()
{
    MarkdownContentLoader::setDownloadTimeout(MarkdownContentLoader::kDefaultDownloadTimeout);
    m_server.reset();
    m_home.reset();
    m_settings.reset();
}

std::unique_ptr<WebResourcePage> TestWebResourcePage::open()
{
    auto page = std::make_unique<WebResourcePage>();
    page->resize(800, 600);
    page->show();
    MarkdownContentWidget *content = page->content();
    if (!QTest::qWaitFor([content] { return !content->isLoading() && (content->text() || content->errorText()); }, 20000))
        qWarning("the content view did not finish loading");
    return page;
}

void TestWebResourcePage::defaults()
{
    WebResourcePageState state;
    QVERIFY(state.address().isEmpty());
    QCOMPARE(state.version(), 0);
    state._initializeApp();
    QCOMPARE(state.address(), maker_hosts::kDefaultConfigBaseUrl + QStringLiteral("/Vantrel/help/webresource.txt"));
    QCOMPARE(state.version(), 1);
    // The base is used as it stands, with no separator added or removed.
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), QStringLiteral("http://127.0.0.1:9/x/"));
    state._initializeApp();
    QCOMPARE(state.address(), QStringLiteral("http://127.0.0.1:9/x//Vantrel/help/webresource.txt"));
}

void TestWebResourcePage::downloadsOncePerVersion()
{
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), m_server->url().toString());
    {
        auto page = open();
        QCOMPARE(page->content()->text().value_or(QString()), QStringLiteral("# Resources\n\n- one"));
        QCOMPARE(page->content()->configuration().version, 1);
    }
    QCOMPARE(m_server->requestsTo(WebResourcePageState::kPath).size(), 1);
    {
        auto page = open();
        QVERIFY(page->content()->text().has_value());
    }
    QCOMPARE(m_server->requestsTo(WebResourcePageState::kPath).size(), 1);
    AppSetting::setUserIntConfig(WebResourcePageState::kVersionKey, 2);
    {
        auto page = open();
        QVERIFY(page->content()->text().has_value());
    }
    QCOMPARE(m_server->requestsTo(WebResourcePageState::kPath).size(), 2);
}

void TestWebResourcePage::failureText()
{
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), m_server->url(QStringLiteral("/missing")).toString());
    auto page = open();
    QCOMPARE(page->content()->errorText().value_or(QString()), QStringLiteral("Load failed (404)"));
}

// Offline the page says why in a sentence, keeps the technical text below it, and its
// button loads again: the text replaces the notice once the host answers.
void TestWebResourcePage::offlineSaysWhyAndRetries()
{
    bool offline = true;
    m_server->route("GET", WebResourcePageState::kPath, [&offline](const FakeHttpRequest &) {
        FakeHttpResponse response = FakeHttpResponse::text("# Back online");
        response.noAnswer = offline;
        return response;
    });
    MarkdownContentLoader::setDownloadTimeout(300ms);
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), m_server->url().toString());
    auto page = open();
    const testing::ShownLoadFailure shown = testing::shownLoadFailure(page.get());
    QCOMPARE(shown.sentence, trKey(QStringLiteral("common.load_failure.no_answer")));
    QVERIFY2(shown.detail.startsWith(QStringLiteral("Load failed")), qPrintable(shown.detail));
    QVERIFY(shown.retry && shown.retry->isVisible());

    offline = false;
    shown.retry->click();
    QTRY_COMPARE_WITH_TIMEOUT(page->content()->text().value_or(QString()), QStringLiteral("# Back online"), 20000);
    QVERIFY(!page->content()->errorText());
    QVERIFY(!testing::shownLoadFailure(page.get()).retry);
}

QTEST_MAIN(TestWebResourcePage)
#include "tst_web_resource_page_gui.moc"
