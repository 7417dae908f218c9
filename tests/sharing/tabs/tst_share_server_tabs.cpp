// The DLNA and WebDAV sharing tabs: what they send to the native host, how they read its
// replies, and the tabs themselves on a scripted channel and on the stand-in host.

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/core_config_files.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "proxy/proxy_service.h"
#include "sharing/lanserver/web_server_manager.h"
#include "sharing/tabs/http_server_page.h"
#include "sharing/tabs/http_settings_dialog.h"
#include "sharing/tabs/riroda_server_page.h"
#include "sharing/tabs/share_server_controller.h"
#include "sharing/tabs/share_server_page.h"
#include "sharing/tabs/shared_folders.h"
#include "sharing/tabs/shared_folders_card.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include "widgets/kit_style.h"
#include <QImage>
#include <QLabel>
#include <QTest>

#include <csignal>
#include <memory>

using namespace quillon;
using namespace quillon::testing;
using Script = FakeChannel::Script;

Q_DECLARE_METATYPE(FakeChannel::Script)

namespace {

const ShareServerKind &kindNamed(const QString &name)
{
    return name == QLatin1String("dlna") ? ShareServerKind::dlna() : ShareServerKind::webdav();
}

QVariantMap status(bool success, const QString &path, const QString &host)
{
    return {{QStringLiteral("success"), success}, {QStringLiteral("sharePath"), path}, {QStringLiteral("shareHost"), host}};
}

QString snackbarText(QWidget *window)
{
    Snackbar *bar = Snackbar::current(window);
    return bar ? bar->text() : QString();
}

} // namespace

class TestShareServerTabs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startArguments_data();
    void startArguments();
    void startThenReread_data();
    void startThenReread();
    void refusedStart_data();
    void refusedStart();
    void statusReplies_data();
    void statusReplies();
    void stopWhileRunning();
    void serverThatEndsIsNoticed_data();
    void serverThatEndsIsNoticed();
    void secondPressWhileUnderWay();
    void portRule_data();
    void portRule();

    void tabSavesWhileRunning_data();
    void tabSavesWhileRunning();
    void tabShowsItsStateAndOwnTexts_data();
    void tabShowsItsStateAndOwnTexts();
    void folderChoiceIsShared();
    void againstStandInHost();
    void openTabShowsKilledServerStopped();
    void tabShowsWhyTheServerCannotStart();

private:
    QString folder(const QString &name) const;
    
    std::unique_ptr<ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_proxy;
    std::unique_ptr<QWidget> m_window;
};

void TestShareServerTabs::init()
{
    m_settings = std::make_unique<ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    ServiceLocator::clear();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    m_translations->changeLocale(QStringLiteral("en_US"));
    ServiceLocator::put(m_translations.get());
    EventLoggingService::instance().resetForTesting();
    m_channel = std::make_unique<FakeChannel>();
    m_proxy = std::make_unique<ProxyService>(m_channel.get());
    ShareServerPage::setProxyForTests(m_proxy.get());
    const QString downloads = folder(QStringLiteral("Downloads"));
    SharedFolders::setDownloadsSource([downloads] { return downloads; });
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 800);
    m_window->show();
}

void TestShareServerTabs::cleanup()
{
    m_window.reset();
    ShareServerPage::setProxyForTests(nullptr);
    SharedFolders::setDownloadsSource({});
    SharedFoldersCard::setFolderChooser({});
    m_proxy.reset();
    m_channel.reset();
    ServiceLocator::clear();
    m_translations.reset();
    m_dir.reset();
    m_settings.reset();
}

QString TestShareServerTabs::folder(const QString &name) const
{
    const QString path = m_dir->filePath(name);
    QDir().mkpath(path);
    return path;
}

void TestShareServerTabs::startArguments_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("sentName");
    QTest::addColumn<bool>("languageIsCN");

    QTest::newRow("dlna default, English") << "dlna" << QString() << "en_US" << "ReDOvO - Quillon" << false;
    QTest::newRow("dlna Chinese") << "dlna" << QString() << "zh_CN" << "ReDOvO - Quillon" << true;
    QTest::newRow("dlna suffix twice") << "dlna" << "Box - Quillon" << "en_US" << "Box - Quillon - Quillon" << false;
    QTest::newRow("webdav default") << "webdav" << QString() << "en_US" << "Webdav file server - Quillon" << false;
    QTest::newRow("webdav Chinese") << "webdav" << "Disk" << "zh_CN" << "Disk - Quillon" << true;
}

void TestShareServerTabs::startArguments()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, language);
    QFETCH(QString, sentName);
    QFETCH(bool, languageIsCN);
    const ShareServerKind &k = kindNamed(kind);
    if (!name.isEmpty())
        AppSetting::setUserStringConfig(k.nameKey, name);
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), language);
    ShareServerController controller(k, m_proxy.get());
    controller._loadAdvancedSettings();
    m_channel->setReply(k.startMethod, Script::value(true));
    const QString shared = folder(QStringLiteral("Music"));
    QCOMPARE(await(controller.startOrStop(shared)), std::optional<bool>(true));

    const QList<FakeChannel::Call> calls = m_channel->callsTo(k.startMethod);
    QCOMPARE(calls.size(), 1);
    const ChannelMap &sent = calls.first().args;
    const QStringList keys = k.sendsDeviceId
        ? QStringList{"deviceName", "sharePath", "serverPort", "deviceId", "languageIsCN"}
        : QStringList{"deviceName", "sharePath", "serverPort", "languageIsCN"};
    QCOMPARE(sent.keys(), keys);
    QCOMPARE(sent.value(QStringLiteral("deviceName")), QVariant(sentName));
    QCOMPARE(sent.value(QStringLiteral("sharePath")), QVariant(shared));
    QCOMPARE(sent.value(QStringLiteral("serverPort")), QVariant(k.defaultPort));
    QCOMPARE(sent.value(QStringLiteral("languageIsCN")), QVariant(languageIsCN));
    if (k.sendsDeviceId)
        QCOMPARE(sent.value(QStringLiteral("deviceId")), QVariant(CommonUtil::getDeviceId()));
}

void TestShareServerTabs::startThenReread_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("noAnswer");
    QTest::addColumn<QString>("address");
    QTest::newRow("dlna true") << "dlna" << false << "192.0.2.7:8200";
    QTest::newRow("dlna no answer") << "dlna" << true << "192.0.2.7:8200";
    QTest::newRow("webdav true") << "webdav" << false << "http://192.0.2.7:8300";
    QTest::newRow("webdav no answer") << "webdav" << true << "http://192.0.2.7:8300";
}

void TestShareServerTabs::startThenReread()
{
    QFETCH(QString, kind);
    QFETCH(bool, noAnswer);
    QFETCH(QString, address);
    const ShareServerKind &k = kindNamed(kind);
    ShareServerController controller(k, m_proxy.get());
    controller._loadAdvancedSettings();
    const QString shared = folder(QStringLiteral("Films"));
    m_channel->setReply(k.startMethod, noAnswer ? Script::noAnswer() : Script::value(true));
    m_channel->setReply(k.statusMethod, Script::value(status(true, shared, QStringLiteral("192.0.2.7"))));
    QSignalSpy failures(&controller, &ShareServerController::failed);
    QSignalSpy reloaded(&controller, &ShareServerController::statusReloaded);

    QCOMPARE(await(controller.startOrStop(shared)), std::optional<bool>(true));
    // The state is not read at once, only once the short pause is over.
    QVERIFY(m_channel->callsTo(k.statusMethod).isEmpty());
    QVERIFY(!controller.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.size(), 1, 10000);
    QCOMPARE(m_channel->callsTo(k.statusMethod).size(), 1);
    QVERIFY(controller.isRunning());
    QCOMPARE(controller.address(), address);
    QCOMPARE(controller.sharedPathShown(), shared);
    QCOMPARE(failures.size(), 0);
}

void TestShareServerTabs::refusedStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Script>("reply");
    QTest::addColumn<QString>("notice");
    const QString dlna = QStringLiteral("Error\nThe server could not be started or stopped.");
    const QString webdav = QStringLiteral("错误\n无法启动或停止Webdav服务器");
    QTest::newRow("dlna false") << "dlna" << Script::value(false) << dlna;
    QTest::newRow("dlna error") << "dlna" << Script::error("E", "busy") << dlna;
    QTest::newRow("dlna channel failure") << "dlna" << Script::failure("no such method") << dlna;
    QTest::newRow("webdav false") << "webdav" << Script::value(false) << webdav;
    QTest::newRow("webdav error") << "webdav" << Script::error("E", "busy") << webdav;
}

void TestShareServerTabs::refusedStart()
{
    QFETCH(QString, kind);
    QFETCH(Script, reply);
    QFETCH(QString, notice);
    const ShareServerKind &k = kindNamed(kind);
    ShareServerController controller(k, m_proxy.get());
    m_channel->setReply(k.startMethod, reply);
    QSignalSpy failures(&controller, &ShareServerController::failed);
    QCOMPARE(await(controller.startOrStop(folder(QStringLiteral("x")))), std::optional<bool>(false));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().first().toString(), notice);
    QTest::qWait(200);
    // The host is asked once, at once, why (its status names the problem); the tab stays
    // stopped and does not watch a server that does not run.
    QCOMPARE(m_channel->callsTo(k.statusMethod).size(), 1);
    QVERIFY(!controller.isRunning());
    QVERIFY(!controller.isBusy());
    // Nothing is sent without a folder.
    QCOMPARE(await(controller.startOrStop(QString())), std::nullopt);
}

void TestShareServerTabs::statusReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Script>("reply");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("host");
    const QString selected = QStringLiteral("<selected>");
    QTest::newRow("dlna only success false") << "dlna" << Script::value(QVariantMap{{"success", false}}) << false << selected << "";
    QTest::newRow("webdav only success false") << "webdav" << Script::value(QVariantMap{{"success", false}}) << false << "-" << "";
    QTest::newRow("dlna root path") << "dlna" << Script::value(status(true, "/", "h")) << true << selected << "h";
    QTest::newRow("webdav root path") << "webdav" << Script::value(status(true, "/", "h")) << true << "/" << "h";
    QTest::newRow("dlna three characters") << "dlna" << Script::value(status(true, "/ab", "h")) << true << "/ab" << "h";
    QTest::newRow("success not a bool") << "webdav" << Script::value(QVariantMap{{"success", "true"}}) << false << "-" << "";
    QTest::newRow("no answer") << "dlna" << Script::noAnswer() << false << selected << "";
    QTest::newRow("error") << "webdav" << Script::error("E", "gone") << false << "-" << "";
    QTest::newRow("channel failure") << "webdav" << Script::failure("gone") << false << "-" << "";
}

void TestShareServerTabs::statusReplies()
{
    QFETCH(QString, kind);
    QFETCH(Script, reply);
    QFETCH(bool, running);
    QFETCH(QString, shown);
    QFETCH(QString, host);
    const QString selected = folder(QStringLiteral("Selected"));
    if (shown == QLatin1String("<selected>"))
        shown = selected;
    ShareServerController controller(kindNamed(kind), m_proxy.get());
    m_channel->setReply(controller.kind().statusMethod, reply);
    QSignalSpy failures(&controller, &ShareServerController::failed);
    await(controller._reloadStatus(selected));
    QCOMPARE(controller.isRunning(), running);
    QCOMPARE(controller.sharedPathShown(), shown);
    QCOMPARE(controller.shareHost(), host);
    QCOMPARE(failures.size(), 0);
}

void TestShareServerTabs::stopWhileRunning()
{
    const ShareServerKind &k = ShareServerKind::dlna();
    ShareServerController controller(k, m_proxy.get());
    m_channel->enqueue(k.statusMethod, Script::value(status(true, "/srv/media", "h")));
    await(controller._reloadStatus(QStringLiteral("/x")));
    QVERIFY(controller.isRunning());
    m_channel->setReply(k.stopMethod, Script::value(true));
    m_channel->setReply(k.statusMethod, Script::value(QVariantMap{{"success", false}}));
    QCOMPARE(await(controller.startOrStop(QStringLiteral("/x"))), std::optional<bool>(true));
    QVERIFY(m_channel->callsTo(k.startMethod).isEmpty());
    QCOMPARE(m_channel->callsTo(k.stopMethod).size(), 1);
    QVERIFY(m_channel->callsTo(k.stopMethod).first().args.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!controller.isRunning(), 10000);
}

void TestShareServerTabs::serverThatEndsIsNoticed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("dlna") << "dlna";
    QTest::newRow("webdav") << "webdav";
}

// The host's server ends on its own while the tab stays open: the tab reads the state again
// by itself and shows the server stopped; a stopped server is not asked about again.
void TestShareServerTabs::serverThatEndsIsNoticed()
{
    QFETCH(QString, kind);
    const ShareServerKind &k = kindNamed(kind);
    ShareServerController controller(k, m_proxy.get());
    controller.setWatchInterval(std::chrono::milliseconds(20));
    m_channel->setReply(k.statusMethod, Script::value(status(true, "/srv/media", "192.0.2.7")));
    await(controller._reloadStatus(QStringLiteral("/srv/media")));
    QVERIFY(controller.isRunning());
    QTRY_VERIFY(m_channel->callsTo(k.statusMethod).size() >= 3);
    QVERIFY(controller.isRunning());

    m_channel->setReply(k.statusMethod, Script::value(QVariantMap{{"success", false}}));
    QTRY_VERIFY(!controller.isRunning());
    QCOMPARE(controller.sharedPathShown(), kind == QLatin1String("dlna") ? QStringLiteral("/srv/media") : QStringLiteral("-"));
    const qsizetype asked = m_channel->callsTo(k.statusMethod).size();
    // A start the host accepts asks once, shortly after; then the running server is watched again.
    m_channel->setReply(k.startMethod, Script::value(true));
    m_channel->setReply(k.statusMethod, Script::value(status(true, "/srv/media", "192.0.2.7")));
    QCOMPARE(await(controller.startOrStop(QStringLiteral("/srv/media"))), std::optional<bool>(true));
    QTRY_VERIFY(controller.isRunning());
    QTRY_VERIFY(m_channel->callsTo(k.statusMethod).size() >= asked + 3);
}

void TestShareServerTabs::secondPressWhileUnderWay()
{
    const ShareServerKind &k = ShareServerKind::webdav();
    ShareServerController controller(k, m_proxy.get());
    m_channel->setReply(k.startMethod, Script::value(true).heldBack());
    const QString shared = folder(QStringLiteral("w"));
    auto first = controller.startOrStop(shared);
    QTRY_COMPARE_WITH_TIMEOUT(m_channel->heldCount(), 1, 10000);
    QVERIFY(controller.isBusy());
    QCOMPARE(await(controller.startOrStop(shared)), std::nullopt);
    m_channel->release();
    QCOMPARE(await(std::move(first)), std::optional<bool>(true));
    QCOMPARE(m_channel->callsTo(k.startMethod).size(), 1);
}

void TestShareServerTabs::portRule_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("riroda_server.common.server_port_invalid");
    QTest::newRow("1024") << "1024" << QString();
    QTest::newRow("65535") << "65535" << QString();
    QTest::newRow("8200") << "8200" << QString();
    QTest::newRow("1023") << "1023" << invalid;
    QTest::newRow("65536") << "65536" << invalid;
    QTest::newRow("80") << "80" << invalid;
    QTest::newRow("letters") << "8a0" << invalid;
    QTest::newRow("sign") << "+2000" << invalid;
    QTest::newRow("empty") << "" << QStringLiteral("riroda_server.common.server_port_required");
}

void TestShareServerTabs::portRule()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    QCOMPARE(ShareServerController::validatePort(port), error);
}

void TestShareServerTabs::tabSavesWhileRunning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QString>("notice");
    const QString failed = QStringLiteral("Your settings could not be saved to disk. Quillon keeps them for now and "
                                          "tries again at the next change; changes may be lost when it quits.");
    QTest::newRow("dlna") << "dlna" << false << "Settings saved\nThe new settings take effect after the server is restarted.";
    QTest::newRow("webdav") << "webdav" << false << "设置已保存\n新设置将在重启服务后生效";
    QTest::newRow("dlna, settings file cannot be written") << "dlna" << true << failed;
    QTest::newRow("webdav, settings file cannot be written") << "webdav" << true << failed;
}

void TestShareServerTabs::tabSavesWhileRunning()
{
    QFETCH(QString, kind);
    QFETCH(bool, unwritable);
    QFETCH(QString, notice);
    QTemporaryDir blocked;
    if (unwritable) {
        // A folder where the settings file goes: the values are in use but not on disk.
        const QString path = blocked.filePath(QStringLiteral("settings.json"));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
        SettingsStore::instance().setFilePath(path);
    }
    const ShareServerKind &k = kindNamed(kind);
    m_channel->setReply(k.statusMethod, Script::value(status(true, folder("Downloads"), "192.0.2.9")));
    std::unique_ptr<ShareServerPage> tab(kind == QLatin1String("dlna") ? static_cast<ShareServerPage *>(new DlnaServerPage(m_window.get()))
                                                                  : new WebdavServerPage(m_window.get()));
    tab->resize(m_window->size());
    tab->show();
    QTRY_VERIFY_WITH_TIMEOUT(tab->isRunning(), 10000);
    QVERIFY(tab->addressText()->isVisibleTo(tab.get()));

    tab->_showAdvancedSettings();
    HttpSettingsDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<HttpSettingsDialog *>()) != nullptr, 10000);
    dialog->portField()->setText(QStringLiteral("1023"));
    dialog->saveButton()->click();
    QVERIFY(m_window->findChild<HttpSettingsDialog *>());
    QCOMPARE(dialog->portField()->errorKey(), QStringLiteral("riroda_server.common.server_port_invalid"));
    dialog->nameField()->setText(QStringLiteral("Den"));
    dialog->portField()->setText(QStringLiteral("9000"));
    dialog->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(snackbarText(m_window.get()), notice, 10000);
    QCOMPARE(AppSetting::getUserStringConfig(k.nameKey, {}), QStringLiteral("Den"));
    QCOMPARE(AppSetting::getUserStringConfig(k.portKey, {}), QStringLiteral("9000"));
    QVERIFY(tab->addressText()->text().endsWith(QStringLiteral("192.0.2.9:9000")));
    // The host was not asked to restart anything.
    QVERIFY(m_channel->callsTo(k.startMethod).isEmpty());
    QVERIFY(m_channel->callsTo(k.stopMethod).isEmpty());
    SettingsStore::instance().setFilePath(m_settings->path());
}

void TestShareServerTabs::tabShowsItsStateAndOwnTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("running");
    QTest::newRow("dlna running") << "dlna" << true;
    QTest::newRow("dlna stopped") << "dlna" << false;
    QTest::newRow("webdav running") << "webdav" << true;
    QTest::newRow("webdav stopped") << "webdav" << false;
}

// The status line carries the state's icon, and the settings dialog explains the name for this
// server, not with the HTTP tab's words.
void TestShareServerTabs::tabShowsItsStateAndOwnTexts()
{
    QFETCH(QString, kind);
    QFETCH(bool, running);
    const ShareServerKind &k = kindNamed(kind);
    m_channel->setReply(k.statusMethod, Script::value(status(running, folder("Downloads"), "192.0.2.9")));
    std::unique_ptr<ShareServerPage> tab(kind == QLatin1String("dlna") ? static_cast<ShareServerPage *>(new DlnaServerPage(m_window.get()))
                                                                  : new WebdavServerPage(m_window.get()));
    tab->resize(m_window->size());
    tab->show();
    if (running)
        QTRY_VERIFY_WITH_TIMEOUT(tab->isRunning(), 10000);
    else
        QTest::qWait(100);
    auto *icon = tab->findChild<QLabel *>(QStringLiteral("statusIcon"));
    QVERIFY(icon);
    QVERIFY(icon->isVisibleTo(tab.get()));
    const QImage image = icon->pixmap().toImage();
    QColor ink;
    for (int y = 0; y < image.height() && !ink.isValid(); ++y)
        for (int x = 0; x < image.width() && !ink.isValid(); ++x)
            if (image.pixelColor(x, y).alpha() == 255)
                ink = image.pixelColor(x, y);
    QCOMPARE(ink.rgb(), (running ? KitStyle::success(tab->palette()) : KitStyle::muted(tab->palette())).rgb());
    // The warning says what this server lets the network do: DLNA serves the files read-only.
    auto *warning = tab->findChild<QLabel *>(QStringLiteral("warningText"));
    QVERIFY(warning);
    QCOMPARE(warning->text(), kind == QLatin1String("dlna")
                                  ? QStringLiteral("Anyone on your local network can view and play the files of the shared folder "
                                                   "while the server runs; nobody can change or delete them through it. Only "
                                                   "start it on networks you trust.")
                                  : QStringLiteral("Anyone on your local network can read, change and delete the files of the "
                                                   "shared folder while the server runs. Only start it on networks you trust."));

    tab->_showAdvancedSettings();
    HttpSettingsDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<HttpSettingsDialog *>()) != nullptr, 10000);
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(!texts.contains(trKey(QStringLiteral("riroda_server.common.service_name_helper"))));
    QVERIFY(texts.contains(trKey(k.key("service_name_helper"))));
    dialog->done(QDialog::Rejected);
}

void TestShareServerTabs::folderChoiceIsShared()
{
    const QString other = folder(QStringLiteral("Other"));
    SharedFoldersCard::setFolderChooser([other](QWidget *) -> QCoro::Task<QString> { co_return other; });
    RirodaServerPage page(m_window.get());
    page.resize(m_window->size());
    page.show();
    page.showTab(1);
    auto *dlna = qobject_cast<DlnaServerPage *>(page.currentTab());
    QVERIFY(dlna);
    await(dlna->foldersCard()->_addFolder());
    const QList<QAbstractButton *> entries = dlna->foldersCard()->entries()->buttons();
    QAbstractButton *entry = nullptr;
    for (QAbstractButton *b : entries) {
        if (b->property("folder").toString() == other)
            entry = b;
    }
    QVERIFY(entry);
    entry->click();
    QCOMPARE(dlna->folders().selected(), other);
    page.showTab(0);
    auto *http = qobject_cast<HttpServerPage *>(page.currentTab());
    QVERIFY(http);
    QCOMPARE(http->folders().selected(), other);
}

void TestShareServerTabs::againstStandInHost()
{
    QTemporaryDir data;
    StandInHost::Options options;
    options.dataDir = data.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    ProxyService proxy(&channel);
    const QString shared = folder(QStringLiteral("Shared"));

    for (const ShareServerKind *k : {&ShareServerKind::dlna(), &ShareServerKind::webdav()}) {
        // The real servers, on ports free now.
        const QString port = QString::number(fakes::freeLoopbackPort());
        AppSetting::setUserStringConfig(k->portKey, port);
        ShareServerController controller(*k, &proxy);
        controller._loadAdvancedSettings();
        await(controller._reloadStatus(shared));
        QVERIFY(!controller.isRunning());
        QCOMPARE(await(controller.startOrStop(shared)), std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(controller.isRunning(), 10000);
        const QVariantMap reply = await(proxy.getShareServerStatus(k->statusMethod));
        const QString expected = reply.value(QStringLiteral("shareHost")).toString() + QLatin1Char(':') + port;
        QCOMPARE(controller.address(), k->addressWithScheme ? QStringLiteral("http://") + expected : expected);
        QCOMPARE(controller.sharedPathShown(), QDir::cleanPath(shared));
        QCOMPARE(await(controller.startOrStop(shared)), std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isRunning(), 10000);
    }
}

// The DLNA server's process is killed while its tab is open: within a few seconds the tab
// shows the stopped state, without being left and entered again.
void TestShareServerTabs::openTabShowsKilledServerStopped()
{
    QTemporaryDir data;
    StandInHost::Options options;
    options.dataDir = data.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    ProxyService proxy(&channel);
    ShareServerPage::setProxyForTests(&proxy);
    const ShareServerKind &k = ShareServerKind::dlna();
    AppSetting::setUserStringConfig(k.portKey, QString::number(fakes::freeLoopbackPort()));

    auto *tab = new DlnaServerPage(m_window.get());
    tab->resize(m_window->size());
    tab->show();
    QTRY_VERIFY_WITH_TIMEOUT(tab->controller()->hasStatus(), 10000);
    QVERIFY(!tab->isRunning());
    tab->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(tab->isRunning(), 20000);
    auto *runningBox = tab->findChild<QWidget *>(QStringLiteral("runningBox"));
    QVERIFY(runningBox && runningBox->isVisibleTo(tab));
    const qint64 pid = host.dlnaProcessId();
    QVERIFY(pid > 0);

    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!tab->isRunning(), 10000);
    QVERIFY(!runningBox->isVisibleTo(tab));
    QCOMPARE(tab->startStopButton()->text(), trKey(QStringLiteral("riroda_server.common.start_server")));
    // It says that the server stopped by itself, and what ended it.
    auto *problem = tab->findChild<QLabel *>(QStringLiteral("serverProblem"));
    QVERIFY(problem && problem->isVisibleTo(tab));
    QCOMPARE(tab->controller()->problemCode(), QStringLiteral("ended_by_itself"));
    QCOMPARE(problem->text(), trKey(QStringLiteral("riroda_server.problem.ended_by_itself"),
                                    {{QStringLiteral("detail"), tab->controller()->problemDetail()}}));
    QVERIFY2(problem->text().contains(QLatin1String("signal 9")), qPrintable(problem->text()));
    // Started again, it says nothing of the old end.
    tab->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(tab->isRunning(), 20000);
    QVERIFY(!problem->isVisibleTo(tab));
    QVERIFY(tab->controller()->problemCode().isEmpty());
    tab->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->isRunning(), 20000);
    delete tab;
    ShareServerPage::setProxyForTests(m_proxy.get());
}

// Without its sandbox a server does not start: the tab says why, and nothing runs.
void TestShareServerTabs::tabShowsWhyTheServerCannotStart()
{
    QTemporaryDir data;
    StandInHost::Options options;
    options.dataDir = data.path();
    options.sandboxProgram = QStringLiteral("quillon-no-such-bwrap");
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    ProxyService proxy(&channel);
    ShareServerPage::setProxyForTests(&proxy);
    const QString port = QString::number(fakes::freeLoopbackPort());
    AppSetting::setUserStringConfig(ShareServerKind::webdav().portKey, port);

    auto *tab = new WebdavServerPage(m_window.get());
    tab->resize(m_window->size());
    tab->show();
    QTRY_VERIFY_WITH_TIMEOUT(tab->controller()->hasStatus(), 10000);
    auto *problem = tab->findChild<QLabel *>(QStringLiteral("serverProblem"));
    QVERIFY(problem && !problem->isVisibleTo(tab));
    QSignalSpy failed(tab->controller(), &ShareServerController::failed);
    tab->startStopButton()->click();
    QTRY_COMPARE(failed.size(), 1);
    QTRY_VERIFY(problem->isVisibleTo(tab));
    QVERIFY(!tab->isRunning());
    QCOMPARE(problem->text(), trKey(QStringLiteral("riroda_server.problem.sandbox_missing"),
                                    {{QStringLiteral("detail"), QStringLiteral("quillon-no-such-bwrap")}}));
    QCOMPARE(host.webdavProcessId(), qint64(0));
    QVERIFY(ShareServerProcess::portIsFree(quint16(port.toUInt())));
    delete tab;
    ShareServerPage::setProxyForTests(m_proxy.get());
}

QTEST_MAIN(TestShareServerTabs)
#include "tst_share_server_tabs.moc"
