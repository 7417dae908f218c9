// The whole start-up, end to end: the real application object boots offscreen in a child
// process with every remote address on loopback fakes (configuration host, backend behind
// a SOCKS5 relay, probe host, IP services); the test watches what reaches the fakes and
// what the child reports, then asks it to quit.

#include "core/account/auth_service.h"
#include "core/platform/service_locator.h"
#include "core/platform/single_instance.h"
#include "core/remote/background_service.h"
#include "core/remote/update_service.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_config_host.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_ip_services.h"
#include "fakes/fake_proxy_servers.h"
#include "proxy/net/http_server_service.h"
#include "shell/child_app_home.h"
#include "shell/home/first_frame.h"
#include "shell/home/main_window.h"
#include "shell/startup/app_startup.h"
#include "shell/window_manager.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <link.h>
#include <unistd.h>

using namespace quillon;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Tells, at the first paint in the window, whether the account set-up has begun: it reads
// files and makes the network client, which the first frame does not need. It waits for the
// first frame, which counts as drawn without a paint after a second (a window never shown):
// on a busy machine that may come first, and the set-up may then have run.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(QWidget *window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            const char *setUp = !AuthService::instance().isInitialized() ? "not begun"
                                : FirstFrame::instance().isDrawn()        ? "done after the no-paint fallback"
                                                                          : "done";
            say(QStringLiteral("account set-up at the first paint: %1").arg(QLatin1String(setUp)));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
};

// The file names of our layers' libraries mapped into this process, sorted, joined by ",".
QByteArray loadedLayerFiles()
{
    QList<QByteArray> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const QByteArray path(info->dlpi_name ? info->dlpi_name : "");
            const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
            if (name.startsWith("libquillon_"))
                static_cast<QList<QByteArray> *>(out)->append(name);
            return 0;
        },
        &names);
    std::sort(names.begin(), names.end());
    return names.join(',');
}

// Child mode: main()'s start-up, telling on stdout what it sees; "quit" on stdin quits.
int bootApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    SingleInstance instance;
    if (instance.acquire() != SingleInstance::Role::Primary) {
        say(QStringLiteral("not the first copy"));
        return 3;
    }
    // Every layer's library is in this one process, as the app holds every layer's code: the
    // sanitizer pass's check of one definition per name sees them all together.
    say(QStringLiteral("layer libraries: %1").arg(QString::fromUtf8(loadedLayerFiles())));
    int code = 0;
    {
        AppStartup startup(app);
        startup.start();
        FirstPaintWatch firstPaint(startup.window());
        // Nothing the first frame does not show is started before it is drawn.
        say(QStringLiteral("before the first frame: loopback server %1, background service %2")
                    .arg(HttpServerService::instance().isRunning() ? "running" : "stopped",
                         BackgroundService::instance().isStarted() ? "started" : "stopped"));
        say(QStringLiteral("window icon before the first frame: %1")
                    .arg(startup.window() && !startup.window()->windowIcon().isNull() ? "yes" : "no"));
        say(QStringLiteral("update service registered: %1")
                    .arg(ServiceLocator::find<UpdateService>() == startup.updates() && startup.updates() ? "yes" : "no"));

        bool initialized = false;
        bool centred = false;
        bool iconShown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            if (!iconShown && startup.window() && !startup.window()->windowIcon().isNull()) {
                iconShown = true;
                say(QStringLiteral("window icon: yes"));
            }
            if (!initialized && BackgroundService::instance().isInitialized()) {
                initialized = true;
                say(QStringLiteral("initialized"));
            }
            QWidget *window = startup.window();
            QScreen *screen = window ? window->screen() : nullptr;
            if (initialized && !centred && screen
                    && (window->frameGeometry().center() - screen->availableGeometry().center()).manhattanLength() <= 2) {
                centred = true;
                say(QStringLiteral("centred"));
            }
        });
        watch.start(20);
        QWidget *window = startup.window();
        say(QStringLiteral("window shown: %1").arg(window && window->isVisible() ? "yes" : "no"));
        // Where it starts: not centred yet (the home page centres it once the service is ready).
        if (window && window->screen()) {
            const QPoint off = window->frameGeometry().center() - window->screen()->availableGeometry().center();
            say(QStringLiteral("centred at first: %1").arg(off.manhattanLength() <= 2 ? "yes" : "no"));
        }

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
            char buffer[64];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
                input.setEnabled(false);
                QCoreApplication::quit();
            }
        });
        code = app.exec();
        say(QStringLiteral("event loop ended"));
    }
    say(QStringLiteral("loopback server running: %1").arg(HttpServerService::instance().isRunning() ? "yes" : "no"));
    say(QStringLiteral("background service started: %1").arg(BackgroundService::instance().isStarted() ? "yes" : "no"));
    return code;
}

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bootsWithEveryFakeAndQuitsCleanly();
};

void TestAppStartup::bootsWithEveryFakeAndQuitsCleanly()
{
    using namespace quillon::fakes;
    const auto typed = &testing::ChildAppHome::typed;
    // The remote services, every one on 127.0.0.1.
    FakeConfigHost config;
    FakeConfigHost backup(QStringLiteral("/new"));
    FakeBackend backend;
    FakeSocks5Proxy relay;
    FakeProbeHost probes;
    FakeIpEchoService ipEcho;
    FakeHttpServer elsewhere; // everything else the start-up might ask: answered 404
    QVERIFY(config.listen() && backup.listen() && backend.listen() && relay.listen() && probes.listen()
            && ipEcho.listen() && elsewhere.listen());
    backend.setAnonKey(AuthService::instance()._decryptAnonKey());
    backend.server().route("GET", QStringLiteral("/api/check"), FakeHttpResponse::json("{}", 401));
    probes.setAnswer(QStringLiteral("alpha.test"), FakeProbeHost::Answer::Png);
    config.setConfig(FakeConfigHost::config({FakeConfigHost::entry("modelsVersion", 3),
                                             FakeConfigHost::entry("lastVersion", QStringLiteral(QUILLON_VERSION)),
                                             FakeConfigHost::entry("miniVersion", "0.0.1")}));
    config.setModels(FakeConfigHost::models(QJsonArray{QJsonObject{{"id", "GPT-4o"}, {"provider", "relay"}}}));

    const QString other = elsewhere.url().toString(QUrl::StripTrailingSlash);
    const QString echo = ipEcho.url(FakeIpEchoService::Format::Plain);
    QJsonObject settings{
        {"defaultConfigBaseUrl", typed("string", config.baseUrl())},
        {"backupConfigBaseUrl", typed("string", backup.baseUrl())},
        {"authApiBaseUrlMain", typed("string", backend.baseUrl())},
        {"authApiBaseUrlList", typed("string", backend.baseUrl())},
        {"auth_proxy_host", typed("string", relay.host())},
        {"auth_proxy_port", typed("int", QString::number(relay.port()))},
        {"emailVerifyUrl", typed("string", other)},
        {"old_version_app_auth_service_base_url", typed("string", other)},
        {"server_probe_url", typed("string", probes.probeUrlPattern())},
        {"srvdomains", typed("string", "alpha.test")},
        {"getipurlsimple", typed("string", echo)},
        {"getipurldefault", typed("string", other + "/geoip")},
        {"ip_echo_json_url", typed("string", echo)},
        {"ip_echo_ipinfo_url", typed("string", echo)},
        {"ip_echo_trace_url", typed("string", echo)},
        {"ip_echo_plain_url", typed("string", echo)},
        {"ip_echo_aws_url", typed("string", echo)},
        {"ip_lookup_geoip_url", typed("string", other + "/geoip")},
        {"ip_lookup_apijson_url", typed("string", other + "/json")},
        {"ip_lookup_ipinfo_url", typed("string", other + "/ipinfo")},
        {"ip_lookup_thordata_url", typed("string", other + "/thordata")},
        {"homePageUrl", typed("string", other)},
        {"website_base_url", typed("string", other)},
        {"dns_servers_fallback", typed("string", other + "/resolve")},
        {"valid_port", typed("int", "0")},
        // Before the configuration arrives, the update check must find this version current.
        {"lastVersion", typed("string", QStringLiteral(QUILLON_VERSION))},
        {"miniVersion", typed("string", "0.0.1")},
    };
    testing::ChildAppHome home;
    QVERIFY(home.prepare(settings));

    QProcess child;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
               QStringLiteral("%{if-warning}WARNING %{endif}%{if-critical}CRITICAL %{endif}%{if-fatal}FATAL %{endif}%{message}"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--boot")});
    QVERIFY(child.waitForStarted(30000));
    QByteArray out;
    QByteArray err;
    connect(&child, &QProcess::readyReadStandardOutput, this, [&] { out += child.readAllStandardOutput(); });
    connect(&child, &QProcess::readyReadStandardError, this, [&] { err += child.readAllStandardError(); });
    const auto lines = [&] { return out.split('\n'); };

    // The usage event "start" reached the backend, through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(!backend.rpcCalls(QStringLiteral("log_user_events")).isEmpty(), 60000);
    bool started = false;
    for (const auto &call : backend.rpcCalls(QStringLiteral("log_user_events"))) {
        for (const QJsonValue &event : call.args.value(QStringLiteral("events")).toArray()) {
            started = started || event.toObject().value(QStringLiteral("event_name")).toString() == QLatin1String("start")
                      || event.toObject().value(QStringLiteral("name")).toString() == QLatin1String("start");
        }
    }
    QVERIFY2(started, QJsonDocument(backend.rpcCalls(QStringLiteral("log_user_events")).first().args).toJson().constData());
    QVERIFY2(!relay.targets().isEmpty(), err.constData());
    QVERIFY(relay.refused().isEmpty());
    // The remote configuration and the catalogue came from the configuration host; the ready
    // flag followed, and the home page then centred the window.
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("initialized"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("centred"), 60000);
    QVERIFY(config.configRequests() >= 1);
    QVERIFY(config.modelsRequests() >= 1);
    QVERIFY(!probes.probedDomains().isEmpty());
    QList<QByteArray> layers = QByteArray(QUILLON_LAYER_FILES).split(',');
    std::sort(layers.begin(), layers.end());
    QVERIFY2(lines().contains("layer libraries: " + layers.join(',')), out.constData());
    QVERIFY(lines().contains("update service registered: yes"));
    QVERIFY(lines().contains("window shown: yes"));
    QVERIFY(lines().contains("window icon before the first frame: no"));
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("window icon: yes"), 10000);
    QVERIFY2(lines().contains("before the first frame: loopback server stopped, background service stopped"), out.constData());
    QVERIFY(lines().contains("centred at first: no"));
    // Never before the first frame counts as drawn.
    QVERIFY2(lines().contains("account set-up at the first paint: not begun")
                 || lines().contains("account set-up at the first paint: done after the no-paint fallback"),
             out.constData());
    QCOMPARE(backup.configRequests(), 0);

    child.write("quit\n");
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
    out += child.readAllStandardOutput();
    err += child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(lines().contains("event loop ended"));
    QVERIFY(lines().contains("loopback server running: no"));
    QVERIFY(lines().contains("background service started: no"));
    QStringList problems;
    for (const QByteArray &line : err.split('\n')) {
        // The child has no session bus, so no Secret Service: the one line that says so is
        // the app's answer to that, not a problem of the start.
        if (line.startsWith("WARNING Secrets stay in the encrypted settings in this run: no D-Bus session bus"))
            continue;
        if (line.startsWith("WARNING") || line.startsWith("CRITICAL") || line.startsWith("FATAL")) {
            problems << QString::fromUtf8(line);
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--boot") == 0) {
        return bootApplication(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestAppStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_app_startup.moc"
