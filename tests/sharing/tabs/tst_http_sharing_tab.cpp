// The sharing page's folder list and its HTTP tab: the window-free rules, and the tab
// driving the real LAN web file server on loopback.

#include "core/appearance/translation_controller.h"
#include "core/platform/app_notices.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/raw_http_client.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "sharing/lanserver/web_server_manager.h"
#include "sharing/tabs/http_server_logic.h"
#include "sharing/tabs/http_server_page.h"
#include "sharing/tabs/http_settings_dialog.h"
#include "sharing/tabs/riroda_server_page.h"
#include "sharing/tabs/shared_folders.h"
#include "sharing/tabs/shared_folders_card.h"
#include "widgets/drop_down.h"
#include "widgets/qr_code_view.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QCoro/QCoroSignal>

#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using namespace quillon;
using namespace quillon::testing;

// Lets a waiting chooser answer when the test says so.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

namespace {

QCoro::Task<> startOnLoopback(WebServerService &service)
{
    service.setBindAddress(QHostAddress::LocalHost);
    co_await service.start();
}

// Fresh settings and texts, a window, a Downloads folder (or none), the server on loopback.
struct TabFixture {
    ScopedSettings settings;
    QTemporaryDir dir;
    std::unique_ptr<TranslationController> translations;
    std::unique_ptr<QWidget> window;
    QString downloads;

    explicit TabFixture(bool withDownloads = true)
    {
        ServiceLocator::clear();
        translations = std::make_unique<TranslationController>();
        translations->initTranslations();
        translations->changeLocale(QStringLiteral("en_US"));
        ServiceLocator::put(translations.get());
        WebServerManager::instance().resetForTests();
        downloads = withDownloads ? dir.filePath(QStringLiteral("Downloads")) : QString();
        if (withDownloads)
            QDir().mkpath(downloads);
        SharedFolders::setDownloadsSource([path = downloads] { return path; });
        HttpServerPage::setStarter(&startOnLoopback);
        HttpServerPage::setAddressSource([] { return QList<QHostAddress>{}; });
        window = std::make_unique<QWidget>();
        window->resize(1100, 800);
        window->show();
    }

    ~TabFixture()
    {
        window.reset();
        WebServerManager::instance().resetForTests();
        SharedFolders::setDownloadsSource({});
        SharedFoldersCard::setFolderChooser({});
        HttpServerPage::setStarter({});
        HttpServerPage::setAddressSource({});
        ServiceLocator::clear();
    }

    QString folder(const QString &name) const
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    HttpServerPage *openTab()
    {
        auto *tab = new HttpServerPage(window.get());
        tab->resize(window->size());
        tab->show();
        return tab;
    }
};

QString snackbarText(QWidget *window)
{
    Snackbar *bar = Snackbar::current(window);
    return bar ? bar->text() : QString();
}

void clickStartStop(HttpServerPage *tab, bool expectRunning)
{
    QVERIFY(tab->startStopButton()->isEnabled());
    tab->startStopButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(tab->isRunning(), expectRunning, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->startStopButton()->isEnabled() || !tab->folders().hasSelection(), 10000);
}

} // namespace

class TestHttpSharingTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shared folder list.
    void firstStartTakesDownloads();
    void firstStartWithoutDownloads();
    void addRemoveSelect();
    void storedSelectionWinsAtNextOpening();
    void listOfAnotherKindReadsEmpty();
    void chooserResultIgnoredAfterTabClosed();

    // The window-free rules.
    void addresses_data();
    void addresses();
    void urlAndPort_data();
    void urlAndPort();
    void fieldValidation_data();
    void fieldValidation();
    void startFailureNotices();

    // The tab on the real server.
    void startServeStopAndReopen();
    void sameSettingsReuseTheServer();
    void savingWhileRunningKeepsThePort();
    void removingTheFolderWhileRunning();
    void stopWithAHeldClientEndsAndStartWorks();
    void addressChoiceWhileRunning();
    void portInUse();
    void privilegedPort();
    void settingsDialog();
    void pageShowsTabsAfresh();
    void waitingTextFollowsTheLanguage();
};

void TestHttpSharingTab::stopWithAHeldClientEndsAndStartWorks()
{
    TabFixture fx;
    HttpServerPage::setStarter([](WebServerService &service) -> QCoro::Task<> {
        service.setBindAddress(QHostAddress::LocalHost);
        service.setStopGrace(std::chrono::milliseconds(300));
        co_await service.start();
    });
    HttpServerPage *tab = fx.openTab();
    QTRY_VERIFY(tab->folders().hasSelection());
    clickStartStop(tab, true);
    const quint16 port = WebServerManager::instance().current()->boundPort();

    // A client that sent half a request and waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    const QByteArray half("GET /files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    ::send(fd, half.constData(), size_t(half.size()), MSG_NOSIGNAL);
    QTest::qWait(100);

    tab->startStopButton()->click();
    // Stopped after the grace, while the client still holds its half request open.
    QTRY_COMPARE_WITH_TIMEOUT(tab->isRunning(), false, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->startStopButton()->isEnabled(), 20000);
    ::close(fd);
    clickStartStop(tab, true);
    RawHttpClient client(WebServerManager::instance().current()->boundPort());
    QCOMPARE(client.request("GET", "/files").status, 200);
}

void TestHttpSharingTab::firstStartTakesDownloads()
{
    TabFixture f;
    SharedFolders folders;
    folders._initFolders();
    QCOMPARE(folders.folders(), QStringList{f.downloads});
    QCOMPARE(folders.selected(), f.downloads);
    QCOMPARE(AppSetting::getUserStringListConfig(SharedFolders::kListKey, {}), QStringList{f.downloads});
    QCOMPARE(AppSetting::getUserStringConfig(SharedFolders::kSelectedKey, {}), f.downloads);
}

void TestHttpSharingTab::firstStartWithoutDownloads()
{
    TabFixture f(false);
    HttpServerPage *tab = f.openTab();
    QVERIFY(tab->folders().folders().isEmpty());
    QVERIFY(!tab->folders().hasSelection());
    QVERIFY(!tab->startStopButton()->isEnabled());
    QVERIFY(!tab->foldersCard()->removeButton()->isEnabled());
    QVERIFY(!AppSetting::isConfigExist(SharedFolders::kListKey));
}

void TestHttpSharingTab::addRemoveSelect()
{
    TabFixture f;
    const QString music = f.folder(QStringLiteral("Music"));
    SharedFolders folders;
    folders._initFolders();

    // A listed folder changes nothing, not even the selection.
    folders.selectFolder(f.downloads);
    QVERIFY(folders.addFolder(music));
    QCOMPARE(folders.selected(), music);
    folders.selectFolder(f.downloads);
    QVERIFY(!folders.addFolder(music));
    QCOMPARE(folders.folders(), (QStringList{f.downloads, music}));
    QCOMPARE(folders.selected(), f.downloads);
    QCOMPARE(AppSetting::getUserStringListConfig(SharedFolders::kListKey, {}), (QStringList{f.downloads, music}));

    // Removing: the first remaining becomes selected; the stored selection stays.
    folders.removeSelectedFolder();
    QCOMPARE(folders.folders(), QStringList{music});
    QCOMPARE(folders.selected(), music);
    QCOMPARE(AppSetting::getUserStringConfig(SharedFolders::kSelectedKey, {}), f.downloads);
    folders.removeSelectedFolder();
    QVERIFY(folders.folders().isEmpty());
    QVERIFY(!folders.hasSelection());
    QCOMPARE(AppSetting::getUserStringListConfig(SharedFolders::kListKey, {QStringLiteral("x")}), QStringList{});

    // Choosing an entry of the card stores it.
    QVERIFY(folders.addFolder(music));
    QVERIFY(folders.addFolder(f.downloads));
    SharedFoldersCard card(&folders);
    QCOMPARE(card.entries()->buttons().size(), 2);
    QAbstractButton *first = card.entries()->buttons().first();
    QCOMPARE(first->text(), music);
    first->click();
    QCOMPARE(folders.selected(), music);
    QCOMPARE(AppSetting::getUserStringConfig(SharedFolders::kSelectedKey, {}), music);
}

void TestHttpSharingTab::storedSelectionWinsAtNextOpening()
{
    TabFixture f;
    const QString music = f.folder(QStringLiteral("Music"));
    SharedFoldersCard::setFolderChooser([music](QWidget *) -> QCoro::Task<QString> { co_return music; });
    {
        HttpServerPage *tab = f.openTab();
        await(tab->foldersCard()->_addFolder());
        QCOMPARE(tab->folders().selected(), music);
        delete tab;
    }
    HttpServerPage *again = f.openTab();
    QCOMPARE(again->folders().folders(), (QStringList{f.downloads, music}));
    QCOMPARE(again->folders().selected(), f.downloads);

    // A stored selection no longer listed shows the first entry and stays stored.
    AppSetting::setUserStringConfig(SharedFolders::kSelectedKey, QStringLiteral("/gone"));
    SharedFolders folders;
    folders._initFolders();
    QCOMPARE(folders.selected(), f.downloads);
    QCOMPARE(AppSetting::getUserStringConfig(SharedFolders::kSelectedKey, {}), QStringLiteral("/gone"));
}

// A value of another kind (an earlier version's remote configuration wrote texts under any
// key) reads as no list, and is kept aside before a list replaces it; the user is told once.
void TestHttpSharingTab::listOfAnotherKindReadsEmpty()
{
    TabFixture f(false);
    AppSetting::setUserStringConfig(SharedFolders::kListKey, QStringLiteral("/srv/share"));
    AppNotices::instance().resetForTesting();
    LogCapture log;
    SharedFolders folders;
    folders._initFolders();
    QVERIFY(folders.folders().isEmpty());
    QVERIFY(!log.firstLineContainingAny({QStringLiteral("Setting server_share_folders cannot be read")}).isEmpty());
    const QDir settings(QFileInfo(SettingsStore::instance().filePath()).absolutePath());
    const QStringList kept = settings.entryList({SharedFolders::kListKey + QStringLiteral(".unreadable-*")});
    QCOMPARE(kept.size(), 1);
    QFile copy(settings.filePath(kept.first()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("/srv/share"));
    QVERIFY(folders.addFolder(QStringLiteral("/srv/other")));
    SharedFolders again;
    again._initFolders();
    QCOMPARE(again.folders(), QStringList{QStringLiteral("/srv/other")});
    QCOMPARE(AppNotices::instance().takePending(), QStringList{SharedFolders::kUnreadableNotice});
}

void TestHttpSharingTab::chooserResultIgnoredAfterTabClosed()
{
    TabFixture f;
    const QString chosen = f.folder(QStringLiteral("Late"));
    auto answer = std::make_shared<Gate>();
    SharedFoldersCard::setFolderChooser([chosen, answer](QWidget *) -> QCoro::Task<QString> {
        co_await qCoro(answer.get(), &Gate::opened);
        co_return chosen;
    });
    HttpServerPage *tab = f.openTab();
    QCoro::Task<> pending = tab->foldersCard()->_addFolder();
    delete tab;
    QTimer::singleShot(0, answer.get(), &Gate::opened);
    await(std::move(pending));
    QCOMPARE(AppSetting::getUserStringListConfig(SharedFolders::kListKey, {}), QStringList{f.downloads});
}

void TestHttpSharingTab::addresses_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("loopback and link-local out")
        << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("169.254.10.2"), QStringLiteral("192.0.2.7")}
        << QStringList{QStringLiteral("192.0.2.7")};
    QTest::newRow("text order, not numbers")
        << QStringList{QStringLiteral("192.0.20.1"), QStringLiteral("192.0.3.1"), QStringLiteral("198.51.100.9")}
        << QStringList{QStringLiteral("198.51.100.9"), QStringLiteral("192.0.3.1"), QStringLiteral("192.0.20.1")};
    QTest::newRow("IPv6 out, duplicates once")
        << QStringList{QStringLiteral("::1"), QStringLiteral("fe80::1"), QStringLiteral("2001:db8::5"),
                       QStringLiteral("203.0.113.4"), QStringLiteral("203.0.113.4")}
        << QStringList{QStringLiteral("203.0.113.4")};
    QTest::newRow("none") << QStringList{QStringLiteral("127.0.0.1")} << QStringList{};
}

void TestHttpSharingTab::addresses()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, expected);
    QList<QHostAddress> addresses;
    for (const QString &text : input)
        addresses.append(QHostAddress(text));
    QCOMPARE(HttpServerLogic::localIpv4Texts(addresses), expected);

    // The tab selects the first, or loopback when there is none.
    TabFixture f;
    HttpServerPage::setAddressSource([addresses] { return addresses; });
    HttpServerPage *tab = f.openTab();
    QCOMPARE(tab->addresses(), expected);
    QCOMPARE(tab->selectedAddress(), expected.isEmpty() ? QStringLiteral("127.0.0.1") : expected.first());
}

void TestHttpSharingTab::urlAndPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("started");
    QTest::newRow("80 leaves the port out") << QStringLiteral("80") << QStringLiteral("http://192.0.2.3") << 80;
    QTest::newRow("8080") << QStringLiteral("8080") << QStringLiteral("http://192.0.2.3:8080") << 8080;
    QTest::newRow("080 is not 80") << QStringLiteral("080") << QStringLiteral("http://192.0.2.3:080") << 80;
    QTest::newRow("not a number starts 80") << QStringLiteral("8o") << QStringLiteral("http://192.0.2.3:8o") << 80;
    QTest::newRow("too large starts 80") << QStringLiteral("70000") << QStringLiteral("http://192.0.2.3:70000") << 80;
}

void TestHttpSharingTab::urlAndPort()
{
    QFETCH(QString, port);
    QFETCH(QString, url);
    QFETCH(int, started);
    QCOMPARE(HttpServerLogic::serverUrl(QStringLiteral("192.0.2.3"), port), url);
    QCOMPARE(HttpServerLogic::portToStart(port), started);
}

void TestHttpSharingTab::fieldValidation_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("portError");
    const QString invalid = QStringLiteral("riroda_server.common.server_port_invalid");
    QTest::newRow("79 accepted") << QStringLiteral("79") << QString();
    QTest::newRow("65535 accepted") << QStringLiteral("65535") << QString();
    QTest::newRow("78") << QStringLiteral("78") << invalid;
    QTest::newRow("65536") << QStringLiteral("65536") << invalid;
    QTest::newRow("8o") << QStringLiteral("8o") << invalid;
    QTest::newRow("-80") << QStringLiteral("-80") << invalid;
    QTest::newRow(" 8080") << QStringLiteral(" 8080") << invalid;
    QTest::newRow("blank") << QString() << QStringLiteral("riroda_server.common.server_port_required");
}

void TestHttpSharingTab::fieldValidation()
{
    QFETCH(QString, port);
    QFETCH(QString, portError);
    QCOMPARE(HttpServerLogic::validatePort(port), portError);
    QCOMPARE(HttpServerLogic::validateServiceName(QStringLiteral("   ")), QString());
    QCOMPARE(HttpServerLogic::validateServiceName(QString()), QStringLiteral("riroda_server.common.service_name_required"));
}

void TestHttpSharingTab::startFailureNotices()
{
    TabFixture f;
    const QString privileged = HttpServerLogic::startFailureNotice(80, WebServerError("Permission denied", EACCES));
    QVERIFY2(privileged.contains(QLatin1String("port 80")) && privileged.contains(QLatin1String("1024")), qPrintable(privileged));
    QVERIFY(privileged.contains(QLatin1String("Permission denied")));
    const QString inUse = HttpServerLogic::startFailureNotice(8080, WebServerError("Address already in use", EADDRINUSE));
    QVERIFY2(inUse.contains(QLatin1String("8080")) && inUse.contains(QLatin1String("in use")), qPrintable(inUse));
    const QString other = HttpServerLogic::startFailureNotice(8080, WebServerError("Unable to start the HTTP server"));
    QVERIFY2(other.contains(QLatin1String("Unable to start the HTTP server")), qPrintable(other));
}

void TestHttpSharingTab::startServeStopAndReopen()
{
    TabFixture f;
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, QStringLiteral("0"));
    AppSetting::setUserStringConfig(HttpServerLogic::kNameKey, QStringLiteral("Ada's Share"));
    HttpServerPage *tab = f.openTab();
    QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Start server"));
    QCOMPARE(tab->qrCode()->text(), QString());
    clickStartStop(tab, true);

    WebServerService *service = WebServerManager::instance().current();
    QVERIFY(service);
    QCOMPARE(service->rootDir(), f.downloads);
    QCOMPARE(service->title(), QStringLiteral("Ada's Share"));
    const quint16 port = service->boundPort();
    QVERIFY(port != 0);
    QCOMPARE(tab->url(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCOMPARE(tab->addressText()->text(), tab->url());
    QVERIFY(tab->addressText()->isVisible());
    QCOMPARE(tab->qrCode()->text(), tab->url());
    QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Stop server"));

    RawHttpClient client(port);
    const RawHttpResponse page = client.request("GET", "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("Ada&#39;s Share") || page.body.contains("Ada's Share"));

    // The server outlives the tab; a new tab shows it running.
    delete tab;
    QVERIFY(WebServerManager::instance().isRunning());
    tab = f.openTab();
    QVERIFY(tab->isRunning());
    QCOMPARE(tab->url(), QStringLiteral("http://127.0.0.1:%1").arg(port));

    // Copying puts the URL on the clipboard.
    tab->copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), tab->url());
    QCOMPARE(snackbarText(f.window.get()), QStringLiteral("Copied"));

    clickStartStop(tab, false);
    QVERIFY(!WebServerManager::instance().isRunning());
    QCOMPARE(tab->qrCode()->text(), QString());
}

void TestHttpSharingTab::sameSettingsReuseTheServer()
{
    TabFixture f;
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, QStringLiteral("0"));
    HttpServerPage *tab = f.openTab();
    clickStartStop(tab, true);
    QPointer<WebServerService> first = WebServerManager::instance().current();
    clickStartStop(tab, false);
    clickStartStop(tab, true);
    QCOMPARE(WebServerManager::instance().current(), first.data());
    clickStartStop(tab, false);

    // A new port makes a new server.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString freePort = QString::number(probe.serverPort());
    probe.close();
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, freePort);
    delete tab;
    tab = f.openTab();
    clickStartStop(tab, true);
    QVERIFY(WebServerManager::instance().current() != first.data());
    QCOMPARE(QString::number(WebServerManager::instance().current()->port()), freePort);
    QCOMPARE(tab->url(), QStringLiteral("http://127.0.0.1:") + freePort);
}

void TestHttpSharingTab::savingWhileRunningKeepsThePort()
{
    TabFixture f;
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, QStringLiteral("0"));
    HttpServerPage *tab = f.openTab();
    clickStartStop(tab, true);
    WebServerService *service = WebServerManager::instance().current();
    const quint16 port = service->boundPort();

    QCoro::Task<> saving = tab->_showAdvancedSettings();
    auto *dialog = qobject_cast<HttpSettingsDialog *>(OverlayDialog::topDialog(f.window.get()));
    QVERIFY(dialog);
    QCOMPARE(dialog->portField()->text(), QStringLiteral("0"));
    dialog->portField()->setText(QStringLiteral("8181"));
    dialog->nameField()->setText(QStringLiteral("Renamed"));
    dialog->saveButton()->click();
    await(std::move(saving));

    QCOMPARE(AppSetting::getUserStringConfig(HttpServerLogic::kPortKey, {}), QStringLiteral("8181"));
    QCOMPARE(AppSetting::getUserStringConfig(HttpServerLogic::kNameKey, {}), QStringLiteral("Renamed"));
    QCOMPARE(snackbarText(f.window.get()), QStringLiteral("The new settings take effect after the server is restarted."));
    QCOMPARE(WebServerManager::instance().current(), service);
    QCOMPARE(service->boundPort(), port);
    QVERIFY(tab->isRunning());
    // The address shown is still the one that answers.
    QCOMPARE(tab->url(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCOMPARE(tab->portText(), QStringLiteral("8181"));
}

void TestHttpSharingTab::removingTheFolderWhileRunning()
{
    TabFixture f;
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, QStringLiteral("0"));
    HttpServerPage *tab = f.openTab();
    clickStartStop(tab, true);
    tab->foldersCard()->removeButton()->click();
    QVERIFY(!tab->folders().hasSelection());
    QVERIFY(!tab->startStopButton()->isEnabled());
    QVERIFY(WebServerManager::instance().isRunning());
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("sharedFolderText"))->text(), QStringLiteral("-"));

    // A long folder shows in two lines at most, cut with an ellipsis.
    const QString deep = f.folder(QString(120, QLatin1Char('a')) + QLatin1Char('/') + QString(120, QLatin1Char('b')));
    SharedFoldersCard::setFolderChooser([deep](QWidget *) -> QCoro::Task<QString> { co_return deep; });
    await(tab->foldersCard()->_addFolder());
    QCOMPARE(tab->folders().selected(), deep);
    auto *label = tab->findChild<QLabel *>(QStringLiteral("sharedFolderText"));
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    QCOMPARE(label->text().count(QChar(QChar::LineSeparator)), 1);
    QCOMPARE(label->toolTip(), deep);
}

void TestHttpSharingTab::addressChoiceWhileRunning()
{
    TabFixture f;
    // Texts only: nothing connects to these documentation addresses.
    HttpServerPage::setAddressSource([] {
        return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.20")), QHostAddress(QStringLiteral("192.0.2.3"))};
    });
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, QStringLiteral("0"));
    HttpServerPage *tab = f.openTab();
    clickStartStop(tab, true);
    const QString port = QString::number(WebServerManager::instance().current()->boundPort());
    DropDown *choice = tab->addressChoice();
    QVERIFY(choice->isVisible());
    QVERIFY(!tab->addressText()->isVisible());
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->itemText(0), QStringLiteral("http://192.0.2.3:") + port);
    QCOMPARE(choice->itemText(1), QStringLiteral("http://192.0.2.20:") + port);
    QCOMPARE(choice->currentIndex(), 0);
    choice->activated(1);
    QCOMPARE(tab->selectedAddress(), QStringLiteral("192.0.2.20"));
    QCOMPARE(tab->qrCode()->text(), QStringLiteral("http://192.0.2.20:") + port);
    QCOMPARE(choice->currentIndex(), 1);
}

void TestHttpSharingTab::portInUse()
{
    TabFixture f;
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, port);
    HttpServerPage *tab = f.openTab();
    tab->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->failureNotice().isEmpty(), 10000);
    QTest::qWait(100); // the status re-read after the attempt
    QVERIFY(!tab->isRunning());
    QVERIFY2(tab->failureNotice().contains(QLatin1String("port ") + port), qPrintable(tab->failureNotice()));
    QVERIFY2(tab->failureNotice().contains(QLatin1String("in use")), qPrintable(tab->failureNotice()));
    QCOMPARE(snackbarText(f.window.get()), tab->failureNotice());
    QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Start server"));
    QVERIFY(tab->startStopButton()->isEnabled());
    QVERIFY(!WebServerManager::instance().isRunning());

    // Freed, the same server starts and the notice goes.
    holder.close();
    clickStartStop(tab, true);
    QVERIFY(tab->failureNotice().isEmpty());
}

void TestHttpSharingTab::privilegedPort()
{
    TabFixture f;
    // A refused bind as an unprivileged process sees it on port 80.
    HttpServerPage::setStarter([](WebServerService &) -> QCoro::Task<> {
        throw WebServerError("Permission denied", EACCES);
        co_return;
    });
    HttpServerPage *tab = f.openTab();
    QCOMPARE(tab->portText(), QStringLiteral("80"));
    tab->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->failureNotice().isEmpty(), 10000);
    QVERIFY(!tab->isRunning());
    QVERIFY2(tab->failureNotice().contains(QLatin1String("port 80")) && tab->failureNotice().contains(QLatin1String("1024")),
             qPrintable(tab->failureNotice()));
    QCOMPARE(WebServerManager::instance().current()->port(), 80);

    // Port 80 itself, when this process may not bind it (as root the test never binds it).
    if (::geteuid() != 0) {
        HttpServerPage::setStarter(&startOnLoopback);
        delete tab;
        tab = f.openTab();
        tab->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tab->failureNotice().isEmpty() || tab->isRunning(), 10000);
        if (tab->isRunning())
            QSKIP("port 80 may be bound here (net.ipv4.ip_unprivileged_port_start)");
        QVERIFY2(tab->failureNotice().contains(QLatin1String("1024")), qPrintable(tab->failureNotice()));
    }
}

void TestHttpSharingTab::settingsDialog()
{
    TabFixture f;
    HttpServerPage *tab = f.openTab();
    QCOMPARE(tab->serviceName(), HttpServerLogic::defaultServiceName());

    // Invalid fields keep it open with their messages; spaces are a name.
    QCoro::Task<> editing = tab->_showAdvancedSettings();
    auto *dialog = qobject_cast<HttpSettingsDialog *>(OverlayDialog::topDialog(f.window.get()));
    QVERIFY(dialog);
    QPointer<HttpSettingsDialog> guard(dialog);
    dialog->nameField()->setText(QString());
    dialog->portField()->setText(QStringLiteral("78"));
    dialog->saveButton()->click();
    QVERIFY(guard);
    QCOMPARE(dialog->nameField()->errorKey(), QStringLiteral("riroda_server.common.service_name_required"));
    QCOMPARE(dialog->portField()->errorKey(), QStringLiteral("riroda_server.common.server_port_invalid"));
    dialog->nameField()->setText(QStringLiteral("  "));
    dialog->portField()->setText(QStringLiteral("79"));
    dialog->saveButton()->click();
    await(std::move(editing));
    QCOMPARE(tab->serviceName(), QStringLiteral("  "));
    QCOMPARE(tab->portText(), QStringLiteral("79"));
    QCOMPARE(AppSetting::getUserStringConfig(HttpServerLogic::kNameKey, {}), QStringLiteral("  "));
    QCOMPARE(snackbarText(f.window.get()), QString()); // not running: no restart notice

    // Cancel changes nothing.
    editing = tab->_showAdvancedSettings();
    dialog = qobject_cast<HttpSettingsDialog *>(OverlayDialog::topDialog(f.window.get()));
    QVERIFY(dialog);
    dialog->portField()->setText(QStringLiteral("9090"));
    dialog->cancelButton()->click();
    await(std::move(editing));
    QCOMPARE(tab->portText(), QStringLiteral("79"));
    QCOMPARE(AppSetting::getUserStringConfig(HttpServerLogic::kPortKey, {}), QStringLiteral("79"));
}

void TestHttpSharingTab::pageShowsTabsAfresh()
{
    TabFixture f;
    RirodaServerPage page(f.window.get());
    page.show();
    QCOMPARE(page.tabBar()->count(), 3);
    QCOMPARE(page.tabBar()->tabText(0), QStringLiteral("HTTP"));
    QPointer<QWidget> http = page.currentTab();
    QVERIFY(qobject_cast<HttpServerPage *>(http.data()));
    page.tabBar()->setCurrentIndex(1);
    QTRY_VERIFY(http.isNull());
    QCOMPARE(page.currentTab()->objectName(), QStringLiteral("DlnaServerPage"));
    page.tabBar()->setCurrentIndex(0);
    QVERIFY(qobject_cast<HttpServerPage *>(page.currentTab()));
}

// The QR box's text while the server is stopped is in the interface language, and follows a
// switch of it.
void TestHttpSharingTab::waitingTextFollowsTheLanguage()
{
    TabFixture f;
    HttpServerPage *tab = f.openTab();
    auto *waiting = tab->findChild<QLabel *>(QStringLiteral("qrWaiting"));
    QVERIFY(waiting);
    QCOMPARE(waiting->text(), QStringLiteral("Wait for start"));
    for (const char *code : {"de_DE", "ja_JP"}) {
        f.translations->changeLocale(QString::fromLatin1(code));
        QTRY_COMPARE(waiting->text(), trKey(QStringLiteral("riroda_server.http.wait_for_start")));
        QVERIFY2(waiting->text() != QLatin1String("Wait for start"), code);
    }
}

QTEST_MAIN(TestHttpSharingTab)
#include "tst_http_sharing_tab.moc"
