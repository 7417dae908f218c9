#include "shell_fixture.h"

#include "aichat/catalogue/ai_model.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/app_notices.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "core/settings/settings_store.h"
#include "fakes/task_support.h"
#include "shell/home/home_page.h"
#include "shell/home/main_window.h"
#include "shell/login/login_dialog.h"
#include "shell/settings/about_page.h"
#include "shell/settings/app_settings_page.h"
#include "shell/startup/app_lifecycle_service.h"
#include "widgets/kit_icons.h"

#include <QFile>
#include <QImage>
#include <QLabel>

#include <QCoro/QCoroTimer>

#include <QTest>

#include <cmath>

using namespace quillon;

Q_DECLARE_METATYPE(quillon::AppLifecycleState)

class TestShellWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closeWindow_data();
    void closeWindow();
    void minimizeWindow_data();
    void minimizeWindow();
    void detachedStopsProxy_data();
    void detachedStopsProxy();
    void legacyAccountMigration_data();
    void legacyAccountMigration();
    void trayBusValues();
    void failedSettingsSaveShowsOneNotice();
    void secretsInTheFilesAreToldInTheWindowAndTheDialogs();
    void applicationIconEverywhere();
};

void TestShellWindow::closeWindow_data()
{
    QTest::addColumn<bool>("intercepted");
    QTest::addColumn<bool>("hideOnTray");
    QTest::addColumn<int>("canBackRunning");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<bool>("expectClosed");
    QTest::newRow("plain close stops the proxy") << false << true << 0 << QStringList{"stopProxy:begin", "stopProxy:end"} << true;
    QTest::newRow("no tray, stops the proxy") << false << false << 0 << QStringList{"stopProxy:begin", "stopProxy:end"} << true;
    QTest::newRow("may keep running") << false << true << 1 << QStringList{} << true;
    QTest::newRow("intercepted with tray hides") << true << true << 0 << QStringList{"minimizeToTray"} << false;
    QTest::newRow("intercepted without tray stops") << true << false << 0 << QStringList{"stopProxy:begin", "stopProxy:end"} << true;
}

void TestShellWindow::closeWindow()
{
    QFETCH(bool, intercepted);
    QFETCH(bool, hideOnTray);
    QFETCH(int, canBackRunning);
    QFETCH(QStringList, expectedCalls);
    QFETCH(bool, expectClosed);
    ShellFixture fixture;
    AppSetting::setUserBoolConfig(QStringLiteral("hide_on_tray"), hideOnTray);
    AppSetting::setUserIntConfig(QStringLiteral("canBackRunning"), canBackRunning);
    QStringList calls;
    auto &hooks = ShellHooks::instance();
    hooks.stopProxy = [&calls]() -> QCoro::Task<void> {
        calls << QStringLiteral("stopProxy:begin");
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        calls << QStringLiteral("stopProxy:end");
    };
    hooks.minimizeToTray = [&calls]() -> QCoro::Task<void> {
        calls << QStringLiteral("minimizeToTray");
        WindowManager::instance().hide();
        co_return;
    };
    WindowManager::instance().setPreventClose(intercepted);

    MainWindow window;
    window.setUpHomePage();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool closedEarly = false;
    hooks.stopProxy = [&calls, &window, &closedEarly, stop = hooks.stopProxy]() -> QCoro::Task<void> {
        co_await stop();
        closedEarly = !window.isVisible();
    };
    window.close();
    QTRY_COMPARE(calls, expectedCalls);
    QTRY_COMPARE(window.isVisible(), false);
    // The window closes only after the proxy has stopped.
    QVERIFY(!closedEarly);
    if (!expectClosed) {
        // Hidden into the tray, not closed: the window comes back on show.
        WindowManager::instance().show();
        QVERIFY(window.isVisible());
    }
}

void TestShellWindow::minimizeWindow_data()
{
    QTest::addColumn<bool>("hideOnTray");
    QTest::addColumn<int>("expectedTrayCalls");
    QTest::newRow("into the tray") << true << 1;
    QTest::newRow("plain minimise") << false << 0;
}

void TestShellWindow::minimizeWindow()
{
    QFETCH(bool, hideOnTray);
    QFETCH(int, expectedTrayCalls);
    ShellFixture fixture;
    AppSetting::setUserBoolConfig(QStringLiteral("hide_on_tray"), hideOnTray);
    int trayCalls = 0;
    ShellHooks::instance().minimizeToTray = [&trayCalls]() -> QCoro::Task<void> {
        ++trayCalls;
        co_return;
    };
    MainWindow window;
    window.setUpHomePage();
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(trayCalls, expectedTrayCalls);
    QTest::qWait(5);
    QCOMPARE(trayCalls, expectedTrayCalls);
}

void TestShellWindow::detachedStopsProxy_data()
{
    QTest::addColumn<AppLifecycleState>("state");
    QTest::addColumn<int>("canBackRunning");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("detached") << AppLifecycleState::Detached << 0 << QStringList{"checkResetProxyConfig", "stopProxy"};
    QTest::newRow("detached, may keep running") << AppLifecycleState::Detached << 1 << QStringList{};
    QTest::newRow("paused") << AppLifecycleState::Paused << 0 << QStringList{};
    QTest::newRow("inactive") << AppLifecycleState::Inactive << 0 << QStringList{};
}

void TestShellWindow::detachedStopsProxy()
{
    QFETCH(AppLifecycleState, state);
    QFETCH(int, canBackRunning);
    QFETCH(QStringList, expected);
    ShellFixture fixture;
    AppSetting::setUserIntConfig(QStringLiteral("canBackRunning"), canBackRunning);
    QStringList calls;
    auto &hooks = ShellHooks::instance();
    hooks.checkResetProxyConfig = [&calls]() -> QCoro::Task<void> {
        calls << QStringLiteral("checkResetProxyConfig");
        throw std::runtime_error("host gone");
        co_return;
    };
    hooks.stopProxy = [&calls]() -> QCoro::Task<void> {
        calls << QStringLiteral("stopProxy");
        co_return;
    };
    AppLifecycleService service;
    service.onInit();
    QVERIFY(service.isObserving());
    service.didChangeAppLifecycleState(state);
    QCOMPARE(calls, expected);
    service.onClose();
    QVERIFY(!service.isObserving());
}

void TestShellWindow::legacyAccountMigration_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("migrates");
    QTest::newRow("legacy account") << QVariantMap{{"success", true}, {"email", "ann@x.io"}, {"toke", "tok-1"}} << true;
    QTest::newRow("e-mail of 4 characters") << QVariantMap{{"success", true}, {"email", "a@bc"}, {"toke", "t"}} << false;
    QTest::newRow("no e-mail") << QVariantMap{{"success", true}, {"toke", "t"}} << false;
    QTest::newRow("host failed") << QVariantMap{{"success", false}, {"email", "ann@x.io"}, {"error", "Unknown error"}}
                                 << false;
}

void TestShellWindow::legacyAccountMigration()
{
    QFETCH(QVariantMap, reply);
    QFETCH(bool, migrates);
    ShellFixture fixture;
    QStringList calls;
    auto &hooks = ShellHooks::instance();
    hooks.oldUserCheckAndUpdate = [&calls, reply](const QString &method) -> QCoro::Task<QVariantMap> {
        calls << method;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return method == QLatin1String("getOldUserStatus") ? reply : QVariantMap{{"success", true}};
    };
    hooks.showLoginDialog = [&calls](QWidget *) -> QCoro::Task<void> {
        calls << QStringLiteral("LoginDialog");
        co_return;
    };
    HomePage page;
    const QStringList expected = migrates ? QStringList{"getOldUserStatus", "updateOldUser", "LoginDialog"}
                                          : QStringList{"getOldUserStatus"};
    QTRY_COMPARE(calls, expected);
    QTest::qWait(5);
    QCOMPARE(calls, expected);
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_email"), QStringLiteral("none")),
            migrates ? reply.value("email").toString() : QStringLiteral("none"));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_token"), QStringLiteral("none")),
            migrates ? reply.value("toke").toString() : QStringLiteral("none"));
    if (migrates) {
        // Stored encrypted, not as the plain token.
        QVERIFY(AppSetting::getUserStringConfig(QStringLiteral("last_login_token"), QString()) != QStringLiteral("tok-1"));
    }
}

void TestShellWindow::trayBusValues()
{
    ShellFixture fixture;
    auto &bus = SystemTrayEventBus::instance();
    QList<int> values;
    connect(&bus, &SystemTrayEventBus::eventTypeChanged, this, [&values](int v) { values << v; });
    bus.post(5);
    bus.post(5);
    bus.post(1);
    QCOMPARE(values, (QList<int>{5001, 5002, 1003}));
    for (int i = 0; i < 996; ++i) {
        bus.post(6);
    }
    QCOMPARE(values.last(), 6999);
    bus.post(6);
    QCOMPARE(values.last(), 6000);
    bus.disconnect(this);
}

void TestShellWindow::failedSettingsSaveShowsOneNotice()
{
    ShellFixture fixture;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *notice = window.findChild<QLabel *>(QStringLiteral("settingsSaveNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());

    // The settings folder cannot be created: it would sit below a plain file.
    const QString blocker = fixture.settings.dir() + QStringLiteral("/blocker");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SettingsStore::instance().setFilePath(blocker + QStringLiteral("/settings.json"));
    QVERIFY(AppSetting::setUserBoolConfig(QStringLiteral("dark_mode"), true));
    QTRY_VERIFY(notice->isVisible());
    QVERIFY(!notice->text().isEmpty());
    QVERIFY(!notice->text().contains(QStringLiteral("app_notices."))); // a text, not its key
    QVERIFY(notice->geometry().bottom() <= window.height());

    // Dismissed, and further failures of the same run do not bring it back.
    QTest::mouseClick(notice, Qt::LeftButton);
    QVERIFY(!notice->isVisible());
    QVERIFY(AppSetting::setUserBoolConfig(QStringLiteral("dark_mode"), false));
    QTest::qWait(20);
    QVERIFY(!notice->isVisible());
    SettingsStore::instance().setFilePath(fixture.settings.path());
}

// Without a keyring the window says once that the settings files hold the secrets (with
// other notices after it, one at a time), and the login dialog and the general settings
// page say it where the password is remembered; before the keyring's answer they say nothing.
void TestShellWindow::secretsInTheFilesAreToldInTheWindowAndTheDialogs()
{
    ShellFixture fixture;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    AppNotices::instance().resetForTesting();
    SecretStore &secrets = SecretStore::instance();
    secrets.resetForTesting();
    QVERIFY(!testing::await(secrets.load()));
    QCOMPARE(secrets.mode(), SecretStore::Mode::Files);

    // Posted before the window was made: shown once it is.
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *notice = window.findChild<QLabel *>(QStringLiteral("settingsSaveNotice"));
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), trKey(SecretStore::kSecretsInFilesNotice));
    QVERIFY(!notice->text().contains(QStringLiteral("app_notices.")));
    AppNotices::instance().post(AIModel::kCustomModelsUnreadableNotice);
    AppNotices::instance().post(SecretStore::kSecretsInFilesNotice); // once per run
    QCOMPARE(notice->text(), trKey(SecretStore::kSecretsInFilesNotice));
    QTest::mouseClick(notice, Qt::LeftButton);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), trKey(AIModel::kCustomModelsUnreadableNotice));
    QVERIFY(!notice->text().contains(QStringLiteral("app_notices.")));
    QTest::mouseClick(notice, Qt::LeftButton);
    QVERIFY(!notice->isVisible());

    auto *login = new LoginDialog(&window, true);
    QVERIFY(!login->secretsInFilesLine()->isHidden());
    QCOMPARE(login->secretsInFilesLine()->text(), trKey(SecretStore::kSecretsInFilesLine));
    QVERIFY(!login->secretsInFilesLine()->text().contains(QStringLiteral("app_notices.")));
    delete login;
    {
        AppSettingsPage page;
        QVERIFY(!page.secretsInFilesLine()->isHidden());
        QCOMPARE(page.secretsInFilesLine()->text(), trKey(SecretStore::kSecretsInFilesLine));
    }

    secrets.resetForTesting();
    AppSettingsPage page;
    QVERIFY(page.secretsInFilesLine()->isHidden());
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

// The window and the about page show the application's own icon, rendered from its SVG.
void TestShellWindow::applicationIconEverywhere()
{
    ShellFixture fixture;
    MainWindow window;
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 64, 128, 256, 512})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    const QImage expected = QImage(KitIcons::kApplicationIconAsset).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    AboutPage about;
    about.show();
    QLabel *icon = nullptr;
    for (QLabel *label : about.findChildren<QLabel *>())
        if (label->size() == QSize(100, 100) && !label->pixmap().isNull())
            icon = label;
    QVERIFY(icon);
    QImage shown = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(1.0);
    QCOMPARE(shown.size(), expected.size());
    // The same picture, up to the rounding of the scaling.
    for (const QPoint at : {QPoint(50, 50), QPoint(30, 70), QPoint(75, 25)}) {
        const QColor a = shown.pixelColor(at), b = expected.pixelColor(at);
        QVERIFY2(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24,
                 qPrintable(a.name() + QLatin1Char(' ') + b.name()));
    }
}

QTEST_MAIN(TestShellWindow)
#include "tst_shell_window.moc"
