// The screen gallery: opens every screen in the light and the dark theme, at 1280 x 800 and
// at 560 x 800, fails when a visible text is a raw translation key or is cut off, and with
// QUILLON_SCREENS_DIR set saves each one there as <screen>-<theme>-<width>.png.
//
// A new screen is one line in screens() below: its name, whether it needs a signed-in
// account, and how to open it over the window it is given.

#include "account_fixture.h"

#include "aichat/catalogue/ai_model.h"
#include "aichat/chat/chat_process.h"
#include "aichat/ui/ai_chat_page.h"
#include "aichat/ui/ai_models_page.h"
#include "aichat/ui/aichat_setting_dialog.h"
#include "aichat/ui/chat_entry_dialogs.h"
#include "aichat/ui/chat_message_view.h"
#include "aichat/ui/chat_tree_view.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/conversation_view.h"
#include "aichat/ui/prompts_page.h"
#include "core/platform/common_util.h"
#include "core/settings/encryption_util.h"

#include "core/notebook/database_service.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/fake_file_server.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_proxy_servers.h"
#include "fakes/task_support.h"
#include "fakes/web_view_support.h"
#include "native/channel/fake_channel.h"
#include "native/relay/relay_proxy_server.h"
#include "netaccel/controlpanel/control_panel_page.h"
#include "netaccel/controlpanel/network_acceleration_page.h"
#include "netaccel/controlpanel/network_speed_indicator.h"
#include "netaccel/controlpanel/network_speed_monitor.h"
#include "netaccel/netaccel_hooks.h"
#include "netaccel/netaccel_hooks.h"
#include "netaccel/relays/custom_relay_widgets.h"
#include "netaccel/relays/dynamic_residential_allocation_page.h"
#include "netaccel/servers/server_selection_page.h"
#include "netaccel/servers/server_selection_widgets.h"
#include "netaccel/settings/accelerator_settings_page.h"
#include "nettools/download/app_download_page.h"
#include "nettools/rules/advanced_rules_page.h"
#include "nettools/rules/rule_editor_page.h"
#include "nettools/toolbox/diagnostic_dialog.h"
#include "nettools/toolbox/network_speed_test_dialog.h"
#include "nettools/toolbox/port_scanner_dialog.h"
#include "nettools/toolbox/toolbox_page.h"
#include "notes/calculator/privacy_calculator_page.h"
#include "notes/editor/markdown_editor.h"
#include "notes/shredder/file_crusher_page.h"
#include "notes/textstorage/text_storage_page.h"
#include "notes/webresources/web_resource_page.h"
#include "proxy/catalogue/kivora_manager.h"
#include "proxy/catalogue/location_data_manager_pelmar.h"
#include "proxy/catalogue/relay_store_file.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/net/cancel_token.h"
#include "proxy/proxy_service.h"
#include "sharing/lanserver/web_server_manager.h"
#include "sharing/tabs/http_server_page.h"
#include "sharing/tabs/riroda_server_page.h"
#include "sharing/tabs/share_server_page.h"
#include "sharing/tabs/shared_folders.h"
#include "shell/home/home_page.h"
#include "shell/login/login_dialog.h"
#include "shell/login/login_dialog_state.h"
#include "shell/settings/settings_dialog.h"
#include "shell/settings/user_profile_page.h"
#include "shell/theme_applier.h"
#include "shell/updates/update_dialogs.h"
#include "widgets/confirm_dialog.h"
#include "widgets/connect_button.h"
#include "widgets/elided_label.h"
#include "widgets/faq_view.h"
#include "widgets/file_chooser.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/markdown/markdown_view.h"
#include "widgets/text_field.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QStandardPaths>
#include <QCheckBox>
#include <QTabBar>
#include <QTcpServer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QThread>
#include <QVBoxLayout>

#include <cerrno>

// The browser engine does not run under AddressSanitizer: the screens that show a web view are
// left out of the sanitizer pass. g++ says so with __SANITIZE_ADDRESS__, clang with
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ASAN 1
#endif
#endif

using namespace quillon;

namespace {

enum class Account { SignedOut, SignedIn };

struct Screen {
    QString name;
    Account account;
    std::function<void(QWidget *window)> open;
    // When the screen is up; empty: once a dialog is open over the window.
    std::function<bool(QWidget *window)> shown = {};
};

// The AI chat page on a notebook of a few chats and folders, opened from the rail.
AIChatPage *chatPage(QWidget *window, bool withFolders = true)
{
    static std::unique_ptr<QTemporaryDir> dir;
    dir = std::make_unique<QTemporaryDir>();
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(dir->path());
    db.initialize();
    const auto add = [&db](const QString &title, const QString &parent, bool folder) {
        Note n;
        n.title = title;
        n.content = QString();
        n.parentId = parent;
        n.isFolder = folder ? 1 : 0;
        n.createdAt = n.updatedAt = QDateTime::currentDateTime();
        return db.insertNote(QStringLiteral("Default"), n);
    };
    if (withFolders) {
        const QString work = add(QStringLiteral("Work"), QStringLiteral("0"), true);
        add(QStringLiteral("Quarterly report outline"), work, false);
        const QString drafts = add(QStringLiteral("Drafts"), work, true);
        add(QStringLiteral("Cover letter"), drafts, false);
        add(QStringLiteral("Travel plans"), QStringLiteral("0"), true);
    }
    add(QStringLiteral("A question about sorting algorithms and their complexity in practice"), QStringLiteral("0"), false);
    add(QStringLiteral("Recipe ideas"), QStringLiteral("0"), false);

    AIChatPage::Hooks hooks;
    hooks.isBackgroundReady = [] { return true; };
    hooks.menuActionDelay = std::chrono::milliseconds(0);
    AIChatPage::setHooks(hooks);
    window->findChild<HomePage *>()->railButton(QStringLiteral("ai_chat"))->click();
    AIChatPage *page = nullptr;
    const bool loaded = QTest::qWaitFor([&] {
        page = window->findChild<AIChatPage *>();
        return page && !page->isLoading();
    }, 5000);
    AIChatPage::setHooks(std::nullopt);
    return loaded ? page : nullptr;
}

// The AI chat page at a first start without network: waiting for the background service's
// first check, or opened after that check ended without a model catalogue.
void chatPageWithoutCatalogue(QWidget *window, bool checkDone)
{
    static std::unique_ptr<QTemporaryDir> dir;
    dir = std::make_unique<QTemporaryDir>();
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(dir->path());
    db.initialize();
    AIChatPage::Hooks hooks;
    hooks.isBackgroundReady = [] { return false; };
    hooks.isBackgroundCheckDone = [checkDone] { return checkDone; };
    hooks.readyPollInterval = std::chrono::milliseconds(20);
    AIChatPage::setHooks(hooks);
    window->findChild<HomePage *>()->railButton(QStringLiteral("ai_chat"))->click();
    AIChatPage::setHooks(std::nullopt);
}

bool chatPageWaiting(QWidget *window)
{
    const auto *page = window->findChild<AIChatPage *>();
    return page && page->isLoading() && page->loadingView()->isVisible();
}

bool chatPageWithoutCatalogueShown(QWidget *window)
{
    const auto *page = window->findChild<AIChatPage *>();
    return page && !page->isLoading() && page->catalogueNotice()->isVisible();
}

bool chatPageShown(QWidget *window)
{
    const auto *page = window->findChild<AIChatPage *>();
    return page && !page->isLoading();
}

Note entryTitled(AIChatPage *page, const QString &title)
{
    for (const ChatTreeRow &row : page->state()->visibleRows()) {
        if (row.note.title == title) {
            return row.note;
        }
    }
    return {};
}

// The chat page showing a stored conversation (a chat of chatPage's notebook).
void chatConversation(QWidget *window, const QJsonArray &entries, const QString &modelId = QStringLiteral("Gemini-2.0-exp"))
{
    AIChatPage *page = chatPage(window, false);
    if (!page) {
        return;
    }
    const Note chat = entryTitled(page, QStringLiteral("A question about sorting algorithms and their complexity in practice"));
    DatabaseService::instance().saveConversation(QStringLiteral("Default"), *chat.id, modelId,
            QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    page->state()->selectNote(chat);
}

bool chatConversationShown(QWidget *window)
{
    const auto *page = window->findChild<AIChatPage *>();
    const ChatMessageView *view = page ? page->conversationView()->messageView() : nullptr;
    return view && view->isUpToDate() && view->shownCount() > 0;
}

// A model of the user's on `baseUrl`, made the chat's model.
AIModel localModel(const QString &baseUrl)
{
    AIModel model;
    model.id = QStringLiteral("custom_gallery");
    model.productName = QStringLiteral("Local model");
    model.modelId = QStringLiteral("local");
    model.baseUrl = baseUrl;
    model.apiKey = QStringLiteral("sk-local");
    model.type = ModelType::openai;
    AppSetting::setUserStringConfig(AIModel::kCustomModelsKey,
            EncryptionUtil::encryptAES(QString::fromUtf8(QJsonDocument(QJsonArray{model.toJson()}).toJson())));
    AppSetting::setUserStringConfig(QStringLiteral("modelId"), model.id);
    return model;
}

// Sends `text` in the shown chat once its conversation and model are in place.
void sendInShownChat(QWidget *w, const QString &text)
{
    auto *page = w->findChild<AIChatPage *>();
    if (page && QTest::qWaitFor([page] {
            const ChatProcess *p = page->conversation()->selectedProcess();
            return p && p->isLoaded() && page->conversation()->selectedModel();
        }, 5000)) {
        page->conversation()->_sendMessage(text);
    }
}

QJsonObject chatEntry(const char *role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), QString::fromLatin1(role)}, {QStringLiteral("content"), content}};
}


// The Markdown editor page with a document holding code, a table and formulas, its
// documents in a private notebook folder.
MarkdownEditor *markdownEditor(QWidget *window)
{
    static QTemporaryDir notes;
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(notes.path());
    auto *home = window->findChild<HomePage *>();
    home->state()->_clickToSwitchPage(3);
    auto *editor = qobject_cast<MarkdownEditor *>(home->currentPage());
    if (editor->state().documents().isEmpty()) {
        db.createMarkdown(QStringLiteral(
            "# Release notes\n\nThe area is $\\pi r^2$, in full:\n\n$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n"
            "```cpp\nint main() {\n    return 0;\n}\n```\n\n| Item | State |\n|---|---|\n| Editor | ready |\n"));
        editor->state()._loadMarkdowns();
    }
    editor->state()._loadMarkdown(editor->state().documents().constFirst().value(QStringLiteral("id")).toString());
    return editor;
}

bool markdownEditorShown(QWidget *window)
{
    auto *home = window->findChild<HomePage *>();
    return home && qobject_cast<MarkdownEditor *>(home->currentPage());
}

SettingsDialog *settingsAt(QWidget *window, int tab)
{
    return showSettingsDialog(window, tab);
}

UserProfilePage *profilePage(QWidget *window)
{
    return qobject_cast<UserProfilePage *>(settingsAt(window, 0)->currentPage());
}

// The speed test over the window against a loopback file server (and, with the proxy, a
// SOCKS5 relay standing in for the proxy core's port), started when `start` is set. With a
// `clockStep`, the run's clock moves on by that many microseconds when the file server takes
// a request and stands still otherwise, so each leg takes exactly that long whatever the
// machine: set figures however busy it is.
NetworkSpeedTestDialog *speedTest(QWidget *window, bool proxyOn, bool start, fakes::FakeFileOptions file,
                                  const QString &address = {}, qint64 clockStep = 0)
{
    auto *files = new fakes::FakeFileServer(window);
    files->listen();
    files->setOptions(file);
    auto now = std::make_shared<qint64>(0);
    QObject::connect(files, &fakes::FakeFileServer::requestReceived, files, [now, clockStep] { *now += clockStep; });
    AppSetting::setUserStringConfig(CommonUtil::kSpeedTestUrlKey, address.isEmpty() ? files->url().toString() : address);
    auto *channel = new FakeChannel(window);
    auto *proxy = new ProxyService(channel, window);
    if (proxyOn) {
        auto *relay = new RelayProxyServer(RelayProxyServer::Socks5Mode, window);
        relay->listen();
        AppSetting::setUserIntConfig(QStringLiteral("socksPort"), relay->port());
        channel->setReply(QStringLiteral("getProxyStats"),
                          FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true}}));
        testing::await(proxy->getProxyStats());
    }
    auto *dialog = NetworkSpeedTestDialog::open(window, proxy);
    if (clockStep > 0)
        dialog->run()->setClock([now] { return *now; });
    if (start) {
        dialog->_startSpeedTest();
    }
    return dialog;
}

NetworkSpeedTestDialog *shownSpeedTest(QWidget *window)
{
    return qobject_cast<NetworkSpeedTestDialog *>(OverlayDialog::topDialog(window));
}

// 4,999,995 bytes in 4 ms of the run's clock: "9999.99 Mbps", the largest speed a row shows.
constexpr qint64 kLargestSpeedBytes = 4'999'995;
constexpr qint64 kLargestSpeedStepUs = 4000;

// The diagnosis over the window, its servers on loopback listeners (one of four silent), the
// address checks on a loopback host. `pauseAt` holds the pause after that check (counted
// from 1) until the window goes, so the view stays where the run was; 0 runs it through.
// With `allAnswer` every server answers and the proxy component is in place.
DiagnosticDialog *diagnosis(QWidget *window, bool start, int pauseAt, bool allAnswer = false)
{
    auto *http = new fakes::FakeHttpServer(window);
    http->listen();
    http->route("GET", QStringLiteral("/geoip"), fakes::FakeHttpResponse::json(R"({"ip":"203.0.113.7"})"));
    http->route("GET", QStringLiteral("/member"), fakes::FakeHttpResponse::text("ok"));
    AppSetting::setUserStringConfig(DiagnosticRun::kNetworkUrlKey, http->url(QStringLiteral("/geoip")).toString());
    AppSetting::setUserStringConfig(DiagnosticRun::kMemberUrlKey, http->url(QStringLiteral("/member")).toString());
    QList<ServerEntry> servers;
    const QStringList names{QStringLiteral("Tokyo 01"), QStringLiteral("Singapore 02"), QStringLiteral("Frankfurt 01"),
                            QStringLiteral("Los Angeles 03")};
    for (int i = 0; i < names.size(); ++i) {
        ServerEntry e;
        e.setText(QStringLiteral("id"), QString::number(i + 1));
        e.setText(QStringLiteral("suf"), QStringLiteral("127.0.0.1"));
        quint16 port = fakes::freeLoopbackPort();
        if (i != 1 || allAnswer) {
            auto *listener = new QTcpServer(window);
            listener->listen(QHostAddress::LocalHost, 0);
            port = listener->serverPort();
        }
        e.setText(QStringLiteral("port"), QString::number(port));
        e.setText(QStringLiteral("namecn"), names.at(i));
        servers << e;
    }
    DiagnosticRun::Seams seams = DiagnosticRun::Seams::real();
    seams.allServers = [servers] { return servers; };
    seams.currentServer = [current = servers.first()]() -> QCoro::Task<std::optional<ServerEntry>> { co_return current; };
    seams.logEvent = [](const QString &) {};
    seams.componentProblem = [allAnswer] {
        return allAnswer ? std::nullopt : std::optional<QString>(DiagnosticRun::kComponentMissing);
    };
    auto pauses = std::make_shared<int>(0);
    const Delay instant = tcp_connector::realDelay();
    seams.delay = [pauses, pauseAt, instant](std::chrono::milliseconds, std::shared_ptr<CancelToken> cancel) {
        return instant(++*pauses == pauseAt ? std::chrono::milliseconds(3600 * 1000) : std::chrono::milliseconds(0), cancel);
    };
    auto *dialog = new DiagnosticDialog(window, window->width() >= 600, seams);
    dialog->open();
    if (start) {
        dialog->startButton()->click();
        const int step = pauseAt > 0 ? pauseAt - 1 : DiagnosticRun::kStepTotal - 1;
        if (!QTest::qWaitFor([dialog, step, pauseAt] {
                return pauseAt > 0 ? !dialog->run()->details(step).isEmpty() : dialog->run()->complete();
            }, 20000))
            qWarning("the diagnosis did not get that far");
    }
    return dialog;
}

// A connection attempt that answers at once for the listed ports and is refused for the
// others; `held` ports wait until the scan is closed.
QCoro::Task<TcpConnectResult> scriptedAttempt(int port, QList<int> open, QList<int> held, std::shared_ptr<CancelToken> cancel)
{
    if (held.contains(port)) {
        detail::Wake wake;
        QObject::connect(cancel.get(), &CancelToken::cancelled, &wake, [&wake] { wake.fire(); });
        if (cancel->isCancelled())
            wake.fire();
        co_await wake;
        co_return TcpConnectResult{false, 0, QStringLiteral("cancelled")};
    }
    co_return TcpConnectResult{open.contains(port), 1, {}};
}

QCoro::Task<QList<QHostAddress>> loopbackAddress()
{
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

// The port scanner over the window with a scripted network: its form filled in, and with
// `start` a scan under way or (`finish`) ended.
PortScannerDialog *portScanner(QWidget *window, const QString &host, const QString &first, const QString &last,
                               bool start, bool finish)
{
    const QList<int> open{22, 80, 587, 8080, 9999};
    const QList<int> held = finish ? QList<int>{} : QList<int>{8200};
    PortScanRun::Seams seams;
    seams.connect = [open, held](const QString &, int port, std::chrono::milliseconds, std::shared_ptr<CancelToken> cancel) {
        return scriptedAttempt(port, open, held, std::move(cancel));
    };
    seams.resolve = [](const QString &, std::shared_ptr<CancelToken>) { return loopbackAddress(); };
    seams.logEvent = [](const QString &) {};
    auto *dialog = new PortScannerDialog(window, window->width() >= 600, seams);
    dialog->open();
    dialog->hostField()->setText(host);
    if (!last.isEmpty()) {
        dialog->rangeBox()->setChecked(true);
        dialog->endPortField()->setText(last);
    }
    dialog->startPortField()->setText(first);
    if (start) {
        dialog->startButton()->click();
        if (!QTest::qWaitFor([dialog, finish] {
                return finish ? dialog->run()->done() || !dialog->run()->errorText().isEmpty()
                              : dialog->run()->openPorts().size() >= 4;
            }, 20000))
            qWarning("the scan did not get that far");
        dialog->refreshNow();
    }
    return dialog;
}

// A feature page of the home page, shown as the rail would show it.
void showPage(QWidget *window, int index)
{
    window->findChild<HomePage *>()->state()->_clickToSwitchPage(index);
}

void showCalculators(QWidget *window, int count)
{
    AppSetting::setUserIntConfig(PrivacyCalculatorPage::kCountKey, count);
    showPage(window, 5);
}

// The sharing page's HTTP tab with a Downloads folder, its server bound to loopback (or
// failing as an unprivileged bind of port 80 does), and documentation addresses listed.
HttpServerPage *httpTab(QWidget *window, const QString &port, bool failStart = false)
{
    static QTemporaryDir downloads;
    WebServerManager::instance().resetForTests();
    SharedFolders::setDownloadsSource([] { return downloads.path(); });
    HttpServerPage::setAddressSource([] {
        return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.20")), QHostAddress(QStringLiteral("192.0.2.3"))};
    });
    if (failStart) {
        HttpServerPage::setStarter([](WebServerService &) -> QCoro::Task<> {
            throw WebServerError("Permission denied", EACCES);
            co_return;
        });
    } else {
        HttpServerPage::setStarter([](WebServerService &service) -> QCoro::Task<> {
            service.setBindAddress(QHostAddress::LocalHost);
            co_await service.start();
        });
    }
    AppSetting::setUserStringConfig(QStringLiteral("http_server_port"), port);
    showPage(window, 2);
    auto *sharing = qobject_cast<RirodaServerPage *>(window->findChild<HomePage *>()->currentPage());
    return sharing ? qobject_cast<HttpServerPage *>(sharing->currentTab()) : nullptr;
}

// A DLNA (1) or WebDAV (2) tab of the sharing page on the stand-in host, stopped or running.
ShareServerPage *shareTab(QWidget *window, int index, bool running)
{
    static QTemporaryDir downloads;
    SharedFolders::setDownloadsSource([] { return downloads.path(); });
    showPage(window, 2);
    auto *sharing = qobject_cast<RirodaServerPage *>(window->findChild<HomePage *>()->currentPage());
    if (!sharing)
        return nullptr;
    sharing->showTab(index);
    auto *tab = qobject_cast<ShareServerPage *>(sharing->currentTab());
    if (!tab)
        return nullptr;
    if (!QTest::qWaitFor([tab] { return tab->controller()->hasStatus(); }, 10000))
        qWarning("the sharing tab read no status");
    if (tab->isRunning() != running) {
        tab->startOrStopServer();
        if (!QTest::qWaitFor([tab, running] { return tab->isRunning() == running && !tab->controller()->isBusy(); }, 10000))
            qWarning("the sharing tab did not reach the state asked for");
    }
    return tab;
}

// The web resources page on a loopback host that serves the text, or answers 404.
void showWebResources(QWidget *window, bool found)
{
    static auto *server = [] {
        auto *s = new fakes::FakeHttpServer;
        s->listen();
        s->route("GET", WebResourcePageState::kPath,
                 fakes::FakeHttpResponse::text(QByteArrayLiteral("# Web resources\n\n- [Documentation](https://example.com/docs)\n"
                                                                 "- [Downloads](https://example.com/get)\n\n```sh\necho ready\n```\n")));
        return s;
    }();
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"),
                                    found ? server->url().toString() : server->url(QStringLiteral("/gone")).toString());
    showPage(window, 8);
    auto *page = qobject_cast<WebResourcePage *>(window->findChild<HomePage *>()->currentPage());
    if (!page)
        return;
    MarkdownContentWidget *content = page->content();
    if (!QTest::qWaitFor([content] { return !content->isLoading() && (content->text() || content->errorText()); }, 20000))
        qWarning("the web resources text did not load");
}

// The network acceleration page as the home page shows it, its control panel on a scripted
// engine that reports the proxy as running or not; returns once the panel shows that state.
// The native channel behind the control panel's proxy service.
FakeChannel *networkChannel()
{
    static auto *channel = new FakeChannel;
    return channel;
}

NetworkAccelerationPage *networkPage(QWidget *window, bool running)
{
    FakeChannel *channel = networkChannel();
    static auto *service = new ProxyService(channel);
    channel->setReply(QStringLiteral("getProxyStats"),
                      FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), running}}));
    ControlPanelPage::setDefaultDepsFactory([] {
        ControlPanelState::Deps deps;
        deps.proxy = service;
        deps.getServerById = [](QString id) -> QCoro::Task<std::optional<ServerEntry>> {
            nlohmann::ordered_json json;
            json["id"] = id.toStdString();
            json["namecn"] = "Tokyo 01";
            co_return ServerEntry::fromJson(json);
        };
        deps.checkFirstRun = [] {};
        deps.noticeMessage = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("Scheduled maintenance of the Tokyo servers tonight from 02:00 to 03:00.");
        };
        deps.logEvent = [](const QString &) {};
        return deps;
    });
    ShellPages::setFactory(0, [](QWidget *parent) { return new NetworkAccelerationPage(parent); });
    auto *home = window->findChild<HomePage *>();
    home->state()->_clickToSwitchPage(6);
    home->state()->_clickToSwitchPage(0);
    auto *page = qobject_cast<NetworkAccelerationPage *>(home->currentPage());
    auto *panel = qobject_cast<ControlPanelPage *>(page->currentSubpage());
    QSignalSpy loaded(panel->state(), &ControlPanelState::connectionStateChanged);
    if (running) {
        loaded.wait(5000);
        // The connected button's entrance: it grows in and shimmers, then stops drawing.
        (void)QTest::qWaitFor([page] {
            const auto *button = page->findChild<ConnectButton *>();
            return button && button->look() == ConnectButton::Look::Connected && !button->isAnimating();
        }, 10000);
    }
    return page;
}

// The file shredder page, with files and a folder picked through a replaced chooser.
FileCrusherPage *shredder(QWidget *window, const QStringList &picked = {})
{
    showPage(window, 7);
    auto *page = window->findChild<FileCrusherPage *>();
    if (!picked.isEmpty()) {
        FileCrusherChoosers::current().pickFiles = [picked](QWidget *) -> QCoro::Task<std::optional<QStringList>> {
            co_return picked;
        };
        testing::await(page->state()->_selectFiles());
        FileCrusherChoosers::reset();
    }
    return page;
}

// A run on a real file that pauses at its waits until the window goes, then ends at once.
void shredderRunning(QWidget *window)
{
    auto *files = new QTemporaryDir;
    const QString path = files->filePath(QStringLiteral("holiday-photos.zip"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(300 * 1024, 'x'));
    file.close();
    FileCrusherPage *page = shredder(window, {path});
    auto gate = std::make_shared<QSemaphore>();
    page->state()->setShredderSeamsForTesting(nullptr, [gate](std::chrono::milliseconds) {
        gate->tryAcquire(1, 5000);
    });
    QObject::connect(window, &QObject::destroyed, [gate, files] {
        gate->release(1 << 20);
        while (FileShredder::busyWorkers() > 0) {
            QThread::msleep(5);
        }
        delete files;
    });
    gate->release(14); // about 40 % of the way
    page->state()->_startShredding();
    (void)QTest::qWaitFor([page] { return page->state()->progress() > 0.3; }, 5000);
}

// The text storage page on a private notebook: four folders, the first one's grid partly
// filled (or nothing stored at all), or a notebook folder that cannot be made.
TextStoragePage *textStorage(QWidget *window, bool filled = true, bool broken = false)
{
    static std::unique_ptr<QTemporaryDir> dir;
    dir = std::make_unique<QTemporaryDir>();
    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(dir->path());
    if (broken) {
        QFile blocker(dir->filePath(QStringLiteral("quillon")));
        blocker.open(QIODevice::WriteOnly);
    } else if (filled) {
        DatabaseService &storage = TextStorageDatabase().forLoad();
        QString first;
        for (const QString &name : {QStringLiteral("Replies"), QStringLiteral("Addresses"), QStringLiteral("Greetings"),
                                    QStringLiteral("Project notes and links")}) {
            const QString id = storage.createTxtFolder(name).value(QStringLiteral("id")).toString();
            if (name == QLatin1String("Addresses"))
                first = id;
        }
        const QStringList texts = {
            QStringLiteral("Ada Lovelace\n12 Marylebone Road\nLondon NW1 5LR"),
            QStringLiteral("ada@example.org"),
            QStringLiteral("+44 20 7946 0958"),
            QString(),
            QStringLiteral("Office: 4th floor, room 412. Ring twice at the side door after six."),
            QStringLiteral("VAT GB 123 4567 89"),
            QString(),
            QStringLiteral("Delivery notes: leave parcels with the porter."),
        };
        for (int p = 0; p < texts.size(); ++p) {
            if (!texts.at(p).isEmpty())
                storage.saveTxtItem(first, p, texts.at(p));
        }
    }
    showPage(window, 4);
    return window->findChild<TextStoragePage *>();
}

bool textStorageShown(QWidget *window)
{
    const auto *page = window->findChild<TextStoragePage *>();
    return page && !page->showsLoading();
}

// The rule editor as subpage 1 of the network acceleration page, on its website rules tab,
// its rule sets in a private data folder; `selected` picks a row (0: the system rules).
RuleEditorPage *ruleEditor(QWidget *window, int selected, bool global = false)
{
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString rules = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rules");
    QDir().mkpath(rules);
    QFile streaming(rules + QStringLiteral("/Streaming.txt"));
    if (streaming.open(QIODevice::WriteOnly))
        streaming.write("DOMAIN-SUFFIX,video.example,PROXY\nDOMAIN-SUFFIX,cdn.example,PROXY\nGEOIP,CN,DIRECT");
    streaming.close();
    AppSetting::setUserStringConfig(RuleEditorPageState::kEnableRulesKey, QStringLiteral("Streaming"));
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), global);
    static auto *channel = new FakeChannel;
    static auto *service = new ProxyService(channel);
    NetAccelHooks::instance().subpage = [](int index) -> QWidget * {
        return index == 1 ? new RuleEditorPage(service) : nullptr;
    };
    NetworkAccelerationPage *page = networkPage(window, false);
    page->selectIndex(1);
    auto *editor = qobject_cast<RuleEditorPage *>(page->currentSubpage());
    editor->tabBar()->setCurrentIndex(1);
    editor->state()->selectRow(selected);
    return editor;
}

// The toolbox as subpage 3 of the network acceleration page, on loopback lookup services
// (the direct one in Berlin, the proxied one in Tokyo) and a SOCKS5 relay, its engine
// scripted to report the proxy as running or not and to list two DNS servers.
ToolboxPage *toolbox(QWidget *window, bool running, bool proxiedFails = false)
{
    static auto *channel = new FakeChannel;
    static auto *service = new ProxyService(channel);
    static auto *socks = [] {
        auto *relay = new fakes::FakeSocks5Proxy;
        relay->listen();
        return relay;
    }();
    const auto lookup = [](const char *json) {
        auto *server = new fakes::FakeHttpServer;
        server->listen();
        server->route("GET", QStringLiteral("/lookup"), fakes::FakeHttpResponse::json(json));
        return server;
    };
    static auto *direct = lookup(R"({"ip":"192.0.2.10","country":"Germany","region":"Berlin","city":"Berlin"})");
    static auto *proxied = lookup(R"({"ip":"198.51.100.20","country":"Japan","region":"Tokyo","city":"Tokyo"})");
    static auto *none = [] {
        auto *server = new fakes::FakeHttpServer;
        server->listen();
        return server;
    }();
    for (const char *key : {"ip_lookup_geoip_url", "ip_lookup_apijson_url", "ip_lookup_ipinfo_url", "ip_lookup_thordata_url"})
        AppSetting::setUserStringConfig(QLatin1String(key), none->url(QStringLiteral("/none")).toString());
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), direct->url(QStringLiteral("/lookup")).toString());
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"),
                                    (proxiedFails ? none : proxied)->url(QStringLiteral("/lookup")).toString());
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socks->port());
    channel->setReply(QStringLiteral("getProxyStats"),
                      FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), running}}));
    testing::await(service->getProxyStats());
    channel->setReply(QStringLiteral("getDNSList"),
                      FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true},
                                                             {QStringLiteral("dnsEntries"), QStringLiteral("192.0.2.53\n2001:db8::53")}}));
    NetAccelHooks::instance().subpage = [](int index) -> QWidget * {
        return index == 3 ? new ToolboxPage(service) : nullptr;
    };
    NetworkAccelerationPage *page = networkPage(window, false);
    page->selectIndex(3);
    return qobject_cast<ToolboxPage *>(page->currentSubpage());
}

// The server picker as the control panel opens it, on a fixed catalogue whose latency
// probes answer at once with set times (without static residential servers when
// `noStatic`); returns once its lists and figures are shown.
ServerSelectionPage *serverSelection(QWidget *window, int tab, bool relays = false, bool firstVisit = false,
                                     bool rotating = false, bool noStatic = false)
{
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), firstVisit ? 0 : 1);
    AppSetting::setUserBoolConfig(QStringLiteral("show_kivora5"), relays);
    AppSetting::setUserBoolConfig(QStringLiteral("res_rotating_port"), rotating);
    AppSetting::setUserStringConfig(QStringLiteral("kivoraAppLink"), QStringLiteral("https://kivora.example/download"));
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), 0);
    const auto entry = [](const char *id, const char *name, const char *flag, const char *suf, qint64 sort) {
        nlohmann::ordered_json json;
        json["id"] = id;
        json["suf"] = suf;
        json["num"] = "1";
        json["namecn"] = name;
        json["port"] = "443";
        json["flagImg"] = flag;
        json["flag"] = QString::fromLatin1(flag).toUpper().toStdString();
        json["sort"] = sort;
        return ServerEntry::fromJson(json);
    };
    ServerSelectionPage::setDefaultDepsFactory([entry, noStatic] {
        ServerSelectionState::Deps deps;
        const auto list = [](QList<ServerEntry> servers) {
            return [servers]() -> QCoro::Task<QList<ServerEntry>> { co_return QList<ServerEntry>(servers); };
        };
        deps.superServers = list({entry("1", "Tokyo Super 01", "jp", "38", 0), entry("2", "Singapore Super 01", "sg", "120", 0)});
        deps.advancedServers = list({entry("3", "Los Angeles 01", "us", "185", 0), entry("4", "Frankfurt 01", "de", "5999", 0)});
        deps.standardServers = list({entry("5", "Hong Kong 01", "hk", "64", 0), entry("6", "Seoul 01", "kr", "fail", 0),
                                     entry("7", "London 01", "uk", "96", 0)});
        deps.ipv6OnlyServers = list({entry("10001", "Amsterdam IPv6", "nl", "1", 0)});
        deps.mobileServers = list({entry("15001", "US Mobile 01", "us", "1", 0), entry("15002", "UK Mobile 01", "gb", "1", 0)});
        const QList<ServerEntry> dynamic = {entry("101001", "New York 1", "us", "1", 0), entry("101000", "Osaka 1", "jp", "1", 0),
                                            entry("100001", "Taipei 1", "tw", "1", 1), entry("100003", "Hong Kong 1", "hk", "1", 1)};
        deps.dynamicResidentialServers = list(dynamic);
        deps.staticResidentialServers =
            list(noStatic ? QList<ServerEntry>()
                          : QList<ServerEntry>{entry("20001", "Los Angeles 1", "us", "1", 0), entry("20002", "London 1", "gb", "1", 0),
                                               entry("20003", "Singapore 1", "sg", "1", 0), entry("20004", "Reserved exit", "", "1", 0)});
        deps.kivoraServers = list({});
        deps.residentialById = [dynamic](QString id) -> std::optional<ServerEntry> {
            for (const ServerEntry &e : dynamic)
                if (e.text(QStringLiteral("id")) == id && e.text(QStringLiteral("sort")) == QLatin1String("0"))
                    return e;
            return std::nullopt;
        };
        // The suffix carries the probe's time in milliseconds times three (Frankfurt's the
        // largest a probe can take before its time-out).
        deps.serverDomain = [](QString suf, QString) -> QCoro::Task<QString> { co_return suf; };
        static qint64 clock = 0;
        deps.stopwatch = [] { return clock; };
        deps.connect = [](QString host, quint16, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
            struct Open : LatencyConnection {
                QCoro::Task<void> close() override { co_return; }
            };
            if (host == QLatin1String("fail"))
                throw std::runtime_error("Connection refused");
            clock += host.toLongLong() * 3;
            co_return std::make_unique<Open>();
        };
        return deps;
    });
    NetAccelHooks::instance().serverSelection = &ServerSelectionPage::create;
    NetworkAccelerationPage *network = networkPage(window, false);
    auto *panel = qobject_cast<ControlPanelPage *>(network->currentSubpage());
    if (!QTest::qWaitFor([panel] { return panel->state()->isInitialized(); }, 5000))
        qWarning("the control panel did not finish starting");
    panel->state()->switchToServerListPage();
    auto *page = window->findChild<ServerSelectionPage *>();
    if (!page)
        return nullptr;
    if (!QTest::qWaitFor([page] { return !page->state()->isLoading() && !page->state()->isTesting(); }, 10000))
        qWarning("the server list did not settle");
    if (!firstVisit)
        page->tabBar()->setCurrentIndex(tab);
    return page;
}

bool serverSelectionShown(QWidget *window)
{
    auto *page = window->findChild<ServerSelectionPage *>();
    return page && !page->state()->isLoading() && !page->state()->isTesting();
}

// The application download page as subpage 4 of network acceleration, its help texts on a
// loopback host, on tab `tab`; with `kivora` the sibling application's tab comes first.
AppDownloadPage *appDownload(QWidget *window, int tab, bool kivora = false)
{
    static auto *server = [] {
        auto *s = new fakes::FakeHttpServer;
        s->listen();
        s->route("GET", AppDownloadPageState::kIosHelpPath,
                 fakes::FakeHttpResponse::text(QByteArrayLiteral(
                     "## Set up the iOS client\n\n1. Install the client from the App Store.\n"
                     "2. Press **View my link** and agree to the terms.\n"
                     "3. Scan the code with the phone's camera, or copy the link to the phone.\n"
                     "4. The client opens and imports your account.\n\n"
                     "> The link works for your own account only.\n")));
        s->route("GET", AppDownloadPageState::kKivoraHelpPath,
                 fakes::FakeHttpResponse::text(QByteArrayLiteral(
                     "## Kivora\n\nA private browser from the makers of Quillon, with the same network.\n\n"
                     "- Tabs that keep no history\n- Built-in ad blocking\n- Sign in with your Quillon account\n")));
        return s;
    }();
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), server->url().toString());
    AppSetting::setUserIntConfig(AppDownloadPageState::kKivoraVersionKey, kivora ? 1 : 0);
    AppSetting::setUserStringConfig(AppDownloadPageState::kIosTokenKey, QStringLiteral("gallery-token"));
    NetAccelHooks::instance().subpage = [](int index) -> QWidget * {
        return index == 4 ? new AppDownloadPage : nullptr;
    };
    NetworkAccelerationPage *network = networkPage(window, false);
    network->selectIndex(4);
    NetAccelHooks::reset();
    auto *page = qobject_cast<AppDownloadPage *>(network->currentSubpage());
    if (!page)
        return nullptr;
    page->setCurrentTab(tab);
    QCoreApplication::processEvents();
    for (MarkdownContentWidget *help : {page->iosHelp(), page->kivoraHelp()}) {
        if (help && help->isVisible()
                && !QTest::qWaitFor([help] { return !help->isLoading() && (help->text() || help->errorText()); }, 20000))
            qWarning("a help text did not load");
    }
    return page;
}

// The iOS tab after the terms were agreed to and the link was built.
void appDownloadWithLink(QWidget *window)
{
    AppDownloadPage *page = appDownload(window, 0);
    if (!page)
        return;
    page->state()->_onViewIosLink();
    OverlayDialog *terms = nullptr;
    if (QTest::qWaitFor([&] { return (terms = OverlayDialog::topDialog(window)) != nullptr; }, 5000))
        terms->findChild<QPushButton *>(QStringLiteral("termsAgreeButton"))->click();
    if (!QTest::qWaitFor([page] { return !page->state()->iosLink().isEmpty(); }, 15000))
        qWarning("the iOS link was not built");
    (void)QTest::qWaitFor([window] { return OverlayDialog::topDialog(window) == nullptr; }, 5000);
}

// The rule editor on its app rules (0) or TUN rules (2) tab, with a few entries or none.
RuleEditorPage *ruleEditorTab(QWidget *window, int tab, bool filled)
{
    AppSetting::setUserStringConfig(QStringLiteral("tun_proxy_appnamelist"),
                                    filled ? QStringLiteral("com.apple.WebKit.Networking,Safari.app,Telegram.app,"
                                                            "Visual Studio Code.app,language_server_macos_arm")
                                           : QString());
    AppSetting::setUserStringConfig(QStringLiteral("port_rules"),
                                    filled ? QStringLiteral("TCP:22:direct|UDP:443:socks-out|TCP:25:block") : QString());
    AppSetting::setUserStringConfig(QStringLiteral("tun_udp443"), QStringLiteral("block"));
    RuleEditorPage *editor = ruleEditor(window, 0);
    editor->tabBar()->setCurrentIndex(tab);
    return editor;
}

// Every screen of the application, one line each. Names starting "page-" are pages of the
// home page rather than dialogs.

// The accelerator settings subpage on fixed LAN addresses and hosts, sharing with sign-in on
// or off; returns once it shows the stored values.
AcceleratorSettingsPage *acceleratorSettings(QWidget *window, bool sharing)
{
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), sharing);
    AppSetting::setUserBoolConfig(QStringLiteral("requireAuth"), sharing);
    AppSetting::setUserStringConfig(QStringLiteral("shareUser"), QStringLiteral("guest"));
    NetAccelHooks::instance().subpage = [](int index) -> QWidget * {
        if (index != 2)
            return nullptr;
        auto hooks = AcceleratorSettingsState::defaultHooks();
        hooks.isPublicIpAddress = []() -> QCoro::Task<bool> { co_return false; };
        hooks.getAllLocalIpAddresses = []() -> QCoro::Task<QStringList> {
            co_return QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
        };
        hooks.getCanUseLocalIpAddress = []() -> QCoro::Task<QString> { co_return QStringLiteral("192.168.1.20"); };
        hooks.getServerHostList = [] {
            return HostMap{{QStringLiteral("vantrel.net"), QStringLiteral("vantrel.net")},
                           {QStringLiteral("vantrel.org"), QStringLiteral("vantrel.org")}};
        };
        hooks.getServerMainDomain = []() -> QCoro::Task<QString> { co_return QStringLiteral("vantrel.net"); };
        return new AcceleratorSettingsPage(hooks);
    };
    NetworkAccelerationPage *network = networkPage(window, false);
    network->selectIndex(2);
    NetAccelHooks::reset();
    auto *page = qobject_cast<AcceleratorSettingsPage *>(network->currentSubpage());
    if (page)
        if (!QTest::qWaitFor([page] { return page->isLoaded(); }, 5000))
            qWarning("the accelerator settings did not load");
    return page;
}


// The server picker's relay tab on a stand-in of the picker: the user's relay list over the
// window, with a few relays (the second one selected) or none.
class RelayTabStandIn : public QWidget, public ServerSelectionHost {
public:
    explicit RelayTabStandIn(QWidget *window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("relayTabStandIn"));
        setAutoFillBackground(true);
        setGeometry(window->rect());
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(16, 16, 16, 16);
        m_relays = ServerCoreManager::getKivoraServers();
        rebuild();
        raise();
        show();
    }
    QWidget *hostWidget() override { return this; }
    QList<ServerEntry> kivoraServers() const override { return m_relays; }
    std::optional<QString> selectedId() const override { return m_selected; }
    void setSelectedId(const std::optional<QString> &id) override { m_selected = id; }
    QCoro::Task<void> loadServers() override
    {
        m_relays = ServerCoreManager::getKivoraServers();
        rebuild();
        co_return;
    }
    void selectServer(const ServerEntry &server) override { m_selected = server.text(QStringLiteral("id")); }
    void reportResult(std::optional<ServerEntry>, bool) override {}
    void openKivoraWebsite() override {}

private:
    void rebuild()
    {
        while (QLayoutItem *item = m_column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_column->addWidget(buildKivoraServerList(*this, m_relays, this));
        m_column->addStretch(1);
    }

    QVBoxLayout *m_column;
    QList<ServerEntry> m_relays;
    std::optional<QString> m_selected = QStringLiteral("1000002");
};

RelayTabStandIn *relayTab(QWidget *window, bool withRelays)
{
    RelayStoreFile::write(KivoraManager::kFileName, {});
    if (withRelays) {
        KivoraManager::add({QStringLiteral("Home office"), QStringLiteral("1"), QStringLiteral("203.0.113.40"),
                            QStringLiteral("s3cret"), QStringLiteral("1080"), QStringLiteral("ada")});
        KivoraManager::add({QStringLiteral("Studio relay"),
                            QStringLiteral("2"), QStringLiteral("relay.studio.example.net"), QString(),
                            QStringLiteral("9050"), QString()});
        KivoraManager::add({QStringLiteral("Travel"), QStringLiteral("2"), QStringLiteral("[2001:db8::25]"),
                            QStringLiteral("pw"), QStringLiteral("1081"), QStringLiteral("traveller")});
    }
    return new RelayTabStandIn(window);
}

bool relayTabShown(QWidget *window)
{
    return window->findChild<KivoraServerList *>() != nullptr;
}

// The residential allocation dialog on fixed country lists, showing pool `tab`.
void residentialAllocation(QWidget *window, int tab, bool pool2Fails = false)
{
    ResidentialAllocationSources sources = ResidentialAllocationSources::real();
    sources.loadPool1 = []() -> QCoro::Task<QList<LocationDataDodezi>> {
        co_return QList<LocationDataDodezi>{
            {QStringLiteral("United States"), QStringLiteral("US"), {QStringLiteral("New York"), QStringLiteral("Los Angeles")}},
            {QStringLiteral("Germany"), QStringLiteral("DE"), {QStringLiteral("Berlin")}},
            {QStringLiteral("Japan"), QStringLiteral("JP"), {}}};
    };
    sources.loadPool2 = [pool2Fails](QString, QString) -> QCoro::Task<QList<LocationDataPelmar>> {
        if (pool2Fails)
            throw LocationListError(QStringLiteral("the service answered 503"));
        co_return QList<LocationDataPelmar>{{QStringLiteral("HK"), QStringLiteral("Hong Kong"), 120},
                                            {QStringLiteral("US"), QStringLiteral("United States"), 50},
                                            {QStringLiteral("JP"), QStringLiteral("Japan"), 8}};
    };
    ResidentialAllocationSources::set(sources);
    auto *dialog = new DynamicResidentialAllocationPage(window);
    OverlayDialog::run(dialog);
    dialog->showTab(tab);
    ResidentialAllocationSources::set(std::nullopt);
}

QList<Screen> screens()
{
    return {
        {"login", Account::SignedOut, [](QWidget *w) { OverlayDialog::run(new LoginDialog(w, false)); }},
        {"login-invalid", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(QStringLiteral("ada@example"));
             dialog->passwordField()->setText(QStringLiteral("12345"));
             dialog->state()->_submitForm();
             OverlayDialog::run(dialog);
         }},
        {"login-refused", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(AccountFixture::kEmail);
             dialog->passwordField()->setText(QStringLiteral("not-the-password"));
             dialog->state()->_submitForm();
             OverlayDialog::run(dialog);
         }},
        {"signup", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->switchMode(false);
             OverlayDialog::run(dialog);
         }},
        {"settings-profile", Account::SignedOut, [](QWidget *w) { settingsAt(w, 0); }},
        {"settings-profile-signed-in", Account::SignedIn, [](QWidget *w) { settingsAt(w, 0); }},
        {"settings-app", Account::SignedOut, [](QWidget *w) { settingsAt(w, 1); }},
        {"settings-about", Account::SignedOut, [](QWidget *w) { settingsAt(w, 2); }},
        {"change-email", Account::SignedIn, [](QWidget *w) { profilePage(w)->_clickChangeEmail(); }},
        {"change-password", Account::SignedIn, [](QWidget *w) { profilePage(w)->_clickChangePassword(); }},
        {"sign-out", Account::SignedIn, [](QWidget *w) { profilePage(w)->_showLogoutConfirmation(); }},
        {"message-failure", Account::SignedIn, [](QWidget *w) {
             profilePage(w)->_showMessageDialog(QStringLiteral("Failed to update password: Current password is incorrect"), true);
         }},
        {"page-ai-chat", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->state()->toggleFolderExpansion(entryTitled(page, QStringLiteral("Work")));
             page->state()->selectNote(entryTitled(page, QStringLiteral("Quarterly report outline")));
         }, chatPageShown},
        {"page-ai-chat-waiting", Account::SignedOut, [](QWidget *w) { chatPageWithoutCatalogue(w, false); },
         chatPageWaiting},
        {"page-ai-chat-no-catalogue", Account::SignedOut, [](QWidget *w) { chatPageWithoutCatalogue(w, true); },
         chatPageWithoutCatalogueShown},
        {"page-ai-chat-entry-menu", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             const QRect row = page->tree()->rowRect(1);
             page->_showNoteContextMenu(page->tree()->viewport()->mapToGlobal(row.center()), page->state()->visibleRows().at(1).note);
         }, [](QWidget *) { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }},
        {"ai-chat-rename", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->_renameNote(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
        {"ai-chat-new-folder", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->state()->selectNote(entryTitled(page, QStringLiteral("Work")));
             page->_showNewFolderDialog();
         }},
        {"ai-chat-folder-picker", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->showMoveToFolder(entryTitled(page, QStringLiteral("Recipe ideas")));
             if (auto *picker = qobject_cast<FolderPickerDialog *>(OverlayDialog::topDialog(w))) {
                 const QList<Note> folders = picker->state().candidates();
                 for (const Note &n : folders) {
                     if (n.title == QLatin1String("Work")) {
                         picker->toggle(*n.id);
                     } else if (n.title == QLatin1String("Drafts")) {
                         picker->choose(n);
                     }
                 }
             }
         }},
        {"ai-chat-folder-picker-empty", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w, false);
             page->showCopyToFolder(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
        {"delete-chat-entry", Account::SignedOut, [](QWidget *w) {
             AIChatPage *page = chatPage(w);
             page->_deleteNote(entryTitled(page, QStringLiteral("Recipe ideas")));
         }},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"page-ai-chat-conversation", Account::SignedOut, [](QWidget *w) {
             chatConversation(w, QJsonArray{
                     chatEntry("user", QStringLiteral("How do I sort a list of pairs by their second value in Python, "
                                                      "and how fast is it?")),
                     chatEntry("assistant", QStringLiteral(
                             "Use `sorted` with a key function:\n\n```python\npairs = [(1, 'b'), (2, 'a'), (3, 'c')]\n"
                             "by_second = sorted(pairs, key=lambda p: p[1])\nprint(by_second)\n```\n\n"
                             "| input size | comparisons |\n|---|---|\n| 1 000 | about 10 000 |\n"
                             "| 1 000 000 | about 20 000 000 |\n\n"
                             "Timsort needs $O(n \\log n)$ comparisons in the worst case:\n\n"
                             "$$T(n) = \\sum_{k=1}^{\\log_2 n} \\frac{n}{2^k} \\cdot 2^k = n \\log_2 n$$")),
                     chatEntry("user", QStringLiteral("Thanks!")),
                     chatEntry("assistant", QStringLiteral("You are welcome. **Stable** sorting keeps equal keys in "
                                                           "their original order.")),
             });
         }, chatConversationShown},
        {"page-ai-chat-streaming", Account::SignedOut, [](QWidget *w) {
             // A provider on loopback that sends the start of its reply and then holds.
             static auto *provider = [] {
                 auto *fake = new fakes::FakeAiProvider;
                 fake->listen();
                 fakes::FakeAiReply reply;
                 for (const char *piece : {"Here is a short plan for the report:\n\n", "1. **Figures** of the quarter, ",
                                           "with the change against last year\n2. The three largest ",
                                           "projects and where they stand\n3. Risks"}) {
                     reply.write(fakes::ai_answers::dataLine(QJsonObject{{"choices", QJsonArray{QJsonObject{
                             {"index", 0}, {"delta", QJsonObject{{"content", QString::fromUtf8(piece)}}}}}}}));
                     reply.pause(20);
                 }
                 reply.hold();
                 fake->setReply(reply);
                 return fake;
             }();
             const AIModel model = localModel(provider->baseUrl());
             chatConversation(w, QJsonArray{
                     chatEntry("user", QStringLiteral("What should a quarterly report cover?")),
                     chatEntry("assistant", QStringLiteral("Figures, projects and risks, each on a page of its own.")),
             }, model.id);
             sendInShownChat(w, QStringLiteral("Write me an outline for this quarter's report."));
         }, [](QWidget *w) {
             const auto *page = w->findChild<AIChatPage *>();
             const ChatProcess *p = page ? page->conversation()->selectedProcess() : nullptr;
             return p && p->isSending() && p->messages().size() == 4 && chatConversationShown(w)
                 && p->messages().constLast().value(QStringLiteral("content")).toString().endsWith(QLatin1String("Risks"))
                 && page->conversationView()->messageView()->shownCount() == 4;
         }},
        {"page-ai-chat-no-model", Account::SignedOut, [](QWidget *w) {
             // Every model switched off in the AI settings.
             for (const AIModel &model : AIModel::getAllModels())
                 AppSetting::setUserBoolConfig(model.id, false);
             chatConversation(w, QJsonArray{
                     chatEntry("user", QStringLiteral("What is the capital of Australia?")),
                     chatEntry("assistant", QStringLiteral("The capital of Australia is **Canberra**.")),
             });
         }, [](QWidget *w) {
             const auto *notice = w->findChild<QWidget *>(QStringLiteral("noModelNotice"));
             return notice && notice->isVisible() && chatConversationShown(w);
         }},
        {"page-ai-chat-error", Account::SignedOut, [](QWidget *w) {
             // A model of the user's on a loopback port nobody listens on: the reply fails.
             const AIModel model = localModel(QStringLiteral("http://127.0.0.1:%1/v1").arg(fakes::freeLoopbackPort()));
             chatConversation(w, QJsonArray{
                     chatEntry("user", QStringLiteral("What is the capital of Australia?")),
                     chatEntry("assistant", QStringLiteral("The capital of Australia is **Canberra**.")),
             }, model.id);
             sendInShownChat(w, QStringLiteral("Summarise this article for me."));
         }, [](QWidget *w) {
             const auto *page = w->findChild<AIChatPage *>();
             const ChatProcess *p = page ? page->conversation()->selectedProcess() : nullptr;
             return p && !p->isSending() && p->messages().size() == 4 && chatConversationShown(w)
                 && page->conversation()->messages().constLast().value(QStringLiteral("error")).toBool()
                 && page->conversationView()->messageView()->shownCount() == 4;
         }},
#endif
        {"reset-legacy-password", Account::SignedOut, [](QWidget *w) {
             auto *dialog = new LoginDialog(w, false);
             dialog->emailField()->setText(QStringLiteral("old.user@example.net"));
             dialog->state()->_askForResetPassword();
             OverlayDialog::run(dialog);
         }, [](QWidget *w) {
             // The legacy password's dialog, over the sign-in once the account check answered.
             const OverlayDialog *top = OverlayDialog::topDialog(w);
             return top && !qobject_cast<const LoginDialog *>(top);
         }},
        {"speed-test", Account::SignedOut, [](QWidget *w) { speedTest(w, false, false, {}); }},
        {"speed-test-running", Account::SignedOut, [](QWidget *w) {
             speedTest(w, true, true, {50 * 1000 * 1000, true, 2 * 1000 * 1000, 200, -1});
         }},
        {"speed-test-results", Account::SignedOut, [](QWidget *w) {
             speedTest(w, true, true, {200 * 1000, true, 0, 200, -1});
         }, [](QWidget *w) {
             const NetworkSpeedTestDialog *dialog = shownSpeedTest(w);
             return dialog && dialog->resultsBox()->isVisible();
         }},
        // The largest figures: both legs at "9999.99 Mbps", the direct one stopped ("100.0%")
        // and the proxied one held just short of its end.
        {"speed-test-largest-running", Account::SignedOut, [](QWidget *w) {
             NetworkSpeedTestDialog *dialog = speedTest(w, true, true, {kLargestSpeedBytes + 6000, true, 0, 200, kLargestSpeedBytes},
                                                        {}, kLargestSpeedStepUs);
             // Stopped once the direct leg has all the bytes the server gives it.
             if (QTest::qWaitFor([dialog] { return dialog->run()->directSpeed() > 9999.98; }, 20000))
                 dialog->_stopDirectTest();
         }, [](QWidget *w) {
             const NetworkSpeedTestDialog *dialog = shownSpeedTest(w);
             return dialog && dialog->directRowPercent() == QLatin1String("100.0%")
                 && dialog->proxyRowSpeed() == QLatin1String("9999.99 Mbps") && dialog->proxyRowShown();
         }},
        {"speed-test-largest-results", Account::SignedOut, [](QWidget *w) {
             speedTest(w, false, true, {kLargestSpeedBytes, true, 0, 200, -1}, {}, kLargestSpeedStepUs);
         }, [](QWidget *w) {
             const NetworkSpeedTestDialog *dialog = shownSpeedTest(w);
             return dialog && dialog->resultsBox()->isVisible();
         }},
        {"speed-test-error", Account::SignedOut, [](QWidget *w) {
             speedTest(w, false, true, {}, QStringLiteral("ftp://127.0.0.1/100mb.test"));
         }},
        {"diagnosis", Account::SignedOut, [](QWidget *w) { diagnosis(w, false, 0); }},
        {"diagnosis-running", Account::SignedOut, [](QWidget *w) { diagnosis(w, true, 4); }},
        {"diagnosis-problems", Account::SignedOut, [](QWidget *w) {
             DiagnosticDialog *dialog = diagnosis(w, true, 0);
             dialog->setItemExpanded(DiagnosticRun::Service, true);
             dialog->setItemExpanded(DiagnosticRun::SystemPermission, true);
         }},
        {"diagnosis-passed", Account::SignedOut, [](QWidget *w) {
             diagnosis(w, true, 0, true)->setItemExpanded(DiagnosticRun::CurrentServer, true);
         }},
        {"port-scanner", Account::SignedOut, [](QWidget *w) { portScanner(w, {}, QStringLiteral("443"), {}, false, false); }},
        {"port-scanner-error", Account::SignedOut, [](QWidget *w) {
             portScanner(w, QStringLiteral("127.0.0.1"), QStringLiteral("8443"), QStringLiteral("80"), true, true);
         }},
        {"port-scanner-scanning", Account::SignedOut, [](QWidget *w) {
             portScanner(w, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("10000"), true, false);
         }},
        {"port-scanner-result", Account::SignedOut, [](QWidget *w) {
             portScanner(w, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("10000"), true, true);
         }},
        {"page-calculator-1", Account::SignedOut, [](QWidget *w) { showCalculators(w, 1); }},
        {"page-calculator-2", Account::SignedOut, [](QWidget *w) { showCalculators(w, 2); }},
        {"page-calculator-3", Account::SignedOut, [](QWidget *w) { showCalculators(w, 3); }},
        {"page-calculator-4", Account::SignedOut, [](QWidget *w) { showCalculators(w, 4); }},
        {"page-shredder", Account::SignedOut, [](QWidget *w) { shredder(w); }},
        {"page-shredder-selection", Account::SignedOut, [](QWidget *w) {
             shredder(w, {QStringLiteral("/home/ada/Documents/tax-return-2025.pdf"),
                          QStringLiteral("/home/ada/Documents/bank statements/statement-march-with-a-long-name.xlsx"),
                          QDir::tempPath()});
         }},
        {"shredder-confirmation", Account::SignedOut, [](QWidget *w) {
             shredder(w, {QStringLiteral("/home/ada/Documents/tax-return-2025.pdf")})->startButton()->click();
         }},
        {"page-shredder-running", Account::SignedOut, [](QWidget *w) { shredderRunning(w); }},
        // The app's file chooser (Qt's own dialog), as the shredder's "add files" opens it.
        {"file-chooser", Account::SignedOut, [](QWidget *w) {
             // A folder of its own, so the picture does not depend on this machine's files.
             static QTemporaryDir folder;
             QDir(folder.path()).mkpath(QStringLiteral("Holiday photos"));
             for (const char *name : {"tax-return-2025.pdf", "notes.txt"}) {
                 QFile file(folder.filePath(QString::fromLatin1(name)));
                 if (file.open(QIODevice::WriteOnly))
                     file.write("x");
             }
             FileChooser::choose(w, FileChooser::Pick::Files, QString(), folder.path());
         }, [](QWidget *w) {
             auto *dialog = w->findChild<QFileDialog *>();
             return dialog && dialog->isVisible();
         }},
        {"shredder-failure-report", Account::SignedOut, [](QWidget *w) {
             // A picked link is refused, so the run ends with the report.
             static QTemporaryDir files;
             const QString link = files.filePath(QStringLiteral("notes-link.txt"));
             QFile::link(files.filePath(QStringLiteral("notes.txt")), link);
             shredder(w, {link})->state()->_startShredding();
         }},
        {"page-text-storage", Account::SignedOut, [](QWidget *w) { textStorage(w); }, textStorageShown},
        {"page-text-storage-empty", Account::SignedOut, [](QWidget *w) { textStorage(w, false); }, textStorageShown},
        {"page-text-storage-no-boxes", Account::SignedOut, [](QWidget *w) {
             AppSetting::setUserIntConfig(TextStoragePageState::kRowCountKey, 0);
             textStorage(w, false);
         }, textStorageShown},
        {"page-text-storage-error", Account::SignedOut, [](QWidget *w) { textStorage(w, false, true); },
         textStorageShown},
        {"page-text-storage-menu", Account::SignedOut,
         [](QWidget *w) {
             TextStoragePage *page = textStorage(w);
             const QRect tab = page->tabBar()->tabRect(1);
             page->_showTabContextMenu(page->state()->names().at(1), page->tabBar()->mapToGlobal(tab.center()));
         },
         [](QWidget *) { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }},
        {"text-storage-new-category", Account::SignedOut, [](QWidget *w) { textStorage(w)->_createNewTab(); }},
        {"text-storage-rename", Account::SignedOut, [](QWidget *w) {
             textStorage(w)->_renameTab(QStringLiteral("Project notes and links"));
         }},
        {"text-storage-delete", Account::SignedOut, [](QWidget *w) { textStorage(w)->_deleteTab(QStringLiteral("Replies")); }},
        {"text-storage-settings", Account::SignedOut, [](QWidget *w) { textStorage(w)->_showSettingsDialog(); }},
        {"page-markdown-editor", Account::SignedOut, [](QWidget *w) { markdownEditor(w); }, markdownEditorShown},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"page-markdown-preview", Account::SignedOut,
         [](QWidget *w) { markdownEditor(w)->state().setEditMode(false); },
         [](QWidget *w) {
             auto *editor = w->findChild<MarkdownEditor *>();
             return editor && editor->preview() && editor->preview()->isUpToDate();
         }},
#endif
        {"page-markdown-export-menu", Account::SignedOut,
         [](QWidget *w) {
             MarkdownEditor *editor = markdownEditor(w);
             QToolButton *button = editor->exportButton();
             editor->exportMenu()->popup(button->mapToGlobal(QPoint(0, button->height())));
         },
         [](QWidget *w) {
             auto *editor = w->findChild<MarkdownEditor *>();
             return editor && editor->exportMenu()->isVisible();
         }},
        {"markdown-delete", Account::SignedOut,
         [](QWidget *w) {
             MarkdownEditor *editor = markdownEditor(w);
             editor->state()._deleteMarkdown(editor->state().documents().constFirst().value(QStringLiteral("id")).toString());
         }},
        {"update-optional", Account::SignedOut, [](QWidget *w) {
             OverlayDialog::run(new UpdateDialog(w, trKey(QStringLiteral("update_service.update_available_title")),
                     QStringLiteral("3.1.0"), QStringLiteral("Faster server selection.\nFixes for the tray menu."), false));
         }},
        {"update-forced", Account::SignedOut, [](QWidget *w) {
             OverlayDialog::run(new UpdateDialog(w, trKey(QStringLiteral("update_service.current_unavailable_title")),
                     QStringLiteral("3.1.0"), trKey(QStringLiteral("update_service.current_unavailable_message"))
                             + QStringLiteral("\n") + QStringLiteral("Faster server selection.\n").repeated(40), true));
         }},
        {"update-download-page", Account::SignedOut, [](QWidget *w) {
             OverlayDialog::run(new UpdateDialog(w, trKey(QStringLiteral("update_service.current_unavailable_title")),
                     QStringLiteral("3.1.0"), trKey(QStringLiteral("update_service.current_unavailable_message")), true,
                     UpdateUi::Offer::DownloadPage));
         }},
        {"update-progress", Account::SignedOut, [](QWidget *w) {
             OverlayDialog::run(new UpdateProgressDialog(w, new UpdateService(UpdateService::defaultHooks(), w)));
         }},
        {"update-error", Account::SignedOut, [](QWidget *w) {
             auto *ui = new ShellUpdateUi(new UpdateService(UpdateService::defaultHooks(), w), [w] { return w; });
             ui->showErrorDialog(trKey(QStringLiteral("update_service.install_error")),
                     trKey(QStringLiteral("update_service.error_detail"),
                           {{QStringLiteral("error"), trKey(UnverifiableInstallerPlatform::kReasonKey)}}));
         }},
        {"update-install-ready", Account::SignedOut, [](QWidget *w) { OverlayDialog::run(makeInstallReadyDialog(w, true)); }},
        {"announcement", Account::SignedOut, [](QWidget *w) {
             // Nothing listens there: the dialog shows its failure text.
             (new AlertMessageDialog(w, 6, QStringLiteral("http://127.0.0.1:9/Vantrel/help/alert.txt")))->open();
         }},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"announcement-content", Account::SignedOut, [](QWidget *w) {
             static auto *host = [] {
                 auto *server = new fakes::FakeHttpServer;
                 server->listen();
                 server->route("GET", QStringLiteral("/Vantrel/help/alert.txt"), fakes::FakeHttpResponse::text(
                         "## Maintenance on Saturday\n\nThe servers in **Frankfurt** and **Tokyo** are moved to new "
                         "hardware on Saturday between 02:00 and 04:00 (UTC). Connections there drop for a few "
                         "minutes; pick another server meanwhile.\n\n- Faster start of the proxy\n"
                         "- A new server in Madrid\n"));
                 return server;
             }();
             (new AlertMessageDialog(w, -1, host->url(QStringLiteral("/Vantrel/help/alert.txt")).toString()))->open();
         }},
#endif
        {"aichat-settings-models", Account::SignedOut, [](QWidget *w) { showAichatSettingDialog(w, 0); }},
        {"aichat-settings-prompts", Account::SignedOut, [](QWidget *w) { showAichatSettingDialog(w, 1); }},
        {"aichat-model-edit", Account::SignedOut, [](QWidget *w) {
             auto *page = qobject_cast<AIModelsPage *>(showAichatSettingDialog(w, 0)->currentPage());
             AIModel model = AIModel::builtInModels().first();
             model.baseUrl = QStringLiteral("http://127.0.0.1:11434/v1");
             page->_showModelDialog(model, true);
         }},
        {"aichat-model-claude-capped", Account::SignedOut, [](QWidget *w) {
             // A limit above what Claude writes: the form says what is sent instead.
             auto *page = qobject_cast<AIModelsPage *>(showAichatSettingDialog(w, 0)->currentPage());
             AIModel model = AIModel::builtInModels().first();
             model.type = ModelType::claude;
             model.productName = QStringLiteral("Claude Sonnet");
             model.modelId = QStringLiteral("claude-sonnet-4-5");
             model.baseUrl = QStringLiteral("https://api.anthropic.com");
             model.maxTokens = AIModel::kDefaultMaxTokens;
             page->_showModelDialog(model, true);
         }},
        {"aichat-use-prompt", Account::SignedOut, [](QWidget *w) { OverlayDialog::run(new UsePromptPage(w, {})); }},
        {"page-sharing-http-running", Account::SignedOut, [](QWidget *w) {
             HttpServerPage *tab = httpTab(w, QStringLiteral("0"));
             tab->startOrStopHttpServer();
             if (!QTest::qWaitFor([tab] { return tab->isRunning(); }, 10000))
                 qWarning("the HTTP server did not start");
         }},
        {"page-sharing-http-stopped", Account::SignedOut, [](QWidget *w) { httpTab(w, QStringLiteral("8080")); }},
        {"page-sharing-http-start-failed", Account::SignedOut, [](QWidget *w) {
             HttpServerPage *tab = httpTab(w, QStringLiteral("80"), true);
             tab->startOrStopHttpServer();
             if (!QTest::qWaitFor([tab] { return !tab->failureNotice().isEmpty(); }, 10000))
                 qWarning("the HTTP server's start did not fail");
         }},
        {"sharing-http-settings", Account::SignedOut, [](QWidget *w) {
             httpTab(w, QStringLiteral("8080"))->_showAdvancedSettings();
         }},
        {"page-rule-editor-system", Account::SignedOut, [](QWidget *w) { ruleEditor(w, 0); }},
        {"page-rule-editor-set", Account::SignedOut, [](QWidget *w) { ruleEditor(w, 1); }},
        {"page-rule-editor-global", Account::SignedOut, [](QWidget *w) { ruleEditor(w, 1, true); }},
        {"rule-editor-new-set", Account::SignedOut, [](QWidget *w) { ruleEditor(w, 0)->_showAddRuleDialog(); }},
        {"rule-editor-delete-set", Account::SignedOut, [](QWidget *w) {
             ruleEditor(w, 1)->_showDeleteDialog(QStringLiteral("Streaming"));
         }},
        {"page-rule-editor-apps", Account::SignedOut, [](QWidget *w) { ruleEditorTab(w, 0, true); }},
        {"page-rule-editor-apps-empty", Account::SignedOut, [](QWidget *w) { ruleEditorTab(w, 0, false); }},
        {"page-rule-editor-tun", Account::SignedOut, [](QWidget *w) { ruleEditorTab(w, 2, true); }},
        {"page-rule-editor-tun-empty", Account::SignedOut, [](QWidget *w) { ruleEditorTab(w, 2, false); }},
        {"rule-editor-add-app", Account::SignedOut, [](QWidget *w) {
             OverlayDialog *dialog = ruleEditorTab(w, 0, true)->_showAddAppDialog();
             dialog->findChild<QLineEdit *>(QStringLiteral("addAppField"))->setText(QStringLiteral("Telegram.app"));
         }},
        {"rule-editor-app-help", Account::SignedOut, [](QWidget *w) { ruleEditorTab(w, 0, true)->_showAppNameHelp(); }},
        {"rule-editor-restore-apps", Account::SignedOut, [](QWidget *w) {
             ruleEditorTab(w, 0, true)->_showRestoreDefaultDialog(0);
         }},
        {"advanced-rules", Account::SignedOut, [](QWidget *w) {
             auto *dialog = AdvancedRulesPage::open(w);
             dialog->findChild<AdvancedRulesPage *>()->field()->setPlainText(AdvancedRulesState::exampleText());
         }},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"page-web-resources", Account::SignedOut, [](QWidget *w) { showWebResources(w, true); }},
#endif
        {"page-web-resources-failed", Account::SignedOut, [](QWidget *w) { showWebResources(w, false); }},
        {"page-sharing-dlna-stopped", Account::SignedOut, [](QWidget *w) { shareTab(w, 1, false); }},
        {"page-sharing-dlna-running", Account::SignedOut, [](QWidget *w) { shareTab(w, 1, true); }},
        {"page-sharing-webdav-stopped", Account::SignedOut, [](QWidget *w) { shareTab(w, 2, false); }},
        {"page-sharing-webdav-running", Account::SignedOut, [](QWidget *w) { shareTab(w, 2, true); }},
        {"sharing-dlna-settings", Account::SignedOut, [](QWidget *w) { shareTab(w, 1, false)->_showAdvancedSettings(); }},
        {"page-control-panel-disconnected", Account::SignedOut, [](QWidget *w) { networkPage(w, false); }},
        {"page-control-panel-connected", Account::SignedOut, [](QWidget *w) { networkPage(w, true); }},
        // Connect refused by the core: the error box with the cause in the user's words.
        {"control-panel-start-failed", Account::SignedOut, [](QWidget *w) {
             auto *panel = qobject_cast<ControlPanelPage *>(networkPage(w, false)->currentSubpage());
             networkChannel()->enqueue(QStringLiteral("startProxy"),
                                       FakeChannel::Script::error(QStringLiteral("port_in_use"), QStringLiteral("port_in_use")));
             QTest::mouseClick(panel->connectButton(), Qt::LeftButton);
         }, [](QWidget *w) {
             auto *panel = w->findChild<ControlPanelPage *>();
             return panel && panel->warningDialog() && panel->warningDialog()->isVisible();
         }},
        // The speed indicator at the largest figures of its units.
        {"page-control-panel-largest-speeds", Account::SignedOut, [](QWidget *w) {
             NetAccelHooks::instance().speedIndicator = [](bool extended) -> QWidget * {
                 return new NetworkSpeedIndicator(extended, new NetworkSpeedMonitor([]() -> QCoro::Task<QVariantMap> {
                     co_return QVariantMap{{QStringLiteral("uploadSpeed"), 1023.96 * 1024 * 1024},
                                           {QStringLiteral("downloadSpeed"), 1023.96 * 1024 * 1024 * 1024}};
                 }), nullptr);
             };
             networkPage(w, true);
             NetAccelHooks::reset();
         }, [](QWidget *w) {
             const auto *indicator = w->findChild<NetworkSpeedIndicator *>();
             return indicator && indicator->uploadText() == QLatin1String("1024.0 MB/s")
                 && indicator->downloadText() == QLatin1String("1024.0 GB/s");
         }},
        {"page-netaccel-drawer", Account::SignedOut, [](QWidget *w) { networkPage(w, false)->openDrawer(); }},
        {"page-netaccel-accelerator-settings", Account::SignedOut,
         [](QWidget *w) { acceleratorSettings(w, false); }},
        {"page-netaccel-accelerator-settings-sharing", Account::SignedOut, [](QWidget *w) {
             if (auto *page = acceleratorSettings(w, true)) {
                 QCoreApplication::processEvents();
                 page->findChild<QScrollArea *>()->verticalScrollBar()->setValue(100000);
             }
         }},
        {"page-netaccel-toolbox", Account::SignedOut, [](QWidget *w) { toolbox(w, false); }},
        {"toolbox-ip-lookup-stopped", Account::SignedOut,
         [](QWidget *w) { testing::await(toolbox(w, false)->_showIpLookup()); }},
        {"toolbox-ip-lookup-running", Account::SignedOut,
         [](QWidget *w) { testing::await(toolbox(w, true)->_showIpLookup()); }},
        {"toolbox-ip-lookup-unknown", Account::SignedOut, [](QWidget *w) {
             // No lookup service answers: the address is unknown, with the reason and a retry.
             ToolboxPage *page = toolbox(w, false);
             AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"),
                                             QStringLiteral("http://127.0.0.1:%1/lookup").arg(fakes::freeLoopbackPort()));
             testing::await(page->_showIpLookup());
         }},
        {"toolbox-ip-lookup-error", Account::SignedOut,
         [](QWidget *w) { testing::await(toolbox(w, true, true)->_showIpLookup()); }},
        {"toolbox-dns", Account::SignedOut, [](QWidget *w) { testing::await(toolbox(w, false)->_showDNSQuery()); }},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"toolbox-faq", Account::SignedOut, [](QWidget *w) {
             static auto *host = [] {
                 auto *server = new fakes::FakeHttpServer;
                 server->listen();
                 const QByteArray text = "## How do I connect?\n\nPick a server in the control panel, then tap the round "
                                         "button.\n\n## Why is a site slow?\n\nRun the speed test and compare the direct "
                                         "and the proxy figures.\n";
                 server->route("GET", FaqView::kEnglishPath, fakes::FakeHttpResponse::text(text));
                 server->route("GET", FaqView::kChinesePath, fakes::FakeHttpResponse::text(text));
                 return server;
             }();
             AppSetting::setUserStringConfig(FaqView::kHostKey, host->url().toString(QUrl::StripTrailingSlash));
             AppSetting::setUserIntConfig(FaqView::kVersionKey, -1); // always fetched
             toolbox(w, false)->cards().at(ToolboxPage::Faq)->click();
         },
         [](QWidget *w) {
             auto *body = w->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
             return body && body->view() && body->view()->isUpToDate();
         }},
#endif
        {"page-server-selection-residential", Account::SignedOut, [](QWidget *w) { serverSelection(w, 0); },
         serverSelectionShown},
        // No static residential server: its header over an empty card.
        {"page-server-selection-residential-no-static", Account::SignedOut, [](QWidget *w) {
             if (ServerSelectionPage *page = serverSelection(w, 0, false, false, false, true)) {
                 QCoreApplication::processEvents();
                 if (auto *card = page->tabArea(0)->widget()->findChild<QWidget *>(QStringLiteral("emptyServerCard")))
                     page->tabArea(0)->ensureWidgetVisible(card);
             }
         }, serverSelectionShown},
        {"page-server-selection-rotating-ip", Account::SignedOut, [](QWidget *w) {
             if (ServerSelectionPage *page = serverSelection(w, 0, false, false, true)) {
                 QCoreApplication::processEvents();
                 page->tabArea(0)->ensureWidgetVisible(page->rotatingBox());
             }
         }, serverSelectionShown},
        {"page-server-selection-unlimited", Account::SignedOut, [](QWidget *w) { serverSelection(w, 1); },
         serverSelectionShown},
        {"page-server-selection-relays", Account::SignedOut, [](QWidget *w) { serverSelection(w, 2, true); },
         serverSelectionShown},
        {"server-selection-first-visit", Account::SignedOut, [](QWidget *w) { serverSelection(w, 1, true, true); }},
        {"server-selection-delete-residential", Account::SignedOut, [](QWidget *w) {
             if (ServerSelectionPage *page = serverSelection(w, 0))
                 page->state()->_deleteDynamicResidentialServer(QStringLiteral("101001"));
         }},
#ifndef QUILLON_UNDER_ASAN
        // A web view: the browser engine does not run under the sanitizers.
        {"server-selection-info", Account::SignedOut, [](QWidget *w) {
             if (ServerSelectionPage *page = serverSelection(w, 1))
                 page->_showAlertInfoMessage(trKey(QStringLiteral("serverselectionpage.Unlimited_servers_info")));
         }, [](QWidget *w) {
             auto *body = w->findChild<MarkdownContentWidget *>(QStringLiteral("infoBody"));
             return body && !body->isLoading() && body->text();
         }},
#endif
#ifndef QUILLON_UNDER_ASAN
        // The iOS and sibling tabs show their help texts in web views.
        {"page-app-download-ios", Account::SignedOut, [](QWidget *w) { appDownload(w, 0); }},
        {"page-app-download-ios-link", Account::SignedIn, [](QWidget *w) { appDownloadWithLink(w); }},
        {"page-app-download-kivora", Account::SignedOut, [](QWidget *w) { appDownload(w, 0, true); }},
        {"app-download-terms", Account::SignedIn, [](QWidget *w) {
             if (AppDownloadPage *page = appDownload(w, 0))
                 page->viewLinkButton()->click();
         }},
        // Every tab of the page is built with it, the iOS tab's web view included.
        {"page-app-download-android", Account::SignedOut, [](QWidget *w) { appDownload(w, 1); }},
        {"page-app-download-windows", Account::SignedOut, [](QWidget *w) { appDownload(w, 3); }},
        {"page-app-download-other-devices", Account::SignedOut, [](QWidget *w) { appDownload(w, 5); }},
        {"app-download-dialog", Account::SignedOut, [](QWidget *w) {
             if (AppDownloadPage *page = appDownload(w, 3))
                 page->downloadButton(AppDownloadPageState::Tab::Windows)->click();
         }},
#endif
        {"relay-list", Account::SignedOut, [](QWidget *w) { relayTab(w, true); }, relayTabShown},
        {"relay-list-empty", Account::SignedOut, [](QWidget *w) { relayTab(w, false); }, relayTabShown},
        {"relay-add", Account::SignedOut, [](QWidget *w) {
             showCustomServerDialog(*relayTab(w, false), QStringLiteral("0"));
             if (auto *dialog = w->findChild<CustomRelayDialog *>()) {
                 dialog->nameField()->setText(QStringLiteral("Home office"));
                 dialog->hostField()->setText(QStringLiteral("203.0.113.40"));
                 dialog->portField()->setText(QStringLiteral("1080"));
             }
         }},
        {"relay-edit", Account::SignedOut, [](QWidget *w) {
             showCustomServerDialog(*relayTab(w, true), QStringLiteral("1000001"));
         }},
        {"residential-allocation-pool1", Account::SignedOut, [](QWidget *w) { residentialAllocation(w, 0); }},
        {"residential-allocation-pool2", Account::SignedOut, [](QWidget *w) { residentialAllocation(w, 1); }},
        {"residential-allocation-pool2-failed", Account::SignedOut, [](QWidget *w) { residentialAllocation(w, 1, true); }},
        {"netaccel-faq", Account::SignedOut, [](QWidget *w) {
             // No FAQ host answers here: the dialog shows its failure text.
             AppSetting::setUserStringConfig(FaqView::kHostKey,
                                             QStringLiteral("http://127.0.0.1:%1").arg(fakes::freeLoopbackPort()));
             showFAQ(networkPage(w, false));
         }},
    };
}

// The keys of the English texts, to recognise a key shown instead of its text.
class KeyCatalogue {
public:
    KeyCatalogue()
    {
        QFile file(QStringLiteral(":/assets/locales/en_US.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
            TranslationController::_flattenMap(QString(), root, m_keys);
            m_namespaces = root.keys();
        }
    }
    bool isEmpty() const { return m_keys.isEmpty(); }

    // A known key, or a dotted name in one of the texts' namespaces (a key without a text).
    bool isRawKey(const QString &text) const
    {
        static const QRegularExpression dotted(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$"));
        const QString t = text.trimmed();
        // A key whose English text is the key itself (the product name) reads the same either way.
        if (m_keys.contains(t) && m_keys.value(t) != t) {
            return true;
        }
        return dotted.match(t).hasMatch() && m_namespaces.contains(t.section(QLatin1Char('.'), 0, 0));
    }

private:
    TranslationController::Map m_keys;
    QStringList m_namespaces;
};

QString plain(const QLabel *label)
{
    if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    return label->text();
}

QString describe(const QWidget *w)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(w->metaObject()->className()),
            w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName());
}

// Shown to the user: visible up to the window and not clipped away by a scroll area.
bool isShown(const QWidget *w, const QWidget *window)
{
    return w->isVisibleTo(window) && !w->visibleRegion().isEmpty();
}

// True while an animation that ends (a fade, a sliding mark) runs in one of the app's windows;
// those that loop for as long as something lasts do not count.
bool animating()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        const QList<QAbstractAnimation *> all = window->findChildren<QAbstractAnimation *>();
        return std::any_of(all.cbegin(), all.cend(), [](const QAbstractAnimation *a) {
            return a->state() == QAbstractAnimation::Running && a->loopCount() >= 0;
        });
    });
}

} // namespace

// What is wrong with the visible texts of a window: raw keys and cut-off texts.
bool isUniform(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Every web view on screen has its text and its formulas and has painted them (a page still
// blank shows the one colour of its background), and no Markdown text is still loading.
bool webViewsPainted(QWidget *window)
{
    for (const MarkdownContentWidget *content : window->findChildren<MarkdownContentWidget *>()) {
        // Judged as soon as it is meant to show: it starts loading only once first shown,
        // and its web view exists only once there is a text.
        if (!content->isVisibleTo(window))
            continue;
        if (content->isLoading() || (!content->text() && !content->errorText()))
            return false;
        if (content->errorText() || content->text()->trimmed().isEmpty())
            continue;
        const MarkdownView *view = content->view();
        if (!view || !view->isUpToDate() || isUniform(const_cast<MarkdownView *>(view)->grab().toImage()))
            return false;
    }
    for (WebContentView *view : window->findChildren<WebContentView *>()) {
        if (!isShown(view, window))
            continue;
        const auto *markdown = qobject_cast<MarkdownView *>(view);
        const auto *chat = qobject_cast<ChatMessageView *>(view);
        if ((markdown && !markdown->isUpToDate()) || (chat && !chat->isUpToDate()))
            return false;
        // Formulas are typeset after the text reached the page.
        if (markdown || chat) {
            const QVariant waiting = testing::js(*view, QStringLiteral("window.quillonBlocks.formulasWaiting()"));
            if (!waiting.isValid() || waiting.toInt() != 0)
                return false;
        }
        if (isUniform(view->grab().toImage()))
            return false;
    }
    return true;
}

// How wide the part of a widget is that its parents leave in view (content inside a scroll
// area counts whole: it scrolls into view).
int widthInView(const QWidget *w, const QWidget *window)
{
    QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *up = w->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(up->parentWidget()))
            break;
        rect &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    return rect.width();
}

QStringList findProblems(const QWidget *window, const KeyCatalogue &keys)
{
    QStringList problems;
    const auto check = [&](const QWidget *w, const QString &text, const char *what) {
        if (!text.isEmpty() && keys.isRawKey(text)) {
            problems << QStringLiteral("%1 shows the raw key \"%2\" (%3)").arg(describe(w), text, QLatin1String(what));
        }
    };
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!isShown(w, window)) {
            continue;
        }
        check(w, w->toolTip(), "tooltip");
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            const QString text = plain(label);
            check(w, text, "text");
            if (text.isEmpty() || label->pixmap().isNull() == false) {
                continue;
            }
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height() + 1) {
                    problems << QStringLiteral("%1 is cut off at the bottom: \"%2\"").arg(describe(w), text);
                }
            } else if (label->sizeHint().width() > label->width() + 1) {
                problems << QStringLiteral("%1 is cut off: \"%2\" needs %3 px, has %4")
                                    .arg(describe(w), text)
                                    .arg(label->sizeHint().width())
                                    .arg(label->width());
            } else if (label->sizeHint().width() > widthInView(label, window) + 1) {
                problems << QStringLiteral("%1 is cut off by its parents: \"%2\" needs %3 px, %4 in view")
                                    .arg(describe(w), text)
                                    .arg(label->sizeHint().width())
                                    .arg(widthInView(label, window));
            }
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
            check(w, button->text(), "text");
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width() + 1) {
                problems << QStringLiteral("%1 is cut off: \"%2\" needs %3 px, has %4")
                                    .arg(describe(w), button->text())
                                    .arg(button->sizeHint().width())
                                    .arg(button->width());
            }
        } else if (const auto *combo = qobject_cast<const QComboBox *>(w)) {
            check(w, combo->currentText(), "text");
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            if (combo->fontMetrics().horizontalAdvance(combo->currentText()) > field.width()) {
                problems << QStringLiteral("%1 is cut off: \"%2\"").arg(describe(w), combo->currentText());
            }
        } else if (const auto *elided = qobject_cast<const ElidedLabel *>(w)) {
            check(w, elided->text(), "text");
            if (elided->isElided()) {
                problems << QStringLiteral("%1 is elided: \"%2\"").arg(describe(w), elided->text());
            } else if (elided->fontMetrics().horizontalAdvance(elided->text()) > widthInView(elided, window) + 1) {
                problems << QStringLiteral("%1 is cut off by its parents: \"%2\"").arg(describe(w), elided->text());
            }
        } else if (const auto *edit = qobject_cast<const QLineEdit *>(w)) {
            check(w, edit->placeholderText(), "placeholder");
        }
    }
    return problems;
}

// Visible texts of a window shown in another language that are still English: the en_US texts
// of keys that the language's own file words differently (and uses nowhere itself).
QStringList findEnglish(const QWidget *window, const QString &code)
{
    const auto load = [](const QString &name) {
        QFile file(QStringLiteral(":/assets/locales/%1.json").arg(name));
        TranslationController::Map map;
        if (file.open(QIODevice::ReadOnly))
            TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(file.readAll()).object(), map);
        return map;
    };
    const TranslationController::Map english = load(QStringLiteral("en_US"));
    const TranslationController::Map own = load(code);
    QSet<QString> onlyEnglish;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (own.value(it.key()) != it.value())
            onlyEnglish.insert(it.value());
    }
    for (const QString &text : own)
        onlyEnglish.remove(text);
    // Qt's own texts of its dialogs (a file chooser's) come in the language too.
    for (const char *qt : {"&Open", "Open", "Cancel", "&Cancel", "Look in:", "File &name:", "File name:",
                           "Files of type:", "&Choose", "Choose", "Directory:"})
        onlyEnglish.insert(QString::fromLatin1(qt));
    QStringList problems;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (!isShown(w, window))
            continue;
        QStringList texts{w->toolTip()};
        if (const auto *label = qobject_cast<const QLabel *>(w))
            texts << plain(label);
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            texts << button->text();
        else if (const auto *combo = qobject_cast<const QComboBox *>(w))
            texts << combo->currentText();
        else if (const auto *elided = qobject_cast<const ElidedLabel *>(w))
            texts << elided->text();
        else if (const auto *edit = qobject_cast<const QLineEdit *>(w))
            texts << edit->placeholderText();
        for (const QString &text : std::as_const(texts)) {
            if (onlyEnglish.contains(text.trimmed()))
                problems << QStringLiteral("%1 shows the English text \"%2\"").arg(describe(w), text);
        }
    }
    return problems;
}

class TestGallery : public QObject {
    Q_OBJECT

public:
    // Screens with a web view (the Markdown preview) start Chromium, whose sandbox refuses
    // to run as the superuser these tests may run as; the views load only local pages.
    static void initMain() { qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); }

private Q_SLOTS:
    void everyScreen_data();
    void everyScreen();
    void translatedScreens_data();
    void translatedScreens();
    void languageSwitchReachesTheShownPage_data();
    void languageSwitchReachesTheShownPage();
    void dialogKeys_data();
    void dialogKeys();
    void plantedFaultsAreFound();
    void chineseTextsComplete();

private:
    // The language the screen is shown in; empty: en_US.
    QString m_locale;
};

// QUILLON_GALLERY_PART=k/n: only every n-th row, from the k-th on (ctest runs the parts side
// by side); unset, every row.
static bool rowInPart(int row)
{
    const QStringList part = qEnvironmentVariable("QUILLON_GALLERY_PART").split(QLatin1Char('/'));
    const int k = part.value(0).toInt();
    const int n = part.value(1).toInt();
    return part.size() != 2 || n < 1 || k < 1 || k > n || row % n == k - 1;
}

void TestGallery::everyScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    const QList<Screen> all = screens();
    int row = 0;
    for (int i = 0; i < all.size(); ++i) {
        for (bool dark : {false, true}) {
            QList<int> widths{1280, 560};
            // The check dialogs are a box over the window from 600 px and a page below it:
            // both sides of that edge.
            if (all[i].name.startsWith(QLatin1String("diagnosis")) || all[i].name.startsWith(QLatin1String("port-scanner")))
                widths << 599 << 600;
            for (int width : std::as_const(widths)) {
                if (rowInPart(row++))
                    QTest::addRow("%s-%s-%d", qPrintable(all[i].name), dark ? "dark" : "light", width) << i << dark << width;
            }
        }
    }
}

// Opens a screen over the app's window as the user sees it; empty when it came up, else why not.
static QString showScreen(AccountFixture &fixture, const Screen &entry, bool dark, int width, const QString &locale)
{
    if (!locale.isEmpty() && !fixture.translations->changeLocale(locale))
        return QStringLiteral("the language %1 could not be chosen").arg(locale);
    if (entry.account == Account::SignedIn) {
        fixture.signIn();
    }
    AppSetting::setUserBoolConfig(QStringLiteral("dark_mode"), dark);
    // Another colour scheme than the default, for a look at it: QUILLON_GALLERY_SCHEME=blueM3.
    const QString scheme = qEnvironmentVariable("QUILLON_GALLERY_SCHEME");
    if (!scheme.isEmpty()) {
        AppSetting::setUserStringConfig(QStringLiteral("theme_scheme"), scheme);
    }
    fixture.theme->_loadThemeSettings();
    if (fixture.theme->isDarkMode() != dark) {
        fixture.theme->toggleTheme();
    }
    ThemeApplier::apply(fixture.theme->currentTheme());

    // The app's window as the user sees it: the home page under the screen.
    auto *layout = new QVBoxLayout(fixture.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomePage(fixture.window.get()));
    fixture.window->setFixedSize(width, 800);
    QApplication::setActiveWindow(fixture.window.get());
    QCoreApplication::processEvents();

    entry.open(fixture.window.get());
    const bool page = entry.name.startsWith(QLatin1String("page-"));
    if (!QTest::qWaitFor([&] {
            return entry.shown ? entry.shown(fixture.window.get()) : page || fixture.topDialog() != nullptr;
        }, entry.shown ? 30000 : 5000))
        return QStringLiteral("the screen did not come up");
    // Web views are photographed once they have painted their text.
    if (!QTest::qWaitFor([&] { return webViewsPainted(fixture.window.get()); }, 30000))
        return QStringLiteral("a web view on the screen did not paint its text");
    // What the screen posted is handled (the dialogs that refresh their figures on a timer do
    // so every 40 ms), then its fades and slides end and their last frame is drawn. A web view
    // typesets its formulas and colours its code in the page's own scripts after its text
    // first paints, which nothing outside the page sees end: it is given the time.
    const QList<WebContentView *> views = fixture.window->findChildren<WebContentView *>();
    const bool webView = std::any_of(views.cbegin(), views.cend(),
                                     [&](const WebContentView *v) { return v->isVisibleTo(fixture.window.get()); });
    QTest::qWait(webView ? 450 : 60);
    if (!QTest::qWaitFor([] { return !animating(); }, 5000))
        return QStringLiteral("an animation on the screen never ended");
    QCoreApplication::processEvents();
    return {};
}

void TestGallery::everyScreen()
{
    QFETCH(int, screen);
    QFETCH(bool, dark);
    QFETCH(int, width);
    const Screen entry = screens().at(screen);

    AccountFixture fixture({width, 800});
    // A translated row's language, else the whole gallery in QUILLON_GALLERY_LANGUAGE (a
    // locale code such as de_DE) when it is set, else English.
    const QString locale = m_locale.isEmpty() ? qEnvironmentVariable("QUILLON_GALLERY_LANGUAGE") : m_locale;
    const QString failure = showScreen(fixture, entry, dark, width, locale);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const KeyCatalogue keys;
    QVERIFY(!keys.isEmpty());
    QStringList problems = findProblems(fixture.window.get(), keys);
    if (!locale.isEmpty()) {
        problems << findEnglish(fixture.window.get(), locale);
    }

    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        const QString name = locale.isEmpty() ? entry.name : entry.name + QLatin1Char('-') + locale;
        const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(dir, name, dark ? "dark" : "light").arg(width);
        QPixmap shot = fixture.window->grab();
        // Open menus are windows of their own: drawn where they stand over the window.
        QPainter painter(&shot);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible())
                painter.drawPixmap(fixture.window->mapFromGlobal(menu->pos()), menu->grab());
            // So is a file chooser.
            if (auto *chooser = qobject_cast<QFileDialog *>(top); chooser && chooser->isVisible())
                painter.drawPixmap(fixture.window->mapFromGlobal(chooser->pos()), chooser->grab());
        }
        painter.end();
        QVERIFY2(shot.save(file), qPrintable(file));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// The sign-in dialog, the control panel with its error box, a chat and a file chooser in
// German, whose texts run longest, and Japanese, whose glyphs run widest, at the narrow width:
// a text cut off or left in English shows here.
void TestGallery::translatedScreens_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("locale");
    const QStringList names{QStringLiteral("login"), QStringLiteral("page-control-panel-disconnected"),
                            QStringLiteral("page-control-panel-connected"), QStringLiteral("page-control-panel-largest-speeds"),
                            QStringLiteral("speed-test-largest-running"),
                            QStringLiteral("speed-test-largest-results"), QStringLiteral("page-ai-chat-conversation"),
                            QStringLiteral("control-panel-start-failed"), QStringLiteral("file-chooser")};
    const QList<Screen> all = screens();
    for (const char *locale : {"de_DE", "ja_JP"}) {
        for (int i = 0; i < all.size(); ++i) {
            if (names.contains(all[i].name))
                QTest::addRow("%s-%s-light-560", qPrintable(all[i].name), locale) << i << false << 560 << QString::fromLatin1(locale);
        }
    }
}

void TestGallery::translatedScreens()
{
    QFETCH(QString, locale);
    m_locale = locale;
    const auto reset = qScopeGuard([this] { m_locale.clear(); });
    everyScreen();
}

// Every page, shown in English and then switched to German while it is up: each text it
// shows follows the switch at once, with nothing left in English that German words itself.
void TestGallery::languageSwitchReachesTheShownPage_data()
{
    QTest::addColumn<int>("screen");
    const QList<Screen> all = screens();
    int row = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].name.startsWith(QLatin1String("page-")) && rowInPart(row++))
            QTest::addRow("%s", qPrintable(all[i].name)) << i;
    }
}

void TestGallery::languageSwitchReachesTheShownPage()
{
    QFETCH(int, screen);
    const Screen entry = screens().at(screen);
    AccountFixture fixture({1280, 800});
    const QString failure = showScreen(fixture, entry, false, 1280, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(fixture.translations->changeLocale(QStringLiteral("de_DE")));
    // The switch reaches the widgets through the event loop, however long its turns take.
    QStringList problems;
    QTRY_VERIFY2_WITH_TIMEOUT((problems = findEnglish(fixture.window.get(), QStringLiteral("de_DE"))).isEmpty(),
                              qPrintable(problems.join(QLatin1Char('\n'))), 10000);
}

namespace {

bool holdsFocus(const QWidget *dialog)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == dialog || dialog->isAncestorOf(focus));
}

QString focusName()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus ? describe(focus) : QStringLiteral("nothing");
}

} // namespace

// The keys of every dialog of the gallery, the same everywhere: it opens with its first field
// focused; Enter presses its accept button, or does nothing while that button is disabled
// (an invalid form), and a multi-line field keeps Enter for its new lines; Escape closes a
// dismissible dialog; and after a dialog over it has closed, the keys work again in the one
// beneath without a click.
void TestGallery::dialogKeys_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("enter");
    const QList<Screen> all = screens();
    int row = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].name.startsWith(QLatin1String("page-")))
            continue;
        for (bool enter : {false, true}) {
            if (rowInPart(row++))
                QTest::addRow("%s-%s", qPrintable(all[i].name), enter ? "enter" : "escape") << i << enter;
        }
    }
}

void TestGallery::dialogKeys()
{
    QFETCH(int, screen);
    QFETCH(bool, enter);
    const Screen entry = screens().at(screen);
    AccountFixture fixture({1280, 800});
    const QString failure = showScreen(fixture, entry, false, 1280, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QWidget *window = fixture.window.get();
    QPointer<OverlayDialog> top = fixture.topDialog();
    if (!top)
        QSKIP("no dialog on this screen");
    QVERIFY(QTest::qWaitForWindowActive(window));

    QVERIFY2(holdsFocus(top), qPrintable(QStringLiteral("the focus is on %1").arg(focusName())));
    if (QWidget *field = top->firstField())
        QVERIFY2(QApplication::focusWidget() == field,
                 qPrintable(QStringLiteral("%1 is focused, not the first field %2").arg(focusName(), describe(field))));

    if (enter) {
        QWidget *focus = QApplication::focusWidget();
        QAbstractButton *accept = top->acceptButton();
        // A dialog with a confirming button says which one Enter presses.
        for (const QPushButton *button : top->findChildren<QPushButton *>()) {
            const QString kind = button->property("kind").toString();
            if ((kind == QLatin1String("filled") || kind == QLatin1String("danger")) && button->isVisibleTo(top)
                    && top->confirms())
                QVERIFY2(accept, qPrintable(QStringLiteral("%1 has no accept button for Enter").arg(describe(top))));
        }
        const auto *plain = qobject_cast<QPlainTextEdit *>(focus);
        const QString before = plain ? plain->toPlainText() : QString();
        std::unique_ptr<QSignalSpy> clicked(accept ? new QSignalSpy(accept, &QAbstractButton::clicked) : nullptr);
        const bool enabled = accept && accept->isEnabled();
        QTest::keyClick(focus, Qt::Key_Return);
        if (plain) {
            QCOMPARE(plain->toPlainText().count(QLatin1Char('\n')), before.count(QLatin1Char('\n')) + 1);
            QVERIFY(!clicked || clicked->isEmpty());
        } else if (accept) {
            QCOMPARE(clicked->count(), enabled ? 1 : 0);
        }
        if (!enabled || plain)
            QVERIFY2(top && OverlayDialog::openDialogs(window).contains(top.data()), "Enter closed the dialog");
        return;
    }

    // A dialog over it and closed again gives the keys back.
    auto *over = new ConfirmDialog(window, QStringLiteral("Over it"), QStringLiteral("A message over the dialog."));
    over->addButton(QStringLiteral("OK"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    over->open();
    QTRY_VERIFY(holdsFocus(over));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(fixture.topDialog(), top.data());
    QVERIFY2(holdsFocus(top), qPrintable(QStringLiteral("after the dialog over it: the focus is on %1").arg(focusName())));

    // Escape closes each dialog in turn, a dialog beneath taking the keys back.
    while (OverlayDialog *dialog = fixture.topDialog()) {
        QVERIFY2(holdsFocus(dialog), qPrintable(QStringLiteral("%1: the focus is on %2").arg(describe(dialog), focusName())));
        QPointer<OverlayDialog> current(dialog);
        const QString name = describe(dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (!current->isDismissible()) {
            QTest::qWait(50);
            QVERIFY2(current && fixture.topDialog() == current, "Escape closed a dialog that is not dismissible");
            break;
        }
        QTRY_VERIFY2(!current || !OverlayDialog::openDialogs(window).contains(current.data()),
                     qPrintable(QStringLiteral("Escape left %1 open").arg(name)));
    }
}

void TestGallery::plantedFaultsAreFound()
{
    AccountFixture fixture;
    const KeyCatalogue keys;
    auto *column = new QVBoxLayout(fixture.window.get());
    auto *raw = new QLabel(QStringLiteral("settings.userpage.title"), fixture.window.get());
    raw->setObjectName(QStringLiteral("plantedKey"));
    column->addWidget(raw);
    auto *missing = new QLabel(QStringLiteral("auth.login.no_such_text"), fixture.window.get());
    missing->setObjectName(QStringLiteral("plantedMissingKey"));
    column->addWidget(missing);
    auto *fine = new QLabel(QStringLiteral("api.example.com"), fixture.window.get());
    column->addWidget(fine);
    auto *cut = new QPushButton(QStringLiteral("A button text far too long for it"), fixture.window.get());
    cut->setObjectName(QStringLiteral("plantedCut"));
    cut->setFixedWidth(40);
    column->addWidget(cut);
    // Wide enough itself, but in a parent narrower than it.
    auto *narrow = new QWidget(fixture.window.get());
    narrow->setFixedSize(40, 30);
    auto *clipped = new QLabel(QStringLiteral("A label wider than its parent"), narrow);
    clipped->setObjectName(QStringLiteral("plantedClipped"));
    clipped->resize(clipped->sizeHint());
    column->addWidget(narrow);
    QCoreApplication::processEvents();

    const QString problems = findProblems(fixture.window.get(), keys).join(QLatin1Char('\n'));
    QVERIFY2(problems.contains(QLatin1String("QLabel(plantedKey) shows the raw key")), qPrintable(problems));
    QVERIFY2(problems.contains(QLatin1String("QLabel(plantedMissingKey) shows the raw key")), qPrintable(problems));
    QVERIFY2(problems.contains(QLatin1String("QPushButton(plantedCut) is cut off")), qPrintable(problems));
    QVERIFY2(problems.contains(QLatin1String("QLabel(plantedClipped) is cut off by its parents")), qPrintable(problems));
    QVERIFY2(!problems.contains(QLatin1String("api.example.com")), qPrintable(problems));
    QCOMPARE(problems.count(QLatin1Char('\n')), 3);
}

// The screens show Chinese texts from zh_CN alone: every English key has a Chinese text.
void TestGallery::chineseTextsComplete()
{
    const auto load = [](const QString &code) {
        QFile file(QStringLiteral(":/assets/locales/%1.json").arg(code));
        TranslationController::Map map;
        if (file.open(QIODevice::ReadOnly)) {
            TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(file.readAll()).object(), map);
        }
        return map;
    };
    const auto english = load(QStringLiteral("en_US"));
    const auto chinese = load(QStringLiteral("zh_CN"));
    QVERIFY(!english.isEmpty());
    QStringList missing;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (chinese.value(it.key()).isEmpty()) {
            missing << it.key();
        }
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"

