// The download page in a window: the usage events of its builds, the download cards and
// their dialog, the iOS layouts on either side of 500 pixels, the QR codes read back with
// zbar, and the terms dialog in front of the iOS link. The help texts point at a closed
// loopback port, so no web view is made here.

#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/qr_decode.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "nettools/download/app_download_page.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/overlay_dialog.h"
#include "widgets/qr_code_view.h"
#include "widgets/snackbar.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace quillon;
using State = AppDownloadPageState;
using Tab = AppDownloadPageState::Tab;

namespace {

struct Recorder {
    bool signedIn = true;
    QStringList events;
    QList<QUrl> opened;
    QStringList copied;

    State::Deps deps()
    {
        State::Deps d;
        d.isAuthenticated = [this] { return signedIn; };
        d.currentUserId = [] { return QStringLiteral("5b0e6a8e-1f3c-4d2a-9c7e-2a1b3c4d5e6f"); };
        d.userIntId = []() -> QCoro::Task<qint64> { co_return 42; };
        d.logEvent = [this](const QString &name) { events << name; };
        d.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        d.setClipboard = [this](const QString &text) { copied << text; };
        return d;
    }
};

const QStringList kSixEvents = {"buildIOSTab",     "buildAndroidTab", "buildMacTab",
                                "buildWindowsTab", "buildLinuxTab",   "buildOtherDevicesTab"};

QString key(const char *last)
{
    return State::kKeyPrefix + QLatin1String(last);
}

} // namespace

class TestAppDownloadPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void eventsOncePerBuild_data();
    void eventsOncePerBuild();
    void languageChangeBuildsAgain();
    void unusableAddressesOpenNothing_data();
    void unusableAddressesOpenNothing();
    void copyAndDownloadDialog();
    void iosLayoutBy500Pixels();
    void termsBeforeTheLink();
    void qrCodesReadBack();

private:
    void newWindow();
    AppDownloadPage *open(int width = 1000);
    OverlayDialog *topDialog() const { return OverlayDialog::topDialog(m_window.get()); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<Recorder> m_rec;
    std::unique_ptr<QWidget> m_window;
};

void TestAppDownloadPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    QCoreApplication::processEvents(); // the language's change notice, before any page
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(fakes::freeLoopbackPort()));
    m_rec = std::make_unique<Recorder>();
    newWindow();
}

void TestAppDownloadPage::newWindow()
{
    m_window = std::make_unique<QWidget>();
    new QVBoxLayout(m_window.get());
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
}

void TestAppDownloadPage::cleanup()
{
    // The help texts load from a closed port; their requests end before the window goes, so
    // no load is still pending when the program exits.
    // Watched: while one finishes, a page built again can delete the others.
    const QList<MarkdownContentWidget *> helps = m_window->findChildren<MarkdownContentWidget *>();
    for (const QPointer<MarkdownContentWidget> help : QList<QPointer<MarkdownContentWidget>>(helps.begin(), helps.end()))
        QTRY_VERIFY_WITH_TIMEOUT(!help || !help->isLoading(), 10000);
    m_window.reset();
    m_rec.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

AppDownloadPage *TestAppDownloadPage::open(int width)
{
    auto *page = new AppDownloadPage(m_rec->deps(), m_window.get());
    m_window->layout()->addWidget(page);
    m_window->resize(width, 760);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("the window was not shown");
    return page;
}

void TestAppDownloadPage::eventsOncePerBuild_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("six tabs") << 0 << kSixEvents;
    QTest::newRow("seven tabs") << 2 << QStringList{"buildKivoraTab"} + kSixEvents;
}

void TestAppDownloadPage::eventsOncePerBuild()
{
    QFETCH(int, version);
    QFETCH(QStringList, events);
    AppSetting::setUserIntConfig(State::kKivoraVersionKey, version);
    AppDownloadPage *page = open();
    QCOMPARE(page->tabCount(), events.size());
    QCOMPARE(m_rec->events, events);
    QCOMPARE(page->currentTab(), 0);
    QCOMPARE(page->tabButton(0)->text(),
             version > 0 ? QStringLiteral("Other products") : QStringLiteral("iOS"));

    // Switching tabs and resizing build nothing.
    for (int i = 0; i < page->tabCount(); ++i) {
        page->tabButton(i)->click();
        QCOMPARE(page->currentTab(), i);
    }
    m_window->resize(520, 700);
    QCoreApplication::processEvents();
    QCOMPARE(m_rec->events, events);

    // The link's arrival builds the page again.
    page->state()->setTermsDialog([]() -> QCoro::Task<bool> { co_return true; });
    testing::await(page->state()->_onViewIosLink());
    QCOMPARE(m_rec->events, events + events);
    QCOMPARE(page->currentTab(), page->tabCount() - 1);
}

void TestAppDownloadPage::languageChangeBuildsAgain()
{
    AppDownloadPage *page = open();
    page->setCurrentTab(1);
    QVERIFY(m_translations->changeLocale(QStringLiteral("zh_CN")));
    QTRY_COMPARE(page->tabButton(1)->text(), QStringLiteral("安卓"));
    QCOMPARE(page->tabButton(4)->text(), QStringLiteral("Linux"));
    QCOMPARE(page->tabCount(), kSixEvents.size());
    QCOMPARE(page->currentTab(), 1);
    QCOMPARE(m_rec->events, kSixEvents + kSixEvents);
}

void TestAppDownloadPage::unusableAddressesOpenNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("script") << QStringLiteral("javascript:alert(document.cookie)");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
}

void TestAppDownloadPage::unusableAddressesOpenNothing()
{
    QFETCH(QString, address);
    AppSetting::setUserStringConfig(State::kWindowsUrlKey, address);
    AppDownloadPage *page = open();
    page->setCurrentTab(3);
    QSignalSpy notices(page->state(), &State::notice);
    for (QAbstractButton *button : {page->copyButton(Tab::Windows), page->downloadButton(Tab::Windows)}) {
        QVERIFY(button);
        button->click();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.takeFirst().at(0).toString(), State::kLinkUnavailableKey);
        QCOMPARE(Snackbar::current(m_window.get())->text(), QStringLiteral("This download link is not available"));
        QVERIFY(!topDialog());
    }
    QVERIFY(m_rec->copied.isEmpty());
    QVERIFY(m_rec->opened.isEmpty());
    // The other cards keep their own addresses.
    page->copyButton(Tab::MacOS)->click();
    QCOMPARE(m_rec->copied, QStringList{State::kDefaultMacosUrl});
}

void TestAppDownloadPage::copyAndDownloadDialog()
{
    const QString address = QStringLiteral("https://mirror.example/QuillonSetup.zip");
    AppSetting::setUserStringConfig(State::kWindowsUrlKey, address);
    AppDownloadPage *page = open();
    page->setCurrentTab(3);
    QSignalSpy notices(page->state(), &State::notice);

    page->copyButton(Tab::Windows)->click();
    QCOMPARE(m_rec->copied, QStringList{address});
    QCOMPARE(notices.takeFirst().at(0).toString(), key("download.link_copied"));

    page->downloadButton(Tab::Windows)->click();
    OverlayDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Download"));
    const QString about = dialog->findChild<QLabel *>(QStringLiteral("aboutToDownload"))->text();
    QVERIFY2(about.contains(QLatin1String("Quillon")) && !about.contains(QLatin1String("{title}")), qPrintable(about));
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("newWindowNote"))->text().isEmpty());
    dialog->findChild<QPushButton *>(QStringLiteral("downloadCancelButton"))->click();
    QTRY_VERIFY(!topDialog());
    QVERIFY(m_rec->opened.isEmpty());
    QVERIFY(notices.isEmpty());

    page->downloadButton(Tab::Windows)->click();
    QVERIFY(topDialog());
    topDialog()->findChild<QPushButton *>(QStringLiteral("downloadNowButton"))->click();
    QTRY_VERIFY(!topDialog());
    QCOMPARE(m_rec->opened, QList<QUrl>{QUrl(address)});
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), key("download.opening_page"));
}

void TestAppDownloadPage::iosLayoutBy500Pixels()
{
    AppDownloadPage *page = open(900);
    AppDownloadIosTab *ios = page->iosTab();
    QVERIFY(ios);
    QTRY_VERIFY(ios->isVisible());
    const int margin = m_window->width() - page->tabContents()->width();
    for (int width : {499, 500, 499}) {
        m_window->resize(width + margin, 760);
        QTRY_COMPARE(ios->width(), width);
        QCOMPARE(ios->isWideLayout(), width >= 500);
        QCOMPARE(page->iosHelp()->minimumHeight() > 0, width < 500);
        // Side by side, the panel stands right of the help text; stacked, above it.
        const QRect panel = ios->panel()->geometry();
        const QRect help = page->iosHelp()->geometry();
        if (width >= 500) {
            QVERIFY(panel.left() >= help.right());
        } else {
            QVERIFY(panel.bottom() <= help.top());
        }
        QCOMPARE(ios->panel()->width(), AppDownloadPage::kLinkPanelWidth);
    }
    QCOMPARE(m_rec->events, kSixEvents);
}

void TestAppDownloadPage::termsBeforeTheLink()
{
    AppDownloadPage *page = open();
    QSignalSpy notices(page->state(), &State::notice);
    QVERIFY(page->linkField()->text().isEmpty());
    QVERIFY(!page->linkField()->isVisible());
    QVERIFY(!page->iosQrView());

    m_rec->signedIn = false;
    page->viewLinkButton()->click();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.takeFirst().at(0).toString(), State::kNotLoggedInKey);
    QVERIFY(!topDialog());

    m_rec->signedIn = true;
    page->viewLinkButton()->click();
    OverlayDialog *terms = topDialog();
    QVERIFY(terms);
    QCOMPARE(terms->objectName(), QStringLiteral("termsDialog"));
    QVERIFY(!terms->isDismissible());
    QTest::keyClick(terms, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(topDialog(), terms);
    // A second press while the terms are shown opens nothing more.
    page->viewLinkButton()->click();
    QCOMPARE(OverlayDialog::openDialogs(m_window.get()).size(), 1);
    terms->findChild<QPushButton *>(QStringLiteral("termsCancelButton"))->click();
    QTRY_VERIFY(!topDialog());
    QTRY_VERIFY(!page->state()->isBuildingLink());
    QVERIFY(page->state()->iosLink().isEmpty());
    QCOMPARE(m_rec->events, kSixEvents);

    page->viewLinkButton()->click();
    QVERIFY(topDialog());
    topDialog()->findChild<QPushButton *>(QStringLiteral("termsAgreeButton"))->click();
    QTRY_VERIFY(!page->state()->iosLink().isEmpty());
    QTRY_VERIFY(!topDialog());
    const QString link = page->state()->iosLink();
    QVERIFY(link.endsWith(QLatin1String("&token=&indexnum=42")));
    QCOMPARE(page->linkField()->text(), link);
    QTRY_VERIFY(page->linkField()->isVisible());
    QVERIFY(page->linkField()->isReadOnly());

    // Once built, the button does nothing.
    page->viewLinkButton()->click();
    QVERIFY(!topDialog());
    QCOMPARE(page->state()->iosLink(), link);
    QCOMPARE(m_rec->events.size(), 2 * kSixEvents.size());

    // The copy icon of the field copies the link.
    page->linkField()->findChild<QAction *>(QStringLiteral("copyIosLink"))->trigger();
    QCOMPARE(m_rec->copied, QStringList{link});
}

void TestAppDownloadPage::qrCodesReadBack()
{
    const QString android = QStringLiteral("https://mirror.example/download/quillon.apk?channel=lan&v=2");
    AppSetting::setUserStringConfig(State::kAndroidUrlKey, android);
    AppSetting::setUserStringConfig(State::kIosTokenKey, QStringLiteral("tk+1"));
    AppDownloadPage *page = open();
    page->state()->setTermsDialog([]() -> QCoro::Task<bool> { co_return true; });
    testing::await(page->state()->_onViewIosLink());
    QVERIFY(page->iosQrView());
    QTRY_VERIFY(page->iosQrView()->isVisible());
    QCOMPARE(testing::decodeQr(page->iosQrView()->grab().toImage()), page->state()->iosLink());

    page->setCurrentTab(1);
    QrCodeView *code = page->androidQrView();
    QVERIFY(code);
    QTRY_VERIFY(code->isVisible());
    QCOMPARE(code->text(), android);
    QCOMPARE(testing::decodeQr(code->grab().toImage()), android);

    // A code is offered only for an address the buttons would accept.
    m_window.reset();
    newWindow();
    AppSetting::setUserStringConfig(State::kAndroidUrlKey, QStringLiteral("javascript:alert(1)"));
    page = open();
    QVERIFY(page->androidQrView()->text().isEmpty());
}

QTEST_MAIN(TestAppDownloadPage)
#include "tst_app_download_page.moc"
