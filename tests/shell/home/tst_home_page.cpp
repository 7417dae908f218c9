#include "shell/shell_fixture.h"

#include "core/notebook/database_service.h"
#include "core/settings/app_setting.h"
#include "notes/editor/markdown_editor.h"
#include "shell/home/home_page.h"
#include "shell/home/main_window.h"

#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace quillon;

namespace {

QStringList visibleRail(HomePage &page)
{
    QStringList ids;
    for (const RailEntry &entry : page.state()->railEntries()) {
        if (page.railButton(entry.id)->isVisibleTo(&page)) {
            ids << entry.id;
        }
    }
    return ids;
}

} // namespace

class TestHomePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void railShowsStoredSwitches_data();
    void railShowsStoredSwitches();
    void railTooltipsAreTranslated();
    void storedSwitchesShowWithoutBackgroundService();
    void trayBusShowsPages_data();
    void trayBusShowsPages();
    void pagesAreBuiltWhenShownAndDestroyedWhenLeft();
    void pageMaySwitchFromItsOwnHandler();
    void railClickLeavesNoFocusFrame();
    void settingsButtonsOpenTheirTabs();
    void startAndDisposeDriveTheServices();
    void trayFollowsSetting();
    void windowIsPlacedOnceReady();
    void disposeEndsTheStartUpWait();
};

void TestHomePage::railShowsStoredSwitches_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("expected");
    const QStringList bottom{"user_profile", "settings"};
    QTest::newRow("defaults") << QVariantMap()
                              << QStringList{"network_acceleration", "ai_chat", "lan_sharing", "text_storage",
                                         "file_shredder", "web_resources"} + bottom;
    QTest::newRow("all off") << QVariantMap{{"show_ai_chat", false}, {"show_riroda_server", false},
                                        {"show_text_storage", false}, {"show_file_crusher", false},
                                        {"show_web_resource", false}}
                             << QStringList{"network_acceleration"} + bottom;
    QTest::newRow("remote texts") << QVariantMap{{"show_markdown_editor", "TRUE"}, {"show_privacy_calculator", "true"},
                                             {"show_ai_chat", "false"}}
                                  << QStringList{"network_acceleration", "lan_sharing", "markdown_editor",
                                             "text_storage", "calculator", "file_shredder", "web_resources"} + bottom;
}

void TestHomePage::railShowsStoredSwitches()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, expected);
    ShellFixture fixture;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it->typeId() == QMetaType::Bool) {
            AppSetting::setUserBoolConfig(it.key(), it->toBool());
        } else {
            AppSetting::setUserStringConfig(it.key(), it->toString());
        }
    }
    HomePage page;
    QCOMPARE(visibleRail(page), expected);
    QTRY_VERIFY(page.state()->isInitialized());
    QCOMPARE(visibleRail(page), expected);
    QCOMPARE(page.rail()->width(), 54);
}

void TestHomePage::railTooltipsAreTranslated()
{
    ShellFixture fixture;
    HomePage page;
    QCOMPARE(page.railButton(QStringLiteral("network_acceleration"))->toolTip(), QStringLiteral("Network acceleration"));
    QCOMPARE(page.railButton(QStringLiteral("settings"))->toolTip(), QStringLiteral("Settings"));
    // Every rail key has an English and a Chinese text.
    QVERIFY(fixture.translations->changeLocale(QStringLiteral("zh_CN")));
    const auto maps = fixture.translations->translations();
    for (const RailEntry &entry : page.state()->railEntries()) {
        QVERIFY2(maps.value(QStringLiteral("en_US")).contains(entry.tooltipKey), qPrintable(entry.tooltipKey));
        QVERIFY2(maps.value(QStringLiteral("zh_CN")).contains(entry.tooltipKey), qPrintable(entry.tooltipKey));
    }
    QTRY_COMPARE(page.railButton(QStringLiteral("settings"))->toolTip(), QStringLiteral("设置"));
}

void TestHomePage::storedSwitchesShowWithoutBackgroundService()
{
    // Offline first start: the background service never becomes ready.
    ShellFixture fixture;
    AppSetting::setUserBoolConfig(QStringLiteral("show_ai_chat"), false);
    AppSetting::setUserBoolConfig(QStringLiteral("show_markdown_editor"), true);
    bool ready = false;
    ShellHooks::instance().isBackgroundServiceInitialized = [&ready] { return ready; };
    HomePage page;
    QVERIFY(!page.railButton(QStringLiteral("ai_chat"))->isVisibleTo(&page));
    QVERIFY(page.railButton(QStringLiteral("markdown_editor"))->isVisibleTo(&page));
    QTest::qWait(30);
    QVERIFY(!page.state()->isInitialized());
    ready = true;
    QTRY_VERIFY(page.state()->isInitialized());
}

void TestHomePage::trayBusShowsPages_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<QString>("expectedPage");
    QTest::newRow("5003 ai chat") << 5003 << 1 << "AIChatPage";
    QTest::newRow("6001 sharing") << 6001 << 2 << "RirodaServerPage";
    QTest::newRow("7001 nothing") << 7001 << 0 << "NetworkAccelerationPage";
    QTest::newRow("999 nothing") << 999 << 0 << "NetworkAccelerationPage";
}

void TestHomePage::trayBusShowsPages()
{
    QFETCH(int, value);
    QFETCH(int, expectedIndex);
    QFETCH(QString, expectedPage);
    ShellFixture fixture;
    // Hidden rail buttons do not keep the tray from showing their pages.
    AppSetting::setUserBoolConfig(QStringLiteral("show_ai_chat"), false);
    AppSetting::setUserBoolConfig(QStringLiteral("show_riroda_server"), false);
    HomePage page;
    SystemTrayEventBus::instance().setEventType(value);
    // Acted on after the next frame, not during the post.
    QCOMPARE(page.state()->pageIndex(), 0);
    QTest::qWait(5);
    QTRY_COMPARE(page.state()->pageIndex(), expectedIndex);
    QCOMPARE(page.currentPage()->objectName(), expectedPage);
}

void TestHomePage::pagesAreBuiltWhenShownAndDestroyedWhenLeft()
{
    ShellFixture fixture;
    QMap<int, int> built;
    for (int index : {0, 4}) {
        ShellPages::setFactory(index, [&built, index](QWidget *parent) {
            ++built[index];
            auto *w = new QWidget(parent);
            w->setObjectName(QStringLiteral("page%1").arg(index));
            return w;
        });
    }
    HomePage page;
    QCOMPARE(built.value(0), 1);
    QPointer<QWidget> first = page.currentPage();

    page.railButton(QStringLiteral("text_storage"))->click();
    QCOMPARE(page.state()->pageIndex(), 4);
    // The page that left is hidden at once and deleted on the next turn of the event loop.
    QVERIFY(first.isNull() || !first->isVisible());
    QTRY_VERIFY(first.isNull());
    QCOMPARE(page.currentPage()->objectName(), QStringLiteral("page4"));
    QPointer<QWidget> storage = page.currentPage();
    QCOMPARE(page.pageArea()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    // Clicking the page already shown logs again but does not rebuild it.
    page.railButton(QStringLiteral("text_storage"))->click();
    QCOMPARE(built.value(4), 1);
    QCOMPARE(page.currentPage(), storage.data());
    const QVariantMap four{{QStringLiteral("i"), 4}};
    QCOMPARE(fixture.events.size(), 2);
    QCOMPARE(fixture.events.at(0), qMakePair(QStringLiteral("switchPage"), four));
    QCOMPARE(fixture.events.at(1), qMakePair(QStringLiteral("switchPage"), four));

    // Index 6 shows an empty box; coming back builds a new page 0.
    page.state()->_clickToSwitchPage(6);
    QTRY_VERIFY(storage.isNull());
    QCOMPARE(page.currentPage()->objectName(), QStringLiteral("EmptyPage"));
    page.railButton(QStringLiteral("network_acceleration"))->click();
    QCOMPARE(built.value(0), 2);

    // Index 3 is the Markdown editor, its documents in a private folder here.
    QTemporaryDir notes;
    DatabaseService::instance().setBaseDirectory(notes.path());
    page.state()->_clickToSwitchPage(3);
    QVERIFY(qobject_cast<MarkdownEditor *>(page.currentPage()));
    QCOMPARE(page.currentPage()->objectName(), QStringLiteral("MarkdownEditor"));
    page.state()->_clickToSwitchPage(6);
    DatabaseService::instance().closeCurrentDatabase();
}

// A page asks for another page from its own click handler and goes on touching itself
// afterwards: it must still exist until that handler has returned.
void TestHomePage::pageMaySwitchFromItsOwnHandler()
{
    ShellFixture fixture;
    HomePage *home = nullptr;
    QPointer<QPushButton> button;
    ShellPages::setFactory(0, [&home, &button](QWidget *parent) {
        auto *w = new QWidget(parent);
        button = new QPushButton(QStringLiteral("go"), w);
        QObject::connect(button, &QPushButton::clicked, w, [&home, w] {
            home->state()->_clickToSwitchPage(4);
            w->setObjectName(QStringLiteral("left"));
        });
        return w;
    });
    ShellPages::setFactory(4, [](QWidget *parent) {
        auto *w = new QWidget(parent);
        w->setObjectName(QStringLiteral("page4"));
        return w;
    });
    HomePage page;
    home = &page;
    QPointer<QWidget> first = page.currentPage();
    QVERIFY(button);
    button->click();
    QCOMPARE(page.currentPage()->objectName(), QStringLiteral("page4"));
    QTRY_VERIFY(first.isNull());
}

void TestHomePage::settingsButtonsOpenTheirTabs()
{
    ShellFixture fixture;
    QList<int> tabs;
    ShellHooks::instance().showSettingsDialog = [&tabs](QWidget *, int tab) { tabs << tab; };
    HomePage page;
    page.railButton(QStringLiteral("user_profile"))->click();
    page.railButton(QStringLiteral("settings"))->click();
    QCOMPARE(tabs, (QList<int>{0, 1}));
    QCOMPARE(fixture.events.size(), 2);
    QCOMPARE(fixture.events.at(0).first, QStringLiteral("showSetting"));
    QCOMPARE(page.state()->pageIndex(), 0);
}

void TestHomePage::startAndDisposeDriveTheServices()
{
    ShellFixture fixture;
    auto page = std::make_unique<HomePage>();
    QCOMPARE(fixture.calls,
            (QStringList{"initializeTray", "startBackgroundService", "startHttpServer"}));
    QVERIFY(WindowManager::instance().hasListener(page->state()));
    HomePageState *state = page->state();
    page.reset();
    QVERIFY(!WindowManager::instance().hasListener(state));
    QCOMPARE(fixture.count(QStringLiteral("stopBackgroundService")), 1);
    QCOMPARE(fixture.count(QStringLiteral("stopHttpServer")), 1);
    // Gone pages no longer hear the tray bus.
    SystemTrayEventBus::instance().post(SystemTrayEventBus::kShowAiChat);
    QTest::qWait(5);
}

void TestHomePage::trayFollowsSetting()
{
    ShellFixture fixture;
    bool trayUp = false;
    auto &hooks = ShellHooks::instance();
    hooks.initializeTray = [&]() -> QCoro::Task<void> {
        trayUp = true;
        fixture.calls << QStringLiteral("initializeTray");
        co_return;
    };
    hooks.isTrayInitialized = [&] { return trayUp; };
    hooks.destroyTray = [&]() -> QCoro::Task<void> {
        fixture.calls << QStringLiteral("destroyTray");
        throw std::runtime_error("tray refused");
        co_return;
    };
    HomePage page;
    QVERIFY(page.state()->trayEnabled());
    QCOMPARE(fixture.count(QStringLiteral("initializeTray")), 1);

    // The settings page switched hide-to-tray off and posted code 1 (1999).
    AppSetting::setUserBoolConfig(QStringLiteral("hide_on_tray"), false);
    SystemTrayEventBus::instance().setEventType(1999);
    QTRY_COMPARE(fixture.count(QStringLiteral("destroyTray")), 1);
    QVERIFY(!page.state()->trayEnabled());

    AppSetting::setUserBoolConfig(QStringLiteral("hide_on_tray"), true);
    SystemTrayEventBus::instance().post(SystemTrayEventBus::kReloadTray);
    QTRY_COMPARE(fixture.count(QStringLiteral("initializeTray")), 2);
    QVERIFY(page.state()->trayEnabled());
}

// The selected page is marked by the rail itself; a focus frame left by the click on another
// button would look like a second selection.
void TestHomePage::railClickLeavesNoFocusFrame()
{
    ShellFixture fixture;
    for (int index : {0, 4}) {
        ShellPages::setFactory(index, [](QWidget *parent) { return new QWidget(parent); });
    }
    HomePage page;
    page.resize(1100, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QAbstractButton *storage = page.railButton(QStringLiteral("text_storage"));
    QTest::mouseClick(storage, Qt::LeftButton);
    QCOMPARE(page.state()->pageIndex(), 4);
    QVERIFY(!storage->hasFocus());
}

void TestHomePage::windowIsPlacedOnceReady()
{
    ShellFixture fixture;
    AppSetting::setUserBoolConfig(QStringLiteral("start_max_window"), true);
    bool ready = false;
    ShellHooks::instance().isBackgroundServiceInitialized = [&ready] { return ready; };
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillon"));
    // 992 x 788, or what the screen holds of it.
    QCOMPARE(window.minimumSize(), MainWindow::minimumSizeFor(window.screen()->availableGeometry(), MainWindow::kAssumedFrame));
    window.show();
    window.setUpHomePage();
    QTest::qWait(20);
    QVERIFY(!window.isMaximized());
    ready = true;
    QTRY_VERIFY(window.homePage()->state()->isInitialized());
    QTRY_VERIFY(window.isMaximized());
}

void TestHomePage::disposeEndsTheStartUpWait()
{
    // At quit the page goes while its start-up still waits for a network that never came:
    // the wait ends with the page instead of leaving its task suspended (and unfreed).
    ShellFixture fixture;
    HomePageState::setTiming({std::chrono::milliseconds(1), std::chrono::hours(1)});
    ShellHooks::instance().isBackgroundServiceInitialized = [] { return false; };
    HomePageState state;
    state.initState();
    QCoro::Task<void> waiting = state._initializeApp();
    QTest::qWait(20);
    QVERIFY(!waiting.isReady());
    state.dispose();
    QVERIFY(waiting.isReady());
    QVERIFY(!state.isInitialized());
}

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
