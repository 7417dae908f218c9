// The network acceleration frame: the wide and narrow layouts, the subpages by index, the
// version text and update button, the FAQ dialog, and the control panel's screens. With
// QUILLON_SCREENS_DIR set, the screens are saved there as PNG files.

#include "core/account/auth_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "fakes/url_catcher.h"
#include "native/channel/fake_channel.h"
#include "netaccel/controlpanel/control_panel_page.h"
#include "netaccel/controlpanel/network_acceleration_page.h"
#include "netaccel/netaccel_hooks.h"
#include "netaccel/settings/accelerator_settings_page.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"
#include "shell/theme_applier.h"
#include "widgets/connect_button.h"
#include "widgets/faq_view.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/marquee_text.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using Script = FakeChannel::Script;
using namespace std::chrono_literals;

namespace {

class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

ServerEntry sampleServer()
{
    nlohmann::ordered_json json;
    json["id"] = "1";
    json["namecn"] = "Tokyo 01";
    json["nameCustom"] = "";
    return ServerEntry::fromJson(json);
}

void saveScreen(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

class TestNetworkAccelerationPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layoutByWidth_data();
    void layoutByWidth();
    void layoutFollowsTheWindow();
    void drawerClosesOnChoice();
    void subpagesByIndex();
    void leftSubpageShowsNoLateResult();
    void versionAndUpdateButton_data();
    void versionAndUpdateButton();
    void faqDialog_data();
    void faqDialog();
    void controlPanelScreens_data();
    void controlPanelScreens();
    void panelFollowsTheTheme_data();
    void panelFollowsTheTheme();
    void proxyModeDialog();
    void startFailedDialog_data();
    void startFailedDialog();
    void serverSelectionInPanelPlace();
    void homeIconOpensOnlyWebAddresses_data();
    void homeIconOpensOnlyWebAddresses();

private:
    std::unique_ptr<QWidget> window(int width);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_service;
    QString m_notice;
};

void TestNetworkAccelerationPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    // A chosen server host, so the accelerator settings subpage reads it at once instead of
    // waiting for the account service that these tests never start.
    AppSetting::setUserStringConfig(QStringLiteral("usedDomain"), QStringLiteral("vantrel.net"));
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());
    NetAccelHooks::reset();
    NetControllerEventBus::reset();
    m_notice.clear();
    m_channel = std::make_unique<FakeChannel>();
    m_channel->setReply(QStringLiteral("getProxyStats"), Script::value(QVariantMap{{QStringLiteral("success"), false}}));
    m_service = std::make_unique<ProxyService>(m_channel.get());
    ProxyService::Hooks hooks;
    hooks.buildMorvexConfig = [](ServerEntry, CoreListenSettings) -> QCoro::Task<QString> {
        co_return QStringLiteral("/data/start_cfg.json");
    };
    hooks.getMyIp = [](QString, int, QString) -> QCoro::Task<QString> { co_return QStringLiteral("203.0.113.9"); };
    hooks.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    m_service->setHooks(hooks);
    ControlPanelPage::setDefaultDepsFactory([this] {
        ControlPanelState::Deps deps;
        deps.proxy = m_service.get();
        deps.getServerById = [](QString) -> QCoro::Task<std::optional<ServerEntry>> { co_return sampleServer(); };
        deps.checkFirstRun = [] {};
        deps.noticeMessage = [this]() -> QCoro::Task<QString> { co_return m_notice; };
        deps.logEvent = [](const QString &) {};
        deps.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(0ms); };
        deps.openUrl = [](const QUrl &) { return true; };
        deps.setClipboard = [](const QString &) {};
        return deps;
    });
}

void TestNetworkAccelerationPage::cleanup()
{
    // Pauses and queries still under way end before the objects they use go.
    QTest::qWait(20);
    ControlPanelPage::setDefaultDepsFactory({});
    NetAccelHooks::reset();
    m_service.reset();
    m_channel.reset();
    ServiceLocator::clear();
    m_translations.reset();
    m_settings.reset();
}

std::unique_ptr<QWidget> TestNetworkAccelerationPage::window(int width)
{
    auto host = std::make_unique<QWidget>();
    host->resize(width, 800);
    return host;
}

void TestNetworkAccelerationPage::layoutByWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<int>("headerGap");
    QTest::newRow("599") << 599 << true << 16;
    QTest::newRow("600") << 600 << false << 16;
    QTest::newRow("601") << 601 << false << 1;
    QTest::newRow("1280") << 1280 << false << 1;
}

void TestNetworkAccelerationPage::layoutByWidth()
{
    QFETCH(int, width);
    QFETCH(bool, narrow);
    QFETCH(int, headerGap);
    NetworkAccelerationPage page;
    page.resize(width, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.isNarrow(), narrow);
    QCOMPARE(page.headerGap(), headerGap);
    QCOMPARE(page.appBar()->isVisible(), narrow);
    QCOMPARE(page.sidebar()->isVisible(), !narrow);
    QCOMPARE(page.sidebar()->width(), NetworkAccelerationPage::kSidebarWidth);
    QVERIFY(!page.isDrawerOpen());
    if (narrow) {
        auto *help = page.findChild<QToolButton *>(QStringLiteral("helpButton"));
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->toolTip(), QStringLiteral("Help"));
        // The help button opens the shared FAQ view (nothing answers on its host here).
        AppSetting::setUserStringConfig(FaqView::kHostKey, QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort()));
        help->click();
        QPointer<OverlayDialog> faq = page.findChild<OverlayDialog *>(QStringLiteral("faqDialog"));
        QVERIFY(faq && faq->isVisible());
        faq->done(QDialog::Rejected);
        QTRY_VERIFY(faq.isNull());
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("appBarTitle"))->text(), QStringLiteral("Quillon"));
    } else {
        // Side by side: the page area starts after the 8-point gap and the sidebar.
        QCOMPARE(page.sidebar()->x(), 8);
        QCOMPARE(page.currentSubpage()->mapTo(&page, QPoint(0, 0)).x(), 8 + NetworkAccelerationPage::kSidebarWidth);
    }

    // Growing or shrinking across 600 changes the layout.
    page.resize(narrow ? 900 : 500, 800);
    QTRY_COMPARE(page.isNarrow(), !narrow);
    QCOMPARE(page.appBar()->isVisible(), !narrow);
}

// Beside the home page's rail the page is narrower than its window: the window decides.
void TestNetworkAccelerationPage::layoutFollowsTheWindow()
{
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    auto *rail = new QWidget(&host);
    rail->setFixedWidth(54);
    row->addWidget(rail);
    auto *page = new NetworkAccelerationPage(&host);
    row->addWidget(page, 1);
    host.resize(600, 800);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(page->width() < 600);
    QVERIFY(!page->isNarrow());
    QCOMPARE(page->headerGap(), 16);
    host.resize(599, 800);
    QTRY_VERIFY(page->isNarrow());
    host.resize(601, 800);
    QTRY_VERIFY(!page->isNarrow());
    QCOMPARE(page->headerGap(), 1);
}

void TestNetworkAccelerationPage::drawerClosesOnChoice()
{
    NetworkAccelerationPage page;
    page.resize(599, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    QVERIFY(page.isDrawerOpen());
    QVERIFY(page.sidebar()->isVisible());
    saveScreen(&page, QStringLiteral("netaccel-drawer"));
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("sidebarItem3")), Qt::LeftButton);
    QCOMPARE(page.selectedIndex(), 3);
    // A click selects the entry without leaving a focus frame on it.
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("sidebarItem3"))->hasFocus());
    QVERIFY(!page.isDrawerOpen());
    QCOMPARE(page.currentSubpage()->objectName(), QStringLiteral("ToolboxPage"));

    // The app bar's title goes back to the control panel.
    QTest::mouseClick(page.findChild<QLabel *>(QStringLiteral("appBarTitle")), Qt::LeftButton);
    QCOMPARE(page.selectedIndex(), 0);
    QVERIFY(qobject_cast<ControlPanelPage *>(page.currentSubpage()));

    // A tap beside the open drawer closes it.
    page.openDrawer();
    QVERIFY(page.isDrawerOpen());
    QTest::mouseClick(page.findChild<QWidget *>(QStringLiteral("drawerScrim")), Qt::LeftButton, {}, QPoint(500, 400));
    QVERIFY(!page.isDrawerOpen());
}

void TestNetworkAccelerationPage::subpagesByIndex()
{
    NetworkAccelerationPage page;
    page.resize(1000, 800);
    page.show();
    QPointer<QWidget> panel = page.currentSubpage();
    QVERIFY(qobject_cast<ControlPanelPage *>(panel));
    const QStringList names = {QStringLiteral("RuleEditorPage"), QStringLiteral("AcceleratorSettingsPage"),
                               QStringLiteral("ToolboxPage"), QStringLiteral("AppDownloadPage")};
    for (int i = 1; i <= 4; ++i) {
        page.selectIndex(i);
        QCOMPARE(page.currentSubpage()->objectName(), names.at(i - 1));
    }
    // Leaving a subpage disposes it, with its state; coming back builds a new one.
    QTRY_VERIFY(panel.isNull());
    QPointer<QWidget> download = page.currentSubpage();
    page.selectIndex(5);
    QVERIFY(qobject_cast<ControlPanelPage *>(page.currentSubpage()));
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("sidebarItem0"))->isChecked());
    QTRY_VERIFY(download.isNull());
    QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("RuleEditorPage")).size(), 0);
    page.selectIndex(1);
    QCOMPARE(page.currentSubpage()->objectName(), QStringLiteral("RuleEditorPage"));
    page.selectIndex(0);
    QVERIFY(qobject_cast<ControlPanelPage *>(page.currentSubpage()));
}

void TestNetworkAccelerationPage::leftSubpageShowsNoLateResult()
{
    // A host test that answers after the user moved on must not show its outcome over the
    // subpage now shown.
    Gate gate;
    bool answered = false;
    AcceleratorSettingsState::Hooks hooks = AcceleratorSettingsState::defaultHooks();
    hooks.isPublicIpAddress = []() -> QCoro::Task<bool> { co_return false; };
    hooks.getAllLocalIpAddresses = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("127.0.0.1")}; };
    hooks.getCanUseLocalIpAddress = []() -> QCoro::Task<QString> { co_return QStringLiteral("127.0.0.1"); };
    hooks.getServerMainDomain = []() -> QCoro::Task<QString> { co_return QStringLiteral("vantrel.net"); };
    hooks.getServerHostList = [] { return HostMap{{QStringLiteral("vantrel.net"), QStringLiteral("Net")}}; };
    hooks.getAuthAPIHostList = [] { return HostMap{{QStringLiteral("https://api.vantrel.net"), QStringLiteral("A")}}; };
    hooks.testApiConnection = [&gate, &answered]() -> QCoro::Task<QJsonObject> {
        co_await qCoro(&gate, &Gate::opened);
        answered = true;
        co_return QJsonObject{{QStringLiteral("success"), true}};
    };
    NetAccelHooks::instance().subpage = [hooks](int index) -> QWidget * {
        return index == 2 ? new AcceleratorSettingsPage(hooks) : nullptr;
    };
    NetworkAccelerationPage page;
    page.resize(1000, 800);
    page.show();
    page.selectIndex(2);
    auto *settings = qobject_cast<AcceleratorSettingsPage *>(page.currentSubpage());
    QVERIFY(settings);
    QTRY_VERIFY(settings->isLoaded());
    settings->_testAuthApiHost();
    QVERIFY(Snackbar::current(&page)); // "testing…"
    page.selectIndex(3);
    QTRY_VERIFY(!Snackbar::current(&page));
    gate.open();
    QTRY_VERIFY(answered);
    QTest::qWait(20);
    QVERIFY(!Snackbar::current(&page));
}

namespace {

// Answers every update offer with "later" and counts the offers.
class CountingUpdateUi : public UpdateUi {
public:
    int offers = 0;
    QCoro::Task<Choice> showUpdateDialog(QString, QString, QString, bool, Offer) override
    {
        ++offers;
        co_return Choice::Later;
    }
    void openProgressDialog() override {}
    bool isProgressDialogOpen() const override { return false; }
    void closeProgressDialog() override {}
    QCoro::Task<void> showErrorDialog(QString, QString) override { co_return; }
    QCoro::Task<void> showInstallReadyDialog(bool) override { co_return; }
    void showAlertMessage(int, QString) override {}
};

} // namespace

void TestNetworkAccelerationPage::versionAndUpdateButton_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("shown");
    QTest::newRow("newer version announced") << true << "3.1.0" << true;
    QTest::newRow("same version") << true << "2.0.0" << false;
    QTest::newRow("unreadable announcement") << true << "three" << false;
    QTest::newRow("no update service") << false << "3.1.0" << false;
}

void TestNetworkAccelerationPage::versionAndUpdateButton()
{
    QFETCH(bool, registered);
    QFETCH(QString, latest);
    QFETCH(bool, shown);
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), latest);
    UpdateService::Hooks hooks = UpdateService::defaultHooks();
    hooks.currentVersion = [] { return QStringLiteral("2.0.0"); };
    UpdateService updates(hooks);
    CountingUpdateUi ui;
    updates.setUi(&ui);
    if (registered)
        ServiceLocator::put(&updates);

    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    NetworkAccelerationPage page;
    page.resize(1000, 800);
    page.show();
    // The initial text until the application's version has been read.
    QCOMPARE(page.versionText(), QStringLiteral("3.0.0"));
    QTRY_COMPARE(page.versionText(), QStringLiteral("3.2.1"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("versionText"))->text(), QStringLiteral("3.2.1"));
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(page.updateButton()->isVisible(), shown);
    if (!shown)
        return;
    QCOMPARE(page.updateButton()->text(), QStringLiteral("Update now"));
    // Every tap offers the update again, though the first offer was already made.
    page.updateButton()->click();
    QTRY_COMPARE(ui.offers, 1);
    QVERIFY(updates.updateDialogShown());
    page.updateButton()->click();
    QTRY_COMPARE(ui.offers, 2);
}

void TestNetworkAccelerationPage::faqDialog_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("path");
    QTest::newRow("english, wide") << "en_US" << 1280 << "/Vantrel/help/qa_en.txt";
    QTest::newRow("chinese, narrow") << "zh_CN" << 560 << "/Vantrel/help/qa_cn.txt";
    QTest::newRow("other language") << "de_DE" << 1280 << "/Vantrel/help/qa_en.txt";
}

// The dialog's address and cache version, its two forms, and a text that cannot be loaded
// (the loaded text is shown by the web view, tested with a display in tst_faq_dialog_gui).
void TestNetworkAccelerationPage::faqDialog()
{
    QFETCH(QString, language);
    QFETCH(int, width);
    QFETCH(QString, path);
    FakeHttpServer host;
    QVERIFY(host.listen());
    host.route("GET", path, FakeHttpResponse::text("gone", 404));
    AppSetting::setUserStringConfig(QStringLiteral("faqBaseUrl"), host.url().toString(QUrl::StripTrailingSlash));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), language);
    AppSetting::setUserIntConfig(QStringLiteral("qa_version"), 7);

    auto hostWindow = window(width);
    hostWindow->show();
    QDialog *dialog = showFAQ(hostWindow.get());
    QVERIFY(dialog->isVisible());
    auto *overlay = qobject_cast<OverlayDialog *>(dialog);
    QVERIFY(overlay);
    QCOMPARE(overlay->placement() == OverlayDialog::Placement::FullPage, width < 600);
    QCOMPARE(overlay->isDismissible(), width >= 600);
    QCOMPARE(overlay->window(), hostWindow.get());
    auto *body = dialog->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
    QVERIFY(body);
    QCOMPARE(body->configuration().url, host.url(path).toString());
    QCOMPARE(body->configuration().version, 7);
    QCOMPARE(body->configuration().errorText, QStringLiteral("Load failed"));
    QCOMPARE(body->configuration().padding, std::optional<QMargins>(QMargins(0, 16, 0, 16)));
    QTRY_VERIFY_WITH_TIMEOUT(body->errorText().has_value(), 10000);
    QVERIFY(body->errorText()->startsWith(QStringLiteral("Load failed")));
    QVERIFY(dialog->isVisible());
    QCOMPARE(host.requestsTo(path).size(), 1);
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(guard.isNull());
}

void TestNetworkAccelerationPage::controlPanelScreens_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::newRow("light wide") << false << 1280;
    QTest::newRow("dark wide") << true << 1280;
    QTest::newRow("light narrow") << false << 560;
}

void TestNetworkAccelerationPage::controlPanelScreens()
{
    QFETCH(bool, dark);
    QFETCH(int, width);
    const ColorScheme scheme = ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme);
    ThemeApplier::apply(dark ? ThemeGenerator::dark(scheme) : ThemeGenerator::light(scheme));
    const QString suffix = QStringLiteral("-%1-%2").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(width);
    m_notice = QStringLiteral("Scheduled maintenance of the Tokyo servers tonight from 02:00 to 03:00, "
                              "connections may drop for a few minutes.");

    NetworkAccelerationPage page;
    page.resize(width, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *panel = qobject_cast<ControlPanelPage *>(page.currentSubpage());
    QVERIFY(panel);
    ControlPanelState *state = panel->state();
    QTRY_VERIFY(state->isInitialized());
    QTRY_VERIFY(!state->noticeText().isEmpty());
    QCOMPARE(panel->connectButton()->label(), QStringLiteral("Disconnected"));
    QVERIFY(panel->connectButton()->isInteractive());
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("runningInfo"))->text(), QStringLiteral("Tap the button to connect"));
    QVERIFY(!panel->findChild<QToolButton *>(QStringLiteral("copyCommandButton"))->isVisible());
    QTest::qWait(50);
    saveScreen(&page, QStringLiteral("control-panel-disconnected") + suffix);
    // The running-info chip tells the two states apart beyond the button's label.
    auto meanColour = [](QWidget *w) {
        const QImage image = w->grab().toImage();
        double r = 0, g = 0, b = 0;
        const int n = image.width() * image.height();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                r += c.redF(); g += c.greenF(); b += c.blueF();
            }
        return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
    };
    auto *chip = panel->findChild<QWidget *>(QStringLiteral("runningInfoChip"));
    QVERIFY(chip);
    const QColor disconnectedChip = meanColour(chip);

    m_channel->enqueue(QStringLiteral("startProxy"), Script::value(QVariantMap{{QStringLiteral("success"), true}}));
    QTest::mouseClick(panel->connectButton(), Qt::LeftButton);
    QCOMPARE(panel->connectButton()->label(), QStringLiteral("Connecting…"));
    QVERIFY(!panel->connectButton()->isInteractive());
    QTRY_COMPARE_WITH_TIMEOUT(panel->connectButton()->label(), QStringLiteral("Connected"), 10000);
    QVERIFY(panel->connectButton()->isInteractive());
    QCOMPARE(panel->connectButton()->look(), ConnectButton::Look::Connected);
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("runningInfo"))->text(), QStringLiteral("Running on 127.0.0.1:2022"));
    QVERIFY(panel->findChild<QToolButton *>(QStringLiteral("copyCommandButton"))->isVisible());
    // The grow-in and shimmer end, and the button stops drawing frames.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->connectButton()->isAnimating(), 10000);
    saveScreen(&page, QStringLiteral("control-panel-connected") + suffix);
    const QColor connectedChip = meanColour(chip);
    const int apart = std::abs(connectedChip.red() - disconnectedChip.red())
            + std::abs(connectedChip.green() - disconnectedChip.green())
            + std::abs(connectedChip.blue() - disconnectedChip.blue());
    QVERIFY2(apart > 40, qPrintable(QStringLiteral("%1 vs %2").arg(connectedChip.name(), disconnectedChip.name())));

    // The copy button's message.
    panel->findChild<QToolButton *>(QStringLiteral("copyCommandButton"))->click();
    QCOMPARE(panel->messageText(), QStringLiteral("Proxy command copied to the clipboard"));
    ThemeApplier::apply(ThemeGenerator::light(scheme));
}

void TestNetworkAccelerationPage::panelFollowsTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The panel's icons stand out from the theme's surface, and a failed connection is told on
// the alert colour.
void TestNetworkAccelerationPage::panelFollowsTheTheme()
{
    QFETCH(bool, dark);
    const ColorScheme scheme = ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme);
    ThemeApplier::apply(dark ? ThemeGenerator::dark(scheme) : ThemeGenerator::light(scheme));
    NetworkAccelerationPage page;
    page.resize(1280, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *panel = qobject_cast<ControlPanelPage *>(page.currentSubpage());
    QVERIFY(panel);
    QTRY_VERIFY(panel->state()->isInitialized());

    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // The colour of an icon's solid pixels.
    auto ink = [](const QPixmap &pixmap) {
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255)
                    return image.pixelColor(x, y);
        return QColor();
    };
    const QColor surface = panel->palette().color(QPalette::Window);
    const QColor tapIcon = ink(panel->findChild<QLabel *>(QStringLiteral("runningInfoIcon"))->pixmap());
    QVERIFY(tapIcon.isValid());
    QVERIFY2(contrast(tapIcon, surface) >= 3.0, qPrintable(QStringLiteral("%1 on %2").arg(tapIcon.name(), surface.name())));
    for (int i = 0; i < 5; ++i) {
        auto *item = page.findChild<QPushButton *>(QStringLiteral("sidebarItem%1").arg(i));
        const QColor itemInk = ink(item->icon().pixmap(QSize(20, 20), 1.0, QIcon::Normal, QIcon::Off));
        QVERIFY2(itemInk.isValid() && contrast(itemInk, surface) >= 3.0, qPrintable(item->objectName()));
    }

    Q_EMIT panel->state()->message(QStringLiteral("Connection failed: host gone"),
                                   ControlPanelState::MessageKind::Failure, 3000);
    Snackbar *shown = Snackbar::current(page.window());
    QVERIFY(shown);
    QCOMPARE(shown->backgroundColour(), QColor(244, 67, 54));
    ThemeApplier::apply(ThemeGenerator::light(scheme));
}

void TestNetworkAccelerationPage::proxyModeDialog()
{
    ControlPanelPage panel;
    panel.resize(900, 700);
    panel.show();
    QTRY_VERIFY(panel.state()->isInitialized());
    panel.findChild<QWidget *>(QStringLiteral("proxyModeRow"));
    QTest::mouseClick(panel.findChild<QWidget *>(QStringLiteral("proxyModeRow")), Qt::LeftButton);
    QDialog *dialog = panel.proxyModeDialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("mode_tun"))->isChecked());
    saveScreen(dialog->window(), QStringLiteral("control-panel-proxy-mode"));
    // The current mode keeps the dialog open; another one closes it and is stored.
    dialog->findChild<QRadioButton *>(QStringLiteral("mode_tun"))->click();
    QVERIFY(dialog->isVisible());
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QRadioButton *>(QStringLiteral("mode_tunfix"))->click();
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QString()), QStringLiteral("tunfix"));
    QCOMPARE(panel.findChild<QWidget *>(QStringLiteral("proxyModeRow"))->findChildren<QLabel *>().at(2)->text(),
             QStringLiteral("TUN compatibility mode"));

    // A panel that goes away takes its open mode dialog with it.
    QWidget window;
    window.resize(900, 700);
    auto *shortLived = new ControlPanelPage(&window);
    window.show();
    QTRY_VERIFY(shortLived->state()->isInitialized());
    shortLived->_switchProxyMethod();
    QPointer<QDialog> left = shortLived->proxyModeDialog();
    QVERIFY(left && left->parent() != shortLived);
    delete shortLived;
    QTRY_VERIFY(left.isNull());
}

void TestNetworkAccelerationPage::startFailedDialog_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("Start failed: ")
                           << QStringLiteral("A proxy port is already in use by another program.");
    QTest::newRow("fr_FR") << QStringLiteral("fr_FR") << QStringLiteral("Échec du démarrage\u00A0: ")
                           << QStringLiteral("Un port du proxy est déjà utilisé par un autre programme.");
}

void TestNetworkAccelerationPage::startFailedDialog()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QVERIFY(m_translations->changeLocale(language));
    ControlPanelPage panel;
    panel.resize(900, 700);
    panel.show();
    QTRY_VERIFY(panel.state()->isInitialized());
    m_channel->enqueue(QStringLiteral("startProxy"), Script::error(QStringLiteral("port_in_use"), QStringLiteral("port_in_use")));
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(panel.warningDialog(), 10000);
    QCOMPARE(panel.connectButton()->label(), trKey(QStringLiteral("controlpanelpage.Disconnected")));
    QDialog *dialog = panel.warningDialog();
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("startFailedTitle"))->text(), title);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("startFailedText"))->text(), text);
    QVERIFY(!qobject_cast<OverlayDialog *>(dialog)->isDismissible());
    saveScreen(dialog->window(), QStringLiteral("control-panel-start-failed-") + language);
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_VERIFY(guard.isNull());
}

void TestNetworkAccelerationPage::serverSelectionInPanelPlace()
{
    AppSetting::setUserBoolConfig(QStringLiteral("show_kivora5"), true);
    NetAccelHooks::ServerResult result;
    QString selectedId;
    bool kivoraTab = false;
    NetAccelHooks::instance().serverSelection = [&](NetAccelHooks::ServerResult onResult, const QString &id, bool tab) {
        result = std::move(onResult);
        selectedId = id;
        kivoraTab = tab;
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("ServerSelectionPage"));
        return page;
    };
    ControlPanelPage panel;
    panel.resize(900, 700);
    panel.show();
    QTRY_VERIFY(panel.state()->isInitialized());
    QTest::mouseClick(panel.findChild<QWidget *>(QStringLiteral("serverRow")), Qt::LeftButton);
    QPointer<QWidget> page = panel.findChild<QWidget *>(QStringLiteral("ServerSelectionPage"));
    QVERIFY(page && page->isVisible());
    QCOMPARE(selectedId, QStringLiteral("1"));
    QVERIFY(kivoraTab);
    QVERIFY(!panel.connectButton()->isVisible());

    // Another server, page closing: the panel is back and shows the new server.
    nlohmann::ordered_json json;
    json["id"] = "5";
    json["namecn"] = "Tokyo 01";
    result(ServerEntry::fromJson(json), false);
    QTRY_VERIFY(page.isNull());
    QVERIFY(panel.connectButton()->isVisible());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("tavoroserver"), QString()), QStringLiteral("5"));

    // Without a server selection plugged in, a placeholder offers the way back.
    NetAccelHooks::instance().serverSelection = {};
    QTest::mouseClick(panel.findChild<QWidget *>(QStringLiteral("serverRow")), Qt::LeftButton);
    auto *back = panel.findChild<QPushButton *>(QStringLiteral("backButton"));
    QVERIFY(back && back->isVisible());
    back->click();
    QTRY_VERIFY(panel.connectButton()->isVisible());
    QVERIFY(!panel.state()->serverPageOpen());
}

void TestNetworkAccelerationPage::homeIconOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("address"); // setting homePageUrl, from the remote configuration
    QTest::addColumn<bool>("opened");
    QTest::newRow("web site") << "https://site.example/home" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("network share") << "smb://host.example/share" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "https:///x" << false;
}

void TestNetworkAccelerationPage::homeIconOpensOnlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    AppSetting::setUserStringConfig(QStringLiteral("homePageUrl"), address);
    testing::UrlCatcher catcher;
    NetworkAccelerationPage page;
    page.resize(1000, 800);
    page.show();
    auto *icon = page.findChild<QWidget *>(QStringLiteral("appIconButton"));
    QVERIFY(icon);
    QTest::mouseClick(icon, Qt::LeftButton);
    QCOMPARE(catcher.urls, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
}

QTEST_MAIN(TestNetworkAccelerationPage)
#include "tst_network_acceleration_page.moc"
