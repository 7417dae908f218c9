// The FAQ dialog with its text loaded and rendered (a web view needs a display). With
// QUILLON_SCREENS_DIR set, the dialog is saved there as netaccel-faq.png.

#include "core/app_setting.h"
#include "core/service_locator.h"
#include "core/theme_controller.h"
#include "core/translation_controller.h"
#include "netaccel/network_acceleration_page.h"
#include "widgets/markdown_content_widget.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"

#include <QDialog>
#include <QDir>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::fakes;

class TestFaqDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheLoadedText();
};

void TestFaqDialog::showsTheLoadedText()
{
    testing::ScopedSettings settings;
    ServiceLocator::clear();
    TranslationController translations;
    translations.initTranslations();
    ServiceLocator::put(&translations);
    ThemeController theme;
    ServiceLocator::put(&theme);

    FakeHttpServer host;
    QVERIFY(host.listen());
    host.route("GET", QStringLiteral("/Vantrel/help/qa_en.txt"),
               FakeHttpResponse::text("## How do I connect?\n\nPick a server, then tap the round button.\n"));
    AppSetting::setUserStringConfig(QStringLiteral("faqBaseUrl"), host.url().toString(QUrl::StripTrailingSlash));

    QWidget window;
    window.resize(1280, 800);
    window.show();
    QDialog *dialog = showFAQ(&window);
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
        QVERIFY(window.grab().save(dir + QStringLiteral("/netaccel-faq.png")));
    }
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(guard.isNull());
    ServiceLocator::clear();
}

QTEST_MAIN(TestFaqDialog)
#include "tst_faq_dialog_gui.moc"
