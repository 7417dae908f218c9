#include "shell/shell_fixture.h"

#include "aichat/chat/chat_process_registry.h"
#include "core/notebook/database_service.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/task_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/relay/relay_proxy_server.h"
#include "native/stand_in_host.h"
#include "proxy/proxy_service.h"
#include "shell/fake_tray_backend.h"
#include "shell/startup/app_lifecycle_service.h"
#include "shell/startup/app_startup.h"
#include "shell/tray/system_tray_service.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace quillon;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The stand-in host, telling on stdout which calls reach it.
class RecordingHost : public NativeHost {
public:
    QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap args) override
    {
        say(QStringLiteral("host ") + method);
        co_return co_await StandInHost::instance().handleCall(method, std::move(args));
    }
};

// Child mode: the application's quit path with the proxy engine wired as main() wires it,
// over a channel to the stand-in host (each call reaches it on a later turn of the loop).
int quitWithStandInHost(int argc, char **argv)
{
    QApplication app(argc, argv);
    testing::ScopedSettings settings;
    RecordingHost host;
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    MethodChannel::setProxyChannel(&channel);
    ShellHooks &hooks = ShellHooks::instance();
    hooks.stopProxy = []() -> QCoro::Task<void> { co_await ProxyService::instance().stopProxy(); };
    hooks.checkResetProxyConfig = []() -> QCoro::Task<void> {
        co_await ProxyService::instance().checkResetProxyConfig();
    };
    hooks.finishProxyCalls = &AppStartup::finishNativeCalls;
    AppLifecycleService lifecycle;
    lifecycle.onInit();
    // A screen that keeps asking the host while the quit goes on, as the speed indicator does
    // every second; here at every turn of the loop, so that one tick comes after the quit has
    // waited for the host's calls. A call begun then would be cut off with the event loop.
    QTimer ticking;
    ticking.setInterval(0);
    QObject::connect(&ticking, &QTimer::timeout, &app, [] {
        []() -> QCoro::Task<void> {
            try {
                co_await ProxyService::instance().getNetworkStats();
            } catch (...) {
            }
        }();
    });
    ticking.start();
    QTimer::singleShot(0, &app, [] {
        // A call under way when the quit comes, as the legacy-account check at start can be.
        []() -> QCoro::Task<void> {
            co_await ProxyService::instance().oldUserCheckAndUpdate(QStringLiteral("getOldUserStatus"));
            say(QStringLiteral("legacy check answered"));
        }();
        QCoreApplication::quit();
    });
    const int code = app.exec();
    say(QStringLiteral("event loop ended, calls under way: %1").arg(channel.callsInFlight()));
    MethodChannel::setProxyChannel(nullptr);
    return code;
}

} // namespace

class TestAppQuit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostHearsStopAndResetBeforeTheProcessEnds();
    void quitWaitsForBothCalls();
    void quitWaitsNoLongerThanTheLimit();
    void mayKeepRunningQuitsAtOnce();
    void aReplyThroughTheProxyIsKeptAsCutByTheQuit_data();
    void aReplyThroughTheProxyIsKeptAsCutByTheQuit();
};

void TestAppQuit::hostHearsStopAndResetBeforeTheProcessEnds()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-with-stand-in-host")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    // Every call reached the host, and the one that was under way ended, before the loop.
    QCOMPARE(lines.last(), QByteArray("event loop ended, calls under way: 0"));
    QVERIFY(lines.contains("host checkResetProxyConfig"));
    QVERIFY(lines.contains("host stopProxy"));
    QVERIFY(lines.contains("host getOldUserStatus"));
    QVERIFY(lines.contains("legacy check answered"));
}

void TestAppQuit::quitWaitsForBothCalls()
{
    ShellFixture fixture;
    FakeChannel channel;
    channel.setReply(QStringLiteral("stopProxy"), FakeChannel::Script::value(true).heldBack());
    channel.setReply(QStringLiteral("checkResetProxyConfig"), FakeChannel::Script::value(true));
    ProxyService proxy(&channel);
    ShellHooks::instance().stopProxy = [&proxy]() -> QCoro::Task<void> { co_await proxy.stopProxy(); };
    ShellHooks::instance().checkResetProxyConfig = [&proxy]() -> QCoro::Task<void> {
        co_await proxy.checkResetProxyConfig();
    };
    QList<int> exits;
    AppLifecycleService lifecycle;
    lifecycle.setExitFunction([&exits](int code) { exits << code; });
    lifecycle.setExitWaitLimit(std::chrono::minutes(5)); // only the calls end this wait
    lifecycle.onInit();

    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    QTRY_COMPARE(channel.heldCount(), 1);
    QVERIFY(!channel.callsTo(QStringLiteral("checkResetProxyConfig")).isEmpty());
    // Another quit request meanwhile changes nothing.
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    QTest::qWait(50);
    QVERIFY(exits.isEmpty());

    channel.release();
    QTRY_COMPARE(exits, QList<int>{0});
    QTest::qWait(20);
    QCOMPARE(exits, QList<int>{0});
    QCOMPARE(channel.callsTo(QStringLiteral("stopProxy")).size(), 1);
}

void TestAppQuit::quitWaitsNoLongerThanTheLimit()
{
    ShellFixture fixture;
    FakeChannel channel;
    channel.setDefaultReply(FakeChannel::Script::value(true).heldBack()); // a host that never answers
    ProxyService proxy(&channel);
    ShellHooks::instance().stopProxy = [&proxy]() -> QCoro::Task<void> { co_await proxy.stopProxy(); };
    ShellHooks::instance().checkResetProxyConfig = [&proxy]() -> QCoro::Task<void> {
        co_await proxy.checkResetProxyConfig();
    };
    QList<int> exits;
    AppLifecycleService lifecycle;
    lifecycle.setExitFunction([&exits](int code) { exits << code; });
    lifecycle.setExitWaitLimit(std::chrono::milliseconds(100));
    lifecycle.onInit();

    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    QTRY_COMPARE(channel.heldCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 30000);
    channel.release(); // lets the abandoned calls end before the channel goes
    QTest::qWait(10);
}

void TestAppQuit::mayKeepRunningQuitsAtOnce()
{
    ShellFixture fixture;
    AppSetting::setUserIntConfig(QStringLiteral("canBackRunning"), 1);
    QStringList calls;
    ShellHooks::instance().stopProxy = [&calls]() -> QCoro::Task<void> {
        calls << QStringLiteral("stopProxy");
        co_return;
    };
    QList<int> exits;
    AppLifecycleService lifecycle;
    lifecycle.setExitFunction([&exits](int code) { exits << code; });
    lifecycle.onInit();
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    QTRY_COMPARE(exits, QList<int>{0});
    QVERIFY(calls.isEmpty());
}

void TestAppQuit::aReplyThroughTheProxyIsKeptAsCutByTheQuit_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::newRow("the tray's Quit") << true;
    QTest::newRow("a quit of the application") << false;
}

// With the proxy connected, a reply of the user's own model streams through the proxy's HTTP
// port; the quit stops the proxy, which closes that connection. The reply must be kept with
// the quit's note, not as a reply that failed.
void TestAppQuit::aReplyThroughTheProxyIsKeptAsCutByTheQuit()
{
    QFETCH(bool, fromTray);
    ShellFixture fixture;
    QTemporaryDir notebooks;
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(notebooks.path());
    db.initialize();
    Note note;
    note.title = QStringLiteral("Chat");
    note.parentId = QStringLiteral("0");
    note.createdAt = note.updatedAt = QDateTime::currentDateTime();
    const QString notebook = QStringLiteral("Default");
    const QString chatId = db.insertNote(notebook, note);

    // The proxy: the stand-in host's relay on the HTTP port, stopped by the host's stopProxy.
    RelayProxyServer relay(RelayProxyServer::HttpMode);
    QVERIFY(relay.listen());
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), relay.port());
    FakeChannel channel;
    MethodChannel::setProxyChannel(&channel);
    channel.setReply(QStringLiteral("getProxyStats"), FakeChannel::Script::value(QVariantMap{{"success", true}}));
    channel.setReply(QStringLiteral("stopProxy"), FakeChannel::Script::value(true));
    channel.setReply(QStringLiteral("checkResetProxyConfig"), FakeChannel::Script::value(true));
    connect(&channel, &FakeChannel::called, &relay, [&relay](const QString &method) {
        if (method == QLatin1String("stopProxy"))
            relay.close();
    });
    int throughProxy = 0;
    connect(&relay, &RelayProxyServer::targetConnected, this, [&throughProxy] { ++throughProxy; });
    ProxyService &proxy = ProxyService::instance();
    testing::await(proxy.getProxyStats());
    QVERIFY(proxy.isRunning());

    fakes::FakeAiProvider provider;
    QVERIFY(provider.listen());
    fakes::FakeAiReply reply;
    reply.write(fakes::ai_answers::openAiChunks({QStringLiteral("half an answer")}).replace("data: [DONE]\n\n", ""))
        .hold();
    provider.setReply(reply);
    AIModel model;
    model.id = QStringLiteral("custom_1700000000000");
    model.productName = QStringLiteral("My Model");
    model.modelId = QStringLiteral("m-1");
    model.baseUrl = provider.baseUrl();
    model.publisher = QStringLiteral("Custom");
    model.apiKey = QStringLiteral("sk-user");
    model.type = ModelType::openai;
    ChatProcess *process = ChatProcessRegistry::instance().acquire(notebook, chatId, nullptr, {});
    QTRY_VERIFY(process->isLoaded());
    testing::await(process->sendMessage(QStringLiteral("Question"), model));
    QTRY_COMPARE_WITH_TIMEOUT(process->messages().value(1).value("content").toString(), QStringLiteral("half an answer"),
                              15000);
    QVERIFY(process->isSending());
    QTRY_COMPARE(throughProxy, 1);

    // The quit, wired as the start-up wires it.
    ShellHooks &hooks = ShellHooks::instance();
    hooks.keepRepliesAsCut = [] { ChatProcessRegistry::instance().interruptStreaming(); };
    hooks.stopProxy = [&proxy]() -> QCoro::Task<void> { co_await proxy.stopProxy(); };
    hooks.checkResetProxyConfig = [&proxy]() -> QCoro::Task<void> { co_await proxy.checkResetProxyConfig(); };
    QList<int> exits;
    AppLifecycleService lifecycle;
    lifecycle.setExitFunction([&exits](int code) { exits << code; });
    lifecycle.onInit();
    FakeTrayBackend trayBackend;
    SystemTrayService tray(proxy, trayBackend, &channel);
    tray.setHooks({[] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); }});
    if (fromTray)
        tray.exitApp();
    else
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 15000);
    QVERIFY(!relay.isListening());

    const QString interrupted = trKey(QStringLiteral("aichatpage.errors.reply_interrupted"));
    const auto row = db.getConversation(notebook, chatId);
    QVERIFY(row);
    const QJsonArray stored = QJsonDocument::fromJson(row->value("messages").toString().toUtf8()).array();
    QCOMPARE(stored.size(), 2);
    const QJsonObject answer = stored.at(1).toObject();
    QCOMPARE(answer.value("content").toString(), QStringLiteral("half an answer\n\n") + interrupted);
    QCOMPARE(answer.value("note").toString(), interrupted);

    ChatProcessRegistry::instance().resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    db.closeCurrentDatabase();
    MethodChannel::setProxyChannel(nullptr);
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--quit-with-stand-in-host") == 0)
        return quitWithStandInHost(argc, argv);
    QApplication app(argc, argv);
    TestAppQuit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_app_quit.moc"
