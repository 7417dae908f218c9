// The FAQ view with its text loaded and rendered (a web view needs a display), and its
// cache: the text is downloaded again only when `qa_version` rises. With QUILLON_SCREENS_DIR
// set, the view is saved there as netaccel-faq.png.

#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/load_failure_support.h"
#include "fakes/test_support.h"
#include "widgets/faq_view.h"
#include "widgets/markdown/markdown_content_loader.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/overlay_dialog.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

class TestFaqView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showsTheLoadedText();
    void higherVersionDownloadsAgain();
    void offlineSaysWhyAndRetries();

private:
    // Opens the view, waits for its text and closes it with its button.
    void openAndClose(const QString &expected);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<FakeHttpServer> m_host;
    std::unique_ptr<QWidget> m_window;
};

void TestFaqView::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    // The text cache lives in the application-support folder: a private one per test.
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    m_theme = std::make_unique<ThemeController>();
    ServiceLocator::put(m_theme.get());
    m_host = std::make_unique<FakeHttpServer>();
    QVERIFY(m_host->listen());
    AppSetting::setUserStringConfig(FaqView::kHostKey, m_host->url().toString(QUrl::StripTrailingSlash));
    m_window = std::make_unique<QWidget>();
    m_window->resize(1280, 800);
    m_window->show();
}

void TestFaqView::cleanup()
{
    m_window.reset();
    m_host.reset();
    ServiceLocator::clear();
    m_theme.reset();
    m_translations.reset();
    m_settings.reset();
    m_home.reset();
}

void TestFaqView::openAndClose(const QString &expected)
{
    QPointer<OverlayDialog> dialog = showFAQ(m_window.get());
    auto *body = dialog->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
    QVERIFY(body);
    QTRY_VERIFY_WITH_TIMEOUT(body->text().has_value(), 20000);
    QVERIFY2(body->text()->contains(expected), qPrintable(*body->text()));
    QVERIFY(!body->errorText());
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(dialog.isNull());
}

void TestFaqView::showsTheLoadedText()
{
    m_host->route("GET", FaqView::kEnglishPath,
                  FakeHttpResponse::text("## How do I connect?\n\nPick a server, then tap the round button.\n"));
    QPointer<OverlayDialog> dialog = showFAQ(m_window.get());
    auto *body = dialog->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
    QVERIFY(body);
    QTRY_VERIFY_WITH_TIMEOUT(body->text().has_value(), 20000);
    QVERIFY(body->text()->contains(QStringLiteral("How do I connect?")));
    QVERIFY(!body->errorText());
    QVERIFY(dialog->isVisible());

    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (!dir.isEmpty()) {
        QTest::qWait(1500); // the web view draws its first frame
        QDir().mkpath(dir);
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/netaccel-faq.png")));
    }
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(dialog.isNull());
}

void TestFaqView::higherVersionDownloadsAgain()
{
    QByteArray text = "First edition";
    m_host->route("GET", FaqView::kEnglishPath, [&text](const FakeHttpRequest &) { return FakeHttpResponse::text(text); });
    AppSetting::setUserIntConfig(FaqView::kVersionKey, 3);
    openAndClose(QStringLiteral("First edition"));
    QCOMPARE(m_host->requestsTo(FaqView::kEnglishPath).size(), 1);

    // The same version: the cached copy, though the host has a newer text.
    text = "Second edition";
    openAndClose(QStringLiteral("First edition"));
    QCOMPARE(m_host->requestsTo(FaqView::kEnglishPath).size(), 1);

    AppSetting::setUserIntConfig(FaqView::kVersionKey, 4);
    openAndClose(QStringLiteral("Second edition"));
    QCOMPARE(m_host->requestsTo(FaqView::kEnglishPath).size(), 2);
}

// Offline the view says why, keeps the technical text below, and its button loads again.
void TestFaqView::offlineSaysWhyAndRetries()
{
    bool offline = true;
    m_host->route("GET", FaqView::kEnglishPath, [&offline](const FakeHttpRequest &) {
        FakeHttpResponse response = FakeHttpResponse::text("## Back online");
        response.noAnswer = offline;
        return response;
    });
    MarkdownContentLoader::setDownloadTimeout(std::chrono::milliseconds(300));
    QPointer<OverlayDialog> dialog = showFAQ(m_window.get());
    auto *body = dialog->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
    QVERIFY(body);
    QTRY_VERIFY_WITH_TIMEOUT(body->errorText().has_value(), 20000);
    const testing::ShownLoadFailure shown = testing::shownLoadFailure(dialog);
    MarkdownContentLoader::setDownloadTimeout(MarkdownContentLoader::kDefaultDownloadTimeout);
    QCOMPARE(shown.sentence, trKey(QStringLiteral("common.load_failure.no_answer")));
    QVERIFY2(shown.detail.startsWith(QStringLiteral("Load failed")), qPrintable(shown.detail));
    QVERIFY(shown.retry && shown.retry->isVisible());

    offline = false;
    shown.retry->click();
    QTRY_VERIFY_WITH_TIMEOUT(body->text().has_value(), 20000);
    QVERIFY(body->text()->contains(QStringLiteral("Back online")));
    QVERIFY(!testing::shownLoadFailure(dialog).retry);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(dialog.isNull());
}

QTEST_MAIN(TestFaqView)
#include "tst_faq_view_gui.moc"
