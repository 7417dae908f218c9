#include "shell/fake_tray_backend.h"
#include "shell/shell_fixture.h"

#include "core/account/auth_service.h"
#include "fakes/task_support.h"
#include "native/channel/fake_channel.h"
#include "proxy/net_controller_event_bus.h"
#include "proxy/proxy_service.h"
#include "shell/tray/notification_service.h"
#include "shell/tray/system_tray_service.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace quillon;
using Script = FakeChannel::Script;
using MouseEvent = TrayBackend::MouseEvent;

namespace {

ServerEntry sampleServer()
{
    return ServerEntry::fromJson(nlohmann::ordered_json::parse(
        R"({"relayIndex":0,"id":"1","suf":"tw","num":"2","nameen":"Taiwan 01","port":"443","domain":"tw01.example.net"})"));
}

// A notification facility that records what it shows.
class RecordingNotifications : public NotificationBackend {
public:
    int initializations = 0;
    int permissionRequests = 0;
    QList<int> ids;
    QStringList shown;
    bool fail = false;

    QCoro::Task<void> initialize(TapHandler) override
    {
        ++initializations;
        co_return;
    }
    QCoro::Task<bool> requestPermission() override
    {
        ++permissionRequests;
        co_return true;
    }
    QCoro::Task<void> show(int id, QString title, QString body, QString payload) override
    {
        if (fail)
            throw NotificationError("no notification service");
        ids.append(id);
        shown.append(title + QLatin1Char('|') + body + QLatin1Char('|') + payload);
        co_return;
    }
};

} // namespace

class TestSystemTrayService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void menuFollowsProxyState();
    void toggleWithoutServerOnlyLogs();
    void menuClicksDispatchByKey();
    void twoSharingClicksPostTwoValues();
    void forcedUpdateLeavesOnlyShowAndQuit();
    void menuFollowsALanguageSwitch();
    void aiChatFromHiddenWindowShowsDockFirst();
    void mouseButtons();
    void dockFailureKeepsFlag();
    void minimizeWithoutTrayKeepsWindow();
    void destroyShowsWindowAndDock();
    void exitStopsProxyThenCloses();

    void notificationIdIsMillisecondPart();
    void notificationFailureReachesCaller();

private:
    std::unique_ptr<ShellFixture> m_shell;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_proxy;
    std::unique_ptr<FakeTrayBackend> m_tray;
    std::unique_ptr<SystemTrayService> m_service;
    std::unique_ptr<QWidget> m_window;
    bool m_hasServer = true;
    int m_closed = 0;
};

void TestSystemTrayService::init()
{
    m_shell = std::make_unique<ShellFixture>();
    AuthService::instance().setUserIdForTesting(QStringLiteral("0"));
    NetControllerEventBus::reset();
    m_channel = std::make_unique<FakeChannel>();
    m_proxy = std::make_unique<ProxyService>(m_channel.get());
    m_hasServer = true;
    ProxyService::Hooks hooks;
    // Whatever the engine passes to it: only the path it answers matters here.
    hooks.buildMorvexConfig = [](auto...) -> QCoro::Task<QString> { co_return QStringLiteral("/data/start_cfg.json"); };
    hooks.getCurrentServer = [this]() -> QCoro::Task<std::optional<ServerEntry>> {
        if (!m_hasServer)
            co_return std::nullopt;
        co_return sampleServer();
    };
    hooks.pacFileAddress = [](const ServerEntry &) { return QString(); };
    hooks.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    m_proxy->setHooks(hooks);
    m_channel->setReply(QStringLiteral("startProxy"), Script::value(QVariantMap{{"success", true}}));
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true));

    m_tray = std::make_unique<FakeTrayBackend>();
    m_service = std::make_unique<SystemTrayService>(*m_proxy, *m_tray, m_channel.get());
    m_closed = 0;
    m_service->setHooks({[this] { ++m_closed; }});
    m_window = std::make_unique<QWidget>();
    WindowManager::instance().setWindow(m_window.get());
    m_window->show();
}

void TestSystemTrayService::cleanup()
{
    m_service.reset();
    m_tray.reset();
    m_proxy.reset();
    m_channel.reset();
    m_window.reset();
    m_shell.reset();
}

void TestSystemTrayService::menuFollowsProxyState()
{
    // Nothing is built before the tray exists.
    testing::await(m_service->buildMenu());
    QVERIFY(m_tray->items.isEmpty());

    testing::await(m_service->initialize());
    QVERIFY(m_service->isInitialized());
    QVERIFY(m_tray->shown);
    QCOMPARE(m_tray->icon, SystemTrayService::kStoppedIcon);
    QStringList keys;
    for (const auto &item : m_tray->items)
        keys << item.key;
    QCOMPARE(keys, (QStringList{"show", "separator", "toggle_proxy", "separator", "parlavo", "zelkaserver",
                                "separator", "exit"}));
    QCOMPARE(m_tray->label("toggle_proxy"), QStringLiteral("Start acceleration"));
    QCOMPARE(m_tray->label("zelkaserver"), QStringLiteral("ZelkaShare"));
    QCOMPARE(m_tray->label("exit"), QStringLiteral("Quit"));

    // The proxy starts elsewhere: the proxy service has the menu rebuilt.
    testing::await(m_proxy->startProxy(sampleServer()));
    QCOMPARE(m_tray->icon, SystemTrayService::kRunningIcon);
    QCOMPARE(m_tray->label("toggle_proxy"), QStringLiteral("Stop acceleration"));

    // The tray item stops it and tells the control panel.
    const int busBefore = NetControllerEventBus::eventType();
    m_tray->click("toggle_proxy");
    QTRY_COMPARE(m_tray->label("toggle_proxy"), QStringLiteral("Start acceleration"));
    QCOMPARE(m_tray->icon, SystemTrayService::kStoppedIcon);
    QTRY_COMPARE(m_shell->events.size(), 1);
    QCOMPARE(m_shell->events.first().first, QStringLiteral("trayToggle"));
    QVERIFY(NetControllerEventBus::eventType() != busBefore);
    QCOMPARE(NetControllerEventBus::eventType() / 1000, 1);

    // And starts it again with the current server.
    m_tray->click("toggle_proxy");
    QTRY_COMPARE(m_tray->label("toggle_proxy"), QStringLiteral("Stop acceleration"));
    QCOMPARE(m_channel->callsTo("startProxy").size(), 2);
    QCOMPARE(m_channel->callsTo("startProxy").last().args.value("domain").toString(), QStringLiteral("tw01.example.net"));
}

void TestSystemTrayService::toggleWithoutServerOnlyLogs()
{
    m_hasServer = false;
    testing::await(m_service->initialize());
    const int busBefore = NetControllerEventBus::eventType();
    testing::await(m_service->_toggleProxy());
    QVERIFY(m_channel->callsTo("startProxy").isEmpty());
    QCOMPARE(NetControllerEventBus::eventType(), busBefore);
    QCOMPARE(m_shell->events.size(), 1);
    QCOMPARE(m_shell->events.first().first, QStringLiteral("trayToggle"));
}

void TestSystemTrayService::menuClicksDispatchByKey()
{
    testing::await(m_service->initialize());
    m_window->hide();
    m_tray->click("show");
    QTRY_VERIFY(m_window->isVisible());

    // Keys that are not in the current menu are ignored.
    m_tray->click("separator");
    m_tray->click("settings");
    QTest::qWait(20);
    QVERIFY(m_shell->events.isEmpty());
    QCOMPARE(m_closed, 0);
}

void TestSystemTrayService::twoSharingClicksPostTwoValues()
{
    testing::await(m_service->initialize());
    QSignalSpy posts(&SystemTrayEventBus::instance(), &SystemTrayEventBus::eventTypeChanged);
    m_tray->click("zelkaserver");
    m_tray->click("zelkaserver");
    QTRY_COMPARE(posts.size(), 2);
    const int first = posts.at(0).at(0).toInt();
    const int second = posts.at(1).at(0).toInt();
    QVERIFY(first != second);
    QCOMPARE(first / 1000, 6);
    QCOMPARE(second / 1000, 6);
    QCOMPARE(m_shell->events.size(), 2);
    QCOMPARE(m_shell->events.at(0).first, QStringLiteral("showRirodaServer"));
}

// The menu is rebuilt in the new language as soon as the language is switched.
void TestSystemTrayService::menuFollowsALanguageSwitch()
{
    testing::await(m_service->initialize());
    QCOMPARE(m_tray->label("exit"), QStringLiteral("Quit"));
    QVERIFY(m_shell->translations->changeLocale(QStringLiteral("de_DE")));
    QTRY_COMPARE(m_tray->label("exit"), QStringLiteral("Beenden"));
    QCOMPARE(m_tray->label("toggle_proxy"), QStringLiteral("Beschleunigung starten"));
    QCOMPARE(m_tray->label("show"), QStringLiteral("Quillon anzeigen"));
}

void TestSystemTrayService::forcedUpdateLeavesOnlyShowAndQuit()
{
    testing::await(m_service->initialize());
    m_service->setForcedUpdateShown(true);
    QSignalSpy posts(&SystemTrayEventBus::instance(), &SystemTrayEventBus::eventTypeChanged);
    m_tray->click("toggle_proxy");
    m_tray->click("parlavo");
    m_tray->click("zelkaserver");
    QTest::qWait(50);
    QVERIFY(posts.isEmpty());
    QVERIFY(m_channel->callsTo("startProxy").isEmpty());
    QVERIFY(m_shell->events.isEmpty());

    m_window->hide();
    m_tray->click("show");
    QTRY_VERIFY(m_window->isVisible());
    m_tray->click("exit");
    QTRY_COMPARE(m_closed, 1);
}

void TestSystemTrayService::aiChatFromHiddenWindowShowsDockFirst()
{
    testing::await(m_service->initialize());
    testing::await(m_service->minimize());
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_service->isDockIconVisible());
    QCOMPARE(m_channel->callsTo("hideDockIcon").size(), 1);

    // The window must still be hidden when the dock icon is asked back.
    bool windowShownBeforeDock = true;
    connect(m_channel.get(), &FakeChannel::called, this, [&](const QString &method) {
        if (method == QLatin1String("showDockIcon"))
            windowShownBeforeDock = m_window->isVisible();
    });
    QSignalSpy posts(&SystemTrayEventBus::instance(), &SystemTrayEventBus::eventTypeChanged);
    m_tray->click("parlavo");
    QTRY_COMPARE(posts.size(), 1);
    QVERIFY(!windowShownBeforeDock);
    QVERIFY(m_window->isVisible());
    QVERIFY(m_service->isDockIconVisible());
    QCOMPARE(posts.first().first().toInt() / 1000, 5);
    QCOMPARE(m_shell->events.first().first, QStringLiteral("showParlavo"));
}

void TestSystemTrayService::mouseButtons()
{
    testing::await(m_service->initialize());
    m_window->hide();
    m_tray->press(MouseEvent::LeftButtonDown);
    QCOMPARE(m_tray->popUps, 1);
    QVERIFY(!m_window->isVisible());
    m_tray->press(MouseEvent::ButtonUp);
    QCOMPARE(m_tray->popUps, 1);
    m_tray->press(MouseEvent::RightButtonDown);
    QTRY_VERIFY(m_window->isVisible());
}

void TestSystemTrayService::dockFailureKeepsFlag()
{
    testing::await(m_service->initialize());
    m_channel->setReply(QStringLiteral("hideDockIcon"), Script::error("DOCK", "refused"));
    testing::await(m_service->minimize());
    QVERIFY(m_service->isDockIconVisible());
    m_channel->setReply(QStringLiteral("hideDockIcon"), Script::failure("no such method"));
    testing::await(m_service->minimize());
    QVERIFY(m_service->isDockIconVisible());

    m_channel->setReply(QStringLiteral("hideDockIcon"), Script::noAnswer());
    testing::await(m_service->minimize());
    QVERIFY(!m_service->isDockIconVisible());
    m_channel->setReply(QStringLiteral("showDockIcon"), Script::error("DOCK", "refused"));
    testing::await(m_service->showDockIcon());
    QVERIFY(!m_service->isDockIconVisible());
}

void TestSystemTrayService::minimizeWithoutTrayKeepsWindow()
{
    m_tray->available = false;
    testing::await(m_service->initialize());
    QVERIFY(!m_tray->shown);
    testing::await(m_service->minimize());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_channel->callsTo("hideDockIcon").isEmpty());
    QVERIFY(m_service->isDockIconVisible());
}

void TestSystemTrayService::destroyShowsWindowAndDock()
{
    testing::await(m_service->initialize());
    testing::await(m_service->minimize());
    QVERIFY(!m_window->isVisible());

    testing::await(m_service->destroy());
    QVERIFY(!m_service->isInitialized());
    QVERIFY(!m_tray->shown);
    QVERIFY(m_window->isVisible());
    QVERIFY(m_service->isDockIconVisible());
    // The tray no longer listens, and the proxy's rebuilds leave it alone.
    m_tray->click("exit");
    testing::await(m_proxy->startProxy(sampleServer()));
    QCOMPARE(m_tray->icon, SystemTrayService::kStoppedIcon);
    QTest::qWait(20);
    QCOMPARE(m_closed, 0);
}

void TestSystemTrayService::exitStopsProxyThenCloses()
{
    testing::await(m_service->initialize());
    // The replies still streaming are kept as cut first: the proxy's stop could end them.
    int stopsWhenRepliesKept = -1;
    ShellHooks::instance().keepRepliesAsCut = [this, &stopsWhenRepliesKept] {
        stopsWhenRepliesKept = int(m_channel->callsTo("stopProxy").size());
    };
    int stopsWhenClosed = -1;
    m_service->setHooks({[this, &stopsWhenClosed] {
        stopsWhenClosed = int(m_channel->callsTo("stopProxy").size());
        ++m_closed;
    }});
    m_channel->setReply(QStringLiteral("stopProxy"), Script::value(true).heldBack());
    m_tray->click("exit");
    QTRY_COMPARE(m_channel->callsTo("stopProxy").size(), 1);
    QCOMPARE(stopsWhenRepliesKept, 0);
    // A second Quit while the first waits for the proxy joins it.
    m_tray->click("exit");
    m_channel->release();
    QTRY_COMPARE(m_closed, 1);
    QCOMPARE(stopsWhenClosed, 1);
    QCOMPARE(m_channel->callsTo("stopProxy").size(), 1);
}

void TestSystemTrayService::notificationIdIsMillisecondPart()
{
    auto backend = std::make_unique<RecordingNotifications>();
    RecordingNotifications *recorded = backend.get();
    QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
    NotificationService service(std::move(backend), [&now] { return now; });

    testing::await(service.showNotification("Quillon", "First notice", "notice"));
    QVERIFY(service.isInitialized());
    now = now.addSecs(61); // another time, the same millisecond part
    testing::await(service.showNotification("Quillon", "Second notice", "notice"));
    now = now.addMSecs(876);
    testing::await(service.showNotification("Quillon", "Third notice"));

    QCOMPARE(recorded->ids, (QList<int>{123, 123, 999}));
    QCOMPARE(recorded->shown.first(), QStringLiteral("Quillon|First notice|notice"));
    QCOMPARE(recorded->initializations, 1);
    QCOMPARE(recorded->permissionRequests, 3);
}

void TestSystemTrayService::notificationFailureReachesCaller()
{
    auto backend = std::make_unique<RecordingNotifications>();
    backend->fail = true;
    NotificationService service(std::move(backend));
    QVERIFY(testing::awaitFailure<NotificationError>(service.showNotification("Quillon", "Body")));

    // Through the tray's message: without a tray icon there is nowhere to show it.
    TrayMessageNotificationBackend viaTray(*m_tray);
    QVERIFY(testing::awaitFailure<NotificationError>(viaTray.show(1, "Quillon", "Body", {})));
    testing::await(m_service->initialize());
    testing::await(viaTray.show(1, "Quillon", "Body", {}));
    QCOMPARE(m_tray->messages.size(), 1);
}

QTEST_MAIN(TestSystemTrayService)
#include "tst_system_tray_service.moc"
