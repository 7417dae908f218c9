// Needs a real display (xvfb): the tray's menu as the desktop draws it, and the shell's
// start on a desktop without a tray host.
#include "shell/shell_fixture.h"

#include "core/account/auth_service.h"
#include "core/remote/background_service.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/fake_config_host.h"
#include "fakes/task_support.h"
#include "native/channel/fake_channel.h"
#include "proxy/proxy_service.h"
#include "shell/home/home_page.h"
#include "shell/home/main_window.h"
#include "shell/tray/system_tray_service.h"
#include "shell/tray/tray_hooks.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

using namespace quillon;
using Script = FakeChannel::Script;

namespace {

void saveScreen(const QPixmap &picture, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY2(picture.save(dir + QLatin1Char('/') + name), qPrintable(name));
}

QStringList actionTexts(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

} // namespace

class TestTrayGui : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trayMenuAsDrawn();
    void shellStartsWithoutTrayHost();
};

void TestTrayGui::trayMenuAsDrawn()
{
    ShellFixture shell;
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    FakeChannel channel;
    channel.setReply(QStringLiteral("startProxy"), Script::value(QVariantMap{{"success", true}}));
    ProxyService proxy(&channel);
    ProxyService::Hooks hooks;
    // Whatever the engine passes to it: only the path it answers matters here.
    hooks.buildMorvexConfig = [](auto...) -> QCoro::Task<QString> { co_return QStringLiteral("/data/start_cfg.json"); };
    hooks.getCurrentServer = []() -> QCoro::Task<std::optional<ServerEntry>> { co_return std::nullopt; };
    hooks.pacFileAddress = [](const ServerEntry &) { return QString(); };
    hooks.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    proxy.setHooks(hooks);

    QtTrayBackend backend;
    SystemTrayService tray(proxy, backend, &channel);
    testing::await(tray.initialize());

    QMenu &menu = *backend.menu();
    QCOMPARE(actionTexts(menu), (QStringList{"Show Quillon", "-", "Start acceleration", "-", "Parlavo AI chat",
                                             "ZelkaShare", "-", "Quit"}));
    menu.adjustSize();
    const QPixmap stopped = menu.grab();
    QVERIFY(!stopped.isNull());
    saveScreen(stopped, QStringLiteral("tray_menu_stopped.png"));

    testing::await(proxy.startProxy(ServerEntry::fromJson(nlohmann::ordered_json::parse(R"({"id":"1"})"))));
    QCOMPARE(actionTexts(menu).at(2), QStringLiteral("Stop acceleration"));
    menu.adjustSize();
    saveScreen(menu.grab(), QStringLiteral("tray_menu_running.png"));

    // A chosen action reaches the service by its key: "show" brings the window back.
    QWidget window;
    WindowManager::instance().setWindow(&window);
    menu.actions().first()->trigger();
    QTRY_VERIFY(window.isVisible());
}

void TestTrayGui::shellStartsWithoutTrayHost()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has a tray host");

    ShellFixture shell;
    ShellHooks::reset();
    // Everything the start-up reaches is on loopback: a configuration host with a current
    // catalogue, no probes.
    fakes::FakeConfigHost config;
    QVERIFY(config.listen());
    config.setConfig(fakes::FakeConfigHost::config({}));
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", config.baseUrl());
    AppSetting::setUserStringConfig("backupConfigBaseUrl", config.baseUrl());
    AppSetting::setUserBoolConfig("skipBestAuthCheck", true);
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    AppSetting::setUserStringConfig("keyDefaultModels", EncryptionUtil::encryptAES("[]"));

    testing::LogCapture log;
    TrayHooks::connect(ShellHooks::instance());
    MainWindow window;
    window.setUpHomePage();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.homePage()->state()->isInitialized());
    QVERIFY(SystemTrayService::instance().isInitialized());
    QVERIFY(BackgroundService::instance().isInitialized());
    QTRY_COMPARE(config.configRequests(), 1);

    // Minimising keeps the window reachable: there is no tray icon to bring it back.
    testing::await(WindowManager::instance().notifyMinimize());
    QVERIFY(window.isVisible());

    QTest::qWait(200);
    QVERIFY(window.isVisible());
    QCOMPARE(log.lines().filter("No system tray").size(), 1);
    window.homePage()->state()->dispose();
    QVERIFY(!BackgroundService::instance().isStarted());
}

QTEST_MAIN(TestTrayGui)
#include "tst_tray_gui.moc"
