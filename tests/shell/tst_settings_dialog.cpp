#include "shell/account_fixture.h"

#include "core/platform/common_util.h"
#include "shell/home/home_page.h"
#include "shell/home/home_page_state.h"
#include "shell/login/login_dialog.h"
#include "shell/settings/about_page.h"
#include "shell/settings/app_settings_page.h"
#include "shell/settings/settings_dialog.h"
#include "shell/settings/user_profile_page.h"
#include "shell/startup/account_dialogs.h"
#include "shell/theme_applier.h"
#include "widgets/confirm_dialog.h"
#include "widgets/text_field.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace quillon;

namespace {

AppSettingsPage *appPage(SettingsDialog *dialog)
{
    return qobject_cast<AppSettingsPage *>(dialog->currentPage());
}

int countEvents(const ShellFixture &fixture, const QString &name)
{
    int n = 0;
    for (const auto &event : fixture.events) {
        n += event.first == name ? 1 : 0;
    }
    return n;
}

// The mean lightness (0 to 255) of what the widget draws.
int lightness(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    }
    return count ? int(sum / count) : -1;
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placementByWindowWidth_data();
    void placementByWindowWidth();
    void tabsSwitchPages();
    void traySwitchRebuildsTray();
    void otherSwitchesAndSchemes();
    void openDialogsFollowTheTheme();
    void languageChangeRelabels();
    void unknownLanguageShowsNoSelection();
    void compactBelow600();
    void aboutPage();
    void railButtonsOpenTheSettings();
    void legacyMigrationOpensLogin();
};

void TestSettingsDialog::placementByWindowWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("box");
    QTest::newRow("599: a page") << 599 << false;
    QTest::newRow("600: a box") << 600 << true;
    QTest::newRow("1280: a box") << 1280 << true;
}

void TestSettingsDialog::placementByWindowWidth()
{
    QFETCH(int, width);
    QFETCH(bool, box);
    AccountFixture fixture({width, 800});
    QPointer<SettingsDialog> dialog = showSettingsDialog(fixture.window.get(), 1);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->placement(), box ? OverlayDialog::Placement::Box : OverlayDialog::Placement::FullPage);
    QCOMPARE(dialog->card()->size(), box ? QSize(qMin(760, width - 32), 720) : QSize(width, 800));
    QCOMPARE(countEvents(fixture, QStringLiteral("inAPPSetting")), 1);

    // A click beside the box closes it; a page has no outside and stays.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QCoreApplication::processEvents();
    if (box) {
        QTRY_VERIFY(!dialog);
        return;
    }
    QVERIFY(dialog && dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog && dialog->isVisible());
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
}

void TestSettingsDialog::tabsSwitchPages()
{
    AccountFixture fixture;
    QPointer<SettingsDialog> dialog = showSettingsDialog(fixture.window.get(), 2);
    QVERIFY(qobject_cast<AboutPage *>(dialog->currentPage()));
    QVERIFY(dialog->sidebarButton(2)->isChecked());
    QCOMPARE(dialog->sidebarButton(0)->toolTip(), QStringLiteral("用户信息"));

    QPointer<QWidget> about = dialog->currentPage();
    QTest::mouseClick(dialog->sidebarButton(0), Qt::LeftButton);
    QVERIFY(qobject_cast<UserProfilePage *>(dialog->currentPage()));
    QVERIFY(!about);
    QTest::mouseClick(dialog->sidebarButton(1), Qt::LeftButton);
    QVERIFY(appPage(dialog));
    QVERIFY(dialog && dialog->isVisible());

    // Each opening starts at the tab asked for and logs once.
    dialog->done(QDialog::Rejected);
    QPointer<SettingsDialog> again = showSettingsDialog(fixture.window.get(), 0);
    QVERIFY(qobject_cast<UserProfilePage *>(again->currentPage()));
    QCOMPARE(countEvents(fixture, QStringLiteral("inAPPSetting")), 2);
}

void TestSettingsDialog::traySwitchRebuildsTray()
{
    AccountFixture fixture;
    // A fake tray behind the shell's tray hooks.
    bool trayUp = false;
    int destroyed = 0;
    auto &hooks = ShellHooks::instance();
    hooks.initializeTray = [&]() -> QCoro::Task<void> {
        trayUp = true;
        co_return;
    };
    hooks.isTrayInitialized = [&] { return trayUp; };
    hooks.destroyTray = [&]() -> QCoro::Task<void> {
        trayUp = false;
        ++destroyed;
        co_return;
    };
    HomePageState home;
    home.initState();
    QTRY_VERIFY(trayUp);

    SettingsDialog *dialog = showSettingsDialog(fixture.window.get(), 1);
    AppSettingsPage *page = appPage(dialog);
    QVERIFY(page->traySwitch()->isChecked());
    QSignalSpy posted(&SystemTrayEventBus::instance(), &SystemTrayEventBus::eventTypeChanged);

    QTest::mouseClick(page->traySwitch(), Qt::LeftButton);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.first().first().toInt() / 1000, SystemTrayEventBus::kReloadTray);
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("hide_on_tray"), true), false);
    QVERIFY(!page->traySwitch()->isChecked());
    QTRY_COMPARE(destroyed, 1);
    QVERIFY(!trayUp);
    QVERIFY(!home.trayEnabled());

    QTest::mouseClick(page->traySwitch(), Qt::LeftButton);
    QTRY_VERIFY(trayUp);
    QCOMPARE(posted.count(), 2);
    QVERIFY(home.trayEnabled());
}

void TestSettingsDialog::otherSwitchesAndSchemes()
{
    AccountFixture fixture;
    fixture.theme->_loadThemeSettings();
    AppSettingsPage *page = appPage(showSettingsDialog(fixture.window.get(), 1));
    QVERIFY(!page->maximiseSwitch()->isChecked());
    QTest::mouseClick(page->maximiseSwitch(), Qt::LeftButton);
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("start_max_window"), false), true);
    QVERIFY(page->maximiseSwitch()->isChecked());

    QTest::mouseClick(page->darkSwitch(), Qt::LeftButton);
    QVERIFY(fixture.theme->isDarkMode());
    QVERIFY(page->darkSwitch()->isChecked());
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("dark_mode"), false), true);

    QComboBox *schemes = page->schemeBox();
    QCOMPARE(schemes->currentText(), QStringLiteral("redM3"));
    QCOMPARE(schemes->count(), ThemeGenerator::predefinedSchemes().size() - 1);
    QCOMPARE(schemes->findText(QStringLiteral("custom")), -1);
    const int blue = schemes->findText(QStringLiteral("blueM3"));
    schemes->setCurrentIndex(blue);
    Q_EMIT schemes->activated(blue);
    QCOMPARE(fixture.theme->currentScheme().name, QStringLiteral("blueM3"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("theme_scheme"), QString()), QStringLiteral("blueM3"));
}

void TestSettingsDialog::openDialogsFollowTheTheme()
{
    // The dark-mode switch is flipped while the settings dialog is open, with a second
    // dialog open over it: both are drawn in the new theme at once, and back again.
    AccountFixture fixture;
    fixture.theme->_loadThemeSettings();
    ThemeApplier::follow(fixture.theme.get());
    QPointer<SettingsDialog> settings = showSettingsDialog(fixture.window.get(), 1);
    AppSettingsPage *page = appPage(settings);
    QTRY_VERIFY(settings->isVisible());
    ConfirmDialog::confirm(fixture.window.get(), QStringLiteral("Title"), QStringLiteral("Message"),
                           QStringLiteral("No"), QStringLiteral("Yes"));
    QTRY_COMPARE(OverlayDialog::openDialogs(fixture.window.get()).size(), 2);
    OverlayDialog *confirm = OverlayDialog::topDialog(fixture.window.get());
    QVERIFY(lightness(settings->card()) > 160);
    QVERIFY(lightness(confirm->card()) > 160);

    for (const bool dark : {true, false}) {
        page->darkSwitch()->click();
        QCOMPARE(fixture.theme->isDarkMode(), dark);
        QCoreApplication::processEvents();
        for (OverlayDialog *dialog : {static_cast<OverlayDialog *>(settings.data()), confirm}) {
            const int seen = lightness(dialog->card());
            QVERIFY2(dark ? seen < 90 : seen > 160,
                     qPrintable(QStringLiteral("%1 drawn at lightness %2 in the %3 theme")
                                        .arg(dialog->metaObject()->className()).arg(seen)
                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
    }
    confirm->done(QDialog::Rejected);
    settings->done(QDialog::Rejected);
}

void TestSettingsDialog::languageChangeRelabels()
{
    AccountFixture fixture;
    SettingsDialog *dialog = showSettingsDialog(fixture.window.get(), 1);
    AppSettingsPage *page = appPage(dialog);
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("settingsTitle"));
    auto *pageTitle = page->findChild<QLabel *>(QStringLiteral("appSettingsTitle"));
    QCOMPARE(title->text(), QStringLiteral("Settings"));
    QCOMPARE(page->languageBox()->currentData().toString(), QStringLiteral("en_US"));
    QCOMPARE(page->languageBox()->count(), 10);
    QCOMPARE(page->languageBox()->itemText(0), QStringLiteral("🇺🇸 English"));
    QCOMPARE(page->languageBox()->itemText(2).left(5), QStringLiteral("🇨🇳 "));

    const int chinese = page->languageBox()->findData(QStringLiteral("zh_CN"));
    page->languageBox()->setCurrentIndex(chinese);
    Q_EMIT page->languageBox()->activated(chinese);
    QCOMPARE(fixture.translations->currentCode(), QStringLiteral("zh_CN"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString()), QStringLiteral("zh_CN"));
    QCOMPARE(page->languageBox()->currentData().toString(), QStringLiteral("zh_CN"));
    QCOMPARE(page->languages().at(1).name, QStringLiteral("简体中文"));
    QCOMPARE(pageTitle->text(), QStringLiteral("应用设置"));
    QTRY_COMPARE(title->text(), QStringLiteral("设置"));
    QTRY_COMPARE(dialog->closeButton()->toolTip(), QStringLiteral("关闭"));
}

void TestSettingsDialog::unknownLanguageShowsNoSelection()
{
    AccountFixture fixture;
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("fr_CA"));
    TranslationController earlier;
    earlier.initTranslations();
    QCOMPARE(earlier.currentCode(), QStringLiteral("fr_CA"));
    ServiceLocator::put(&earlier);
    AppSettingsPage *page = appPage(showSettingsDialog(fixture.window.get(), 1));
    QCOMPARE(page->languageBox()->currentIndex(), -1);
    ServiceLocator::put(fixture.translations.get());
}

void TestSettingsDialog::compactBelow600()
{
    AccountFixture fixture({560, 800});
    AppSettingsPage *page = appPage(showSettingsDialog(fixture.window.get(), 1));
    QTRY_VERIFY(page->isCompact());
    // The drop-downs sit under their titles.
    QWidget *row = page->languageBox()->parentWidget();
    const auto labels = row->findChildren<QLabel *>();
    QVERIFY(page->languageBox()->geometry().top() >= labels.last()->mapTo(row, QPoint(0, labels.last()->height())).y());

    AccountFixture wide({1280, 800});
    AppSettingsPage *widePage = appPage(showSettingsDialog(wide.window.get(), 1));
    QTRY_VERIFY(widePage->width() > 600);
    QVERIFY(!widePage->isCompact());
}

void TestSettingsDialog::aboutPage()
{
    AccountFixture fixture;
    auto *page = qobject_cast<AboutPage *>(showSettingsDialog(fixture.window.get(), 2)->currentPage());
    QVERIFY(page);
    QCOMPARE(page->versionText(), CommonUtil::getAppVersion());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(),
            trKey(QStringLiteral("settings.about.version")) + QLatin1Char(' ') + CommonUtil::getAppVersion());
    QCOMPARE(page->copyButton()->toolTip(), trKey(QStringLiteral("settings.about.copy_tooltip")));
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), trKey(QStringLiteral("settings.about.contact_us.content")));
}

void TestSettingsDialog::railButtonsOpenTheSettings()
{
    AccountFixture fixture;
    AccountDialogs::connect(ShellHooks::instance());
    WindowManager::instance().setWindow(fixture.window.get());
    auto *home = new HomePage(fixture.window.get());
    home->resize(fixture.window->size());
    home->show();

    QTest::mouseClick(home->railButton(QStringLiteral("user_profile")), Qt::LeftButton);
    auto *dialog = fixture.waitForDialog<SettingsDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->selectedIndex(), 0);
    dialog->done(QDialog::Rejected);
    QTRY_VERIFY(!fixture.topDialog());
    QTest::mouseClick(home->railButton(QStringLiteral("settings")), Qt::LeftButton);
    dialog = fixture.waitForDialog<SettingsDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->selectedIndex(), 1);
}

void TestSettingsDialog::legacyMigrationOpensLogin()
{
    AccountFixture fixture;
    AccountDialogs::connect(ShellHooks::instance());
    WindowManager::instance().setWindow(fixture.window.get());
    QStringList asked;
    ShellHooks::instance().oldUserCheckAndUpdate = [&asked](const QString &method) -> QCoro::Task<QVariantMap> {
        asked << method;
        co_return QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("email"), AccountFixture::kEmail},
                {QStringLiteral("toke"), QStringLiteral("legacy-token")}};
    };
    HomePageState home;
    home.initState();
    auto *login = fixture.waitForDialog<LoginDialog>();
    QVERIFY(login);
    QCOMPARE(asked, (QStringList{QStringLiteral("getOldUserStatus"), QStringLiteral("updateOldUser")}));
    // The migrated e-mail is filled in, and a click outside does not close the dialog.
    QCOMPARE(login->emailField()->text(), AccountFixture::kEmail);
    QVERIFY(!login->isDismissible());
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();
    QCOMPARE(fixture.topDialog(), login);
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
