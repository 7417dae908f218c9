#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/loopback_tls.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

// Answers every dialog as told and records what it was shown.
class FakeUi : public UpdateUi {
public:
    struct Offer {
        QString title;
        QString version;
        QString description;
        bool forced = false;
        UpdateUi::Offer button = UpdateUi::Offer::Install;
    };
    QList<Offer> offers;
    Choice answer = Choice::Later;
    QList<QPair<QString, QString>> errors;
    QList<bool> installReady;
    QList<QPair<int, QString>> alerts;
    bool progressOpen = false;
    int progressOpened = 0;

    QCoro::Task<Choice> showUpdateDialog(QString title, QString version, QString description, bool forced,
                                         UpdateUi::Offer button) override
    {
        offers.append({title, version, description, forced, button});
        co_return answer;
    }
    void openProgressDialog() override
    {
        progressOpen = true;
        ++progressOpened;
    }
    bool isProgressDialogOpen() const override { return progressOpen; }
    void closeProgressDialog() override { progressOpen = false; }
    QCoro::Task<void> showErrorDialog(QString title, QString text) override
    {
        errors.append({title, text});
        co_return;
    }
    QCoro::Task<void> showInstallReadyDialog(bool forced) override
    {
        installReady.append(forced);
        co_return;
    }
    void showAlertMessage(int alertId, QString url) override { alerts.append({alertId, url}); }
};

// An installer platform that records the commands; it trusts installers only when told to,
// else it answers as this system does.
class RecordingPlatform : public InstallerPlatform {
public:
    explicit RecordingPlatform(bool trusts) : m_trusts(trusts) {}
    QList<QStringList> *runs = nullptr;
    QStringList *verified = nullptr;

    QCoro::Task<InstallerVerdict> verify(QString path) override
    {
        if (verified) {
            verified->append(path);
        }
        if (m_trusts) {
            co_return InstallerVerdict{true, {}};
        }
        co_return co_await UnverifiableInstallerPlatform().verify(path);
    }
    QCoro::Task<int> run(QString program, QStringList arguments) override
    {
        if (runs) {
            runs->append(QStringList(program) + arguments);
        }
        co_return 0;
    }

private:
    bool m_trusts;
};

// A listener that speaks TLS, or plain TCP when told.
class PlainOrTlsServer : public QSslServer {
public:
    bool plain = false;

protected:
    void incomingConnection(qintptr handle) override
    {
        if (!plain) {
            QSslServer::incomingConnection(handle);
            return;
        }
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        addPendingConnection(socket);
    }
};

// An HTTPS server on 127.0.0.1 (plain HTTP when asked) that announces `body` in full
// (Content-Length) but sends only its first `sentAtOnce` bytes until release().
class SlowDownloadServer : public QObject {
public:
    QByteArray body;
    qsizetype sentAtOnce = 0;
    int status = 200;

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url(const QString &file) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/down/%3")
                .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                .arg(m_server.serverPort())
                .arg(file);
    }
    int requests() const { return m_requests; }
    void release()
    {
        m_released = true;
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket) {
                socket->write(body.mid(sentAtOnce));
            }
        }
    }

    explicit SlowDownloadServer(bool tls = true)
        : m_tls(tls)
    {
        m_server.plain = !tls;
        m_server.setSslConfiguration(fakes::LoopbackTls::serverConfiguration());
        // No handshake time-out on a busy machine.
        m_server.setHandshakeTimeout(60000);
        // Handed over once a connection is ready: for TLS after its handshake.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                const auto onData = [this, socket] {
                    m_buffer += socket->readAll();
                    if (!m_buffer.contains("\r\n\r\n")) {
                        return;
                    }
                    m_buffer.clear();
                    ++m_requests;
                    m_sockets.append(socket);
                    socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Type: application/octet-stream\r\n"
                                                 "Content-Length: %2\r\nConnection: close\r\n\r\n")
                                          .arg(status)
                                          .arg(body.size())
                                          .toLatin1());
                    // Later than the reply's first progress report can come (it reports at
                    // most every 100 ms).
                    QTimer::singleShot(300, socket, [this, socket] {
                        socket->write(m_released ? body : body.left(sentAtOnce));
                    });
                };
                connect(socket, &QTcpSocket::readyRead, this, onData);
                // A TLS connection is handed over after its handshake, perhaps with the
                // request already read from the wire.
                if (socket->bytesAvailable() > 0) {
                    onData();
                }
            }
        });
    }

private:
    bool m_tls;
    PlainOrTlsServer m_server;
    QByteArray m_buffer;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_requests = 0;
    bool m_released = false;
};

struct Fixture {
    testing::ScopedSettings settings;
    TranslationController translations;
    FakeUi ui;
    QList<int> exits;
    QList<QUrl> opened;
    QList<QStringList> notifications;
    QList<QStringList> runs;
    QStringList verified;
    QString version = QStringLiteral("3.0.0");
    std::unique_ptr<UpdateService> service;

    Fixture()
    {
        fakes::LoopbackTls::trustInThisProcess();
        ServiceLocator::clear();
        translations.initTranslations();
        translations.changeLocale(QStringLiteral("en_US"));
        ServiceLocator::put(&translations);
        service = std::make_unique<UpdateService>(hooks());
        service->setUi(&ui);
        trust(false);
    }
    ~Fixture()
    {
        service.reset();
        ServiceLocator::clear();
    }

    UpdateService::Hooks hooks()
    {
        UpdateService::Hooks hooks;
        hooks.currentVersion = [this] { return version; };
        hooks.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        hooks.exitApplication = [this](int code) { exits << code; };
        hooks.showNotification = [this](QString title, QString body, QString payload) -> QCoro::Task<void> {
            notifications << QStringList{title, body, payload};
            co_return;
        };
        hooks.exitDelay = 1ms;
        hooks.downloadStallTimeout = 30s;
        return hooks;
    }

    void trust(bool trusts)
    {
        auto platform = std::make_unique<RecordingPlatform>(trusts);
        platform->runs = &runs;
        platform->verified = &verified;
        service->setInstallerPlatform(std::move(platform));
    }
};

} // namespace

class TestUpdateService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionComparison_data();
    void versionComparison();
    void downloadAddress_data();
    void downloadAddress();
    void offers_data();
    void offers();
    void offerIsMadeOncePerRun();
    void laterOnAForcedUpdateQuits();
    void otherAddressesGoToTheBrowser_data();
    void otherAddressesGoToTheBrowser();
    void downloadShowsProgressAndCanBeCancelled();
    void unverifiableDownloadIsNeverOpened();
    void unverifiablePlatformOffersTheDownloadPage_data();
    void unverifiablePlatformOffersTheDownloadPage();
    void onlyHttpsAddressesAreDownloaded_data();
    void onlyHttpsAddressesAreDownloaded();
    void installErrorsAreTranslated_data();
    void installErrorsAreTranslated();
    void downloadFailures_data();
    void downloadFailures();
    void stalledDownloadFails();
    void verifiedInstallersAreHandedOn_data();
    void verifiedInstallersAreHandedOn();
    void announcementShownOnceAcrossStarts();
    void notices_data();
    void notices();
    void scheduledChecksRunAfterInit();
};

void TestUpdateService::versionComparison_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<int>("expected"); // 1 newer, 0 not newer, -1 failure

    QTest::newRow("2.9.9 < 3.0.0") << "2.9.9" << "3.0.0" << 1;
    QTest::newRow("3.0.0 = 3.0.0") << "3.0.0" << "3.0.0" << 0;
    QTest::newRow("3.0 < 3.0.0") << "3.0" << "3.0.0" << 1;
    QTest::newRow("3.0.0.1 not older") << "3.0.0.1" << "3.0.0" << 0;
    QTest::newRow("3.0.1 > 3.0.0") << "3.0.1" << "3.0.0" << 0;
    QTest::newRow("numeric, not textual") << "3.9.0" << "3.10.0" << 1;
    QTest::newRow("3.10 not older than 3.9") << "3.10" << "3.9.9" << 0;
    QTest::newRow("garbage current") << "abc" << "3.0.0" << -1;
    QTest::newRow("garbage latest") << "3.0.0" << "latest" << -1;
    QTest::newRow("letters in a part") << "3.0.0" << "3.0.1b" << -1;
    QTest::newRow("empty part") << "3..0" << "3.0.1" << -1;
    QTest::newRow("empty version") << "" << "3.0.0" << -1;
    QTest::newRow("decided before the bad part") << "2.x" << "3.0" << 1;
}

void TestUpdateService::versionComparison()
{
    QFETCH(QString, current);
    QFETCH(QString, latest);
    QFETCH(int, expected);
    const std::optional<bool> result = UpdateService::_isNewerVersion(current, latest);
    QCOMPARE(result.has_value() ? int(*result) : -1, expected);

    // The update button follows the same comparison; a failure is never "needs an update".
    Fixture f;
    f.version = current;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), latest);
    QCOMPARE(f.service->isNeedUpdate(), expected == 1);
}

void TestUpdateService::downloadAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "https://www.example.net" << "https://www.example.net/down/Quillon.dmg";
    QTest::newRow("trailing slash") << "https://www.example.net/" << "https://www.example.net/down/Quillon.dmg";
    QTest::newRow("pkg unchanged") << "https://x.example/a/Setup.pkg" << "https://x.example/a/Setup.pkg";
    QTest::newRow("dmg unchanged") << "https://x.example/Q.dmg" << "https://x.example/Q.dmg";
    QTest::newRow("zip unchanged") << "https://x.example/Q.zip" << "https://x.example/Q.zip";
    QTest::newRow("exe unchanged") << "https://x.example/Q.exe" << "https://x.example/Q.exe";
    QTest::newRow("msi unchanged") << "https://x.example/Q.msi" << "https://x.example/Q.msi";
}

void TestUpdateService::downloadAddress()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(UpdateService::_buildDownloadUrl(base), expected);
}

void TestUpdateService::offers_data()
{
    QTest::addColumn<QString>("miniVersion");
    QTest::addColumn<QString>("description"); // "" leaves lastVersionDesc unset
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownDescription");

    QTest::newRow("optional, default text") << "1.5.0" << "" << false << "Update available"
                                            << "Found new version: 3.0.1";
    QTest::newRow("optional, remote text") << "1.5.0" << "Faster servers" << false << "Update available"
                                           << "Faster servers";
    QTest::newRow("forced") << "3.0.1" << "Faster servers" << true << "This version is no longer supported"
                            << "This version of Quillon can no longer be used. Update to the latest version to go on.\n"
                               "Faster servers";
    QTest::newRow("forced, no text") << "3.0.1" << "" << true << "This version is no longer supported"
                                     << "This version of Quillon can no longer be used. Update to the latest version "
                                        "to go on.\n";
}

void TestUpdateService::offers()
{
    QFETCH(QString, miniVersion);
    QFETCH(QString, description);
    QFETCH(bool, forced);
    QFETCH(QString, title);
    QFETCH(QString, shownDescription);

    Fixture f;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), miniVersion);
    if (!description.isEmpty()) {
        AppSetting::setUserStringConfig(QStringLiteral("lastVersionDesc"), description);
    }
    testing::await(f.service->checkForUpdates());
    QCOMPARE(f.ui.offers.size(), 1);
    QCOMPARE(f.ui.offers[0].title, title);
    QCOMPARE(f.ui.offers[0].version, QStringLiteral("3.0.1"));
    QCOMPARE(f.ui.offers[0].description, shownDescription);
    QCOMPARE(f.ui.offers[0].forced, forced);
    QVERIFY(f.service->updateDialogShown());
    QTest::qWait(20);
    QCOMPARE(f.exits, forced ? QList<int>{0} : QList<int>{});
}

void TestUpdateService::offerIsMadeOncePerRun()
{
    Fixture f;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    testing::await(f.service->checkForUpdates());
    testing::await(f.service->checkForUpdates());
    QCOMPARE(f.ui.offers.size(), 1);
    // The update button offers it again.
    f.service->setUpdateDialogShown(false);
    testing::await(f.service->checkForUpdates());
    QCOMPARE(f.ui.offers.size(), 2);

    // Up to date, or a version that does not parse: no offer, nothing marked.
    Fixture g;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.0"));
    testing::await(g.service->checkForUpdates());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.x"));
    testing::await(g.service->checkForUpdates());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), QStringLiteral("garbage"));
    testing::await(g.service->checkForUpdates());
    QVERIFY(g.ui.offers.isEmpty());
    QVERIFY(!g.service->updateDialogShown());
}

void TestUpdateService::unverifiablePlatformOffersTheDownloadPage_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("homePage");
    QTest::addColumn<bool>("opened");
    QTest::newRow("optional") << false << "https://www.example.net" << true;
    QTest::newRow("forced") << true << "https://www.example.net" << true;
    QTest::newRow("not a web address") << false << "file:///etc/passwd" << false;
}

// Where no installer can be verified, none is downloaded only to be refused: the offer opens
// the maker's download page instead.
void TestUpdateService::unverifiablePlatformOffersTheDownloadPage()
{
    QFETCH(bool, forced);
    QFETCH(QString, homePage);
    QFETCH(bool, opened);
    Fixture f;
    f.service->setInstallerPlatform(std::make_unique<UnverifiableInstallerPlatform>());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    if (forced) {
        AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), QStringLiteral("3.0.1"));
    }
    AppSetting::setUserStringConfig(QStringLiteral("homePageUrl"), homePage);
    f.ui.answer = UpdateUi::Choice::UpdateNow;
    testing::await(f.service->checkForUpdates());

    QCOMPARE(f.ui.offers.size(), 1);
    QCOMPARE(f.ui.offers.first().button, UpdateUi::Offer::DownloadPage);
    QCOMPARE(f.opened, opened ? QList<QUrl>{QUrl(homePage)} : QList<QUrl>{});
    QCOMPARE(f.ui.progressOpened, 0);
    QVERIFY(!f.service->isDownloading());
    QVERIFY(f.ui.errors.isEmpty());
    if (forced) {
        QTRY_COMPARE(f.exits, QList<int>{0});
    } else {
        QVERIFY(f.exits.isEmpty());
    }
}

void TestUpdateService::laterOnAForcedUpdateQuits()
{
    Fixture f;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), QStringLiteral("3.0.1"));
    f.ui.answer = UpdateUi::Choice::Later;
    testing::await(f.service->checkForUpdates());
    QTRY_COMPARE(f.exits, QList<int>{0});

    // "Update now" on a forced update quits even when the install did not happen (here the
    // address is a web page, opened in the browser).
    Fixture g;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("homePageUrl"), QStringLiteral("https://www.example.net/get.exe"));
    g.ui.answer = UpdateUi::Choice::UpdateNow;
    testing::await(g.service->checkForUpdates());
    QCOMPARE(g.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.net/get.exe"))});
    QTRY_COMPARE(g.exits, QList<int>{0});

    // An optional update whose address goes to the browser keeps the application running.
    Fixture h;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("homePageUrl"), QStringLiteral("https://www.example.net/get.exe"));
    h.ui.answer = UpdateUi::Choice::UpdateNow;
    testing::await(h.service->checkForUpdates());
    QCOMPARE(h.opened.size(), 1);
    QTest::qWait(30);
    QVERIFY(h.exits.isEmpty());
}

void TestUpdateService::otherAddressesGoToTheBrowser_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("exe page") << "https://www.example.net/down/Q.exe" << true;
    QTest::newRow("web page") << "http://www.example.net/download" << true;
    QTest::newRow("local file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUpdateService::otherAddressesGoToTheBrowser()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    Fixture f;
    QCOMPARE(testing::await(f.service->downloadAndInstallUpdate(url, false)), false);
    QCOMPARE(f.opened.size(), opens ? 1 : 0);
    QCOMPARE(f.ui.progressOpened, 0);
    QVERIFY(f.ui.errors.isEmpty());
}

void TestUpdateService::downloadShowsProgressAndCanBeCancelled()
{
    Fixture f;
    SlowDownloadServer server;
    server.body = QByteArray(4000, 'x');
    server.sentAtOnce = 1000;
    QVERIFY(server.listen());
    QSignalSpy downloading(f.service.get(), &UpdateService::downloadingChanged);

    bool done = false;
    bool result = true;
    [](UpdateService *service, QString url, bool &done, bool &result) -> QCoro::Task<void> {
        result = co_await service->downloadAndInstallUpdate(url, false);
        done = true;
    }(f.service.get(), server.url(QStringLiteral("Quillon.dmg")), done, result);

    QVERIFY(f.service->isDownloading());
    QVERIFY(f.ui.isProgressDialogOpen());
    QTRY_COMPARE_WITH_TIMEOUT(f.service->progress(), 0.25, 20000);
    const QString target = f.service->downloadFolder() + QStringLiteral("/Quillon.dmg");
    // The folder is private to this user.
    QCOMPARE(QFileInfo(f.service->downloadFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    f.service->cancelDownload();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY(!result);
    QVERIFY(!f.ui.isProgressDialogOpen());
    QVERIFY(!f.service->isDownloading());
    QCOMPARE(downloading.count(), 2);
    // A cancel is the user's choice, not an error; the partial file is gone; nothing ran.
    QVERIFY(f.ui.errors.isEmpty());
    QVERIFY(!QFile::exists(target));
    QVERIFY(f.runs.isEmpty());
    QVERIFY(f.verified.isEmpty());
}

void TestUpdateService::unverifiableDownloadIsNeverOpened()
{
    Fixture f;
    SlowDownloadServer server;
    server.body = QByteArray(64 * 1024, 'd');
    server.sentAtOnce = server.body.size();
    QVERIFY(server.listen());
    // The download finishes; this system cannot check its signature: the install error, and
    // nothing is run.
    QCOMPARE(testing::await(f.service->downloadAndInstallUpdate(server.url(QStringLiteral("Quillon.dmg")), false)),
             false);
    QCOMPARE(f.service->progress(), 1.0);
    QCOMPARE(f.ui.errors.size(), 1);
    QCOMPARE(f.ui.errors[0].first, QStringLiteral("Installation failed"));
    QVERIFY(f.ui.errors[0].second.startsWith(QStringLiteral("Error: ")));
    QVERIFY(f.runs.isEmpty());
    QVERIFY(f.ui.installReady.isEmpty());

    // Fetched over HTTPS, this system's verdict alone keeps it closed.
    const QString path = f.service->downloadFolder() + QStringLiteral("/Quillon.pkg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("pkg");
    file.close();
    for (const QString &name : {QStringLiteral("Quillon.pkg"), QStringLiteral("Quillon.dmg"), QStringLiteral("Quillon.zip")}) {
        f.ui.errors.clear();
        const QString each = f.service->downloadFolder() + QLatin1Char('/') + name;
        QFile::copy(path, each);
        QVERIFY(!testing::await(f.service->_installUpdate(each, false, QUrl(QStringLiteral("https://www.example.net/") + name))));
        QCOMPARE(f.ui.errors.size(), 1);
        QCOMPARE(f.ui.errors[0].second,
                 QStringLiteral("Error: the installer's signature cannot be verified on this system"));
    }
    QVERIFY(f.runs.isEmpty());
    QVERIFY(f.verified.contains(path));
}

void TestUpdateService::onlyHttpsAddressesAreDownloaded_data()
{
    QTest::addColumn<bool>("file");
    QTest::newRow("http") << false;
    QTest::newRow("file") << true;
}

// The address comes from the remote configuration (homePageUrl): one that is not https is
// refused before anything is fetched or copied, not after.
void TestUpdateService::onlyHttpsAddressesAreDownloaded()
{
    QFETCH(bool, file);
    Fixture f;
    SlowDownloadServer server(false);
    server.body = QByteArray(4096, 'p');
    server.sentAtOnce = server.body.size();
    QVERIFY(server.listen());
    QTemporaryDir elsewhere;
    const QString local = elsewhere.filePath(QStringLiteral("Quillon.dmg"));
    QFile source(local);
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("a file of this machine");
    source.close();
    const QString url = file ? QUrl::fromLocalFile(local).toString() : server.url(QStringLiteral("Quillon.dmg"));

    QCOMPARE(testing::await(f.service->downloadAndInstallUpdate(url, false)), false);
    QCOMPARE(server.requests(), 0);
    QCOMPARE(f.ui.progressOpened, 0);
    QVERIFY(QDir(f.service->downloadFolder()).isEmpty());
    QCOMPARE(f.ui.errors.size(), 1);
    QCOMPARE(f.ui.errors[0].first, trKey(QStringLiteral("update_service.install_error")));
    QCOMPARE(f.ui.errors[0].second, trKey(QStringLiteral("update_service.error_detail"),
                                          {{QStringLiteral("error"), trKey(QStringLiteral("update_service.installer_not_https"))}}));
    QVERIFY(!f.service->isDownloading());
    QVERIFY(f.runs.isEmpty());
}

void TestUpdateService::installErrorsAreTranslated_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reasonKey");
    for (const char *code : {"de_DE", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh_CN", "zh_TW"}) {
        QTest::addRow("%s not https", code) << code << "http://www.example.net/Quillon.pkg" << "update_service.installer_not_https";
        QTest::addRow("%s unverifiable", code) << code << "https://www.example.net/Quillon.pkg"
                                               << "update_service.installer_unverifiable";
    }
}

// Why an installer stays closed is told in the interface language, not in English.
void TestUpdateService::installErrorsAreTranslated()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QFETCH(QString, reasonKey);
    Fixture f;
    const QString path = f.service->downloadFolder() + QStringLiteral("/Quillon.pkg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("pkg");
    file.close();
    const QString english = trKey(QStringLiteral("update_service.error_detail"), {{QStringLiteral("error"), trKey(reasonKey)}});
    QVERIFY(f.translations.changeLocale(code));
    QVERIFY(!testing::await(f.service->_installUpdate(path, false, QUrl(source))));
    QCOMPARE(f.ui.errors.size(), 1);
    QCOMPARE(f.ui.errors[0].first, trKey(QStringLiteral("update_service.install_error")));
    const QString reason = trKey(reasonKey);
    QVERIFY2(reason != reasonKey, qPrintable(reasonKey));
    QCOMPARE(f.ui.errors[0].second, trKey(QStringLiteral("update_service.error_detail"), {{QStringLiteral("error"), reason}}));
    QVERIFY(f.ui.errors[0].second != english);
    QVERIFY(f.runs.isEmpty());
}

void TestUpdateService::downloadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("not found") << 404 << "Quillon.dmg" << "Error: HTTP status 404";
    QTest::newRow("no file name") << 200 << "" << "Error: Invalid download address";
}

void TestUpdateService::downloadFailures()
{
    QFETCH(int, status);
    QFETCH(QString, file);
    QFETCH(QString, error);
    Fixture f;
    SlowDownloadServer server;
    server.status = status;
    server.body = "missing";
    server.sentAtOnce = server.body.size();
    QVERIFY(server.listen());
    // A path that ends in ".dmg" but names no file ("/down/.dmg" is a file name; "/down/" with
    // ".dmg" as query is not).
    const QString url = file.isEmpty() ? server.url(QString()) + QStringLiteral("?.dmg") : server.url(file);
    QCOMPARE(testing::await(f.service->downloadAndInstallUpdate(url, false)), false);
    QCOMPARE(f.ui.errors.size(), 1);
    QCOMPARE(f.ui.errors[0].first, QStringLiteral("Download failed"));
    QCOMPARE(f.ui.errors[0].second, error);
    QVERIFY(!f.ui.isProgressDialogOpen());
    QVERIFY(!f.service->isDownloading());
    QVERIFY(QDir(f.service->downloadFolder()).isEmpty());
    QVERIFY(f.runs.isEmpty());
}

void TestUpdateService::stalledDownloadFails()
{
    Fixture f;
    auto hooks = f.hooks();
    hooks.downloadStallTimeout = 300ms;
    f.service->setHooks(hooks);
    SlowDownloadServer server;
    server.body = QByteArray(4000, 'x');
    server.sentAtOnce = 100;
    QVERIFY(server.listen());
    QCOMPARE(testing::await(f.service->downloadAndInstallUpdate(server.url(QStringLiteral("Quillon.zip")), false)),
             false);
    QCOMPARE(f.ui.errors.size(), 1);
    QCOMPARE(f.ui.errors[0].second, QStringLiteral("Error: The download stalled and was stopped"));
    QVERIFY(!f.service->isDownloading());
    QVERIFY(f.runs.isEmpty());
}

void TestUpdateService::verifiedInstallersAreHandedOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("commands");
    QTest::addColumn<bool>("readyDialog");
    QTest::newRow("dmg") << "Quillon.dmg" << false << 1 << true;
    QTest::newRow("dmg forced") << "Quillon.dmg" << true << 1 << true;
    QTest::newRow("pkg") << "Quillon.pkg" << false << 1 << false;
    QTest::newRow("zip") << "Quillon.zip" << false << 2 << false;
}

// Where the platform can verify an installer, the verified one is handed to the system.
void TestUpdateService::verifiedInstallersAreHandedOn()
{
    QFETCH(QString, name);
    QFETCH(bool, forced);
    QFETCH(int, commands);
    QFETCH(bool, readyDialog);
    Fixture f;
    f.trust(true);
    const QString folder = f.service->downloadFolder();
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(testing::await(f.service->_installUpdate(path, forced, QUrl(QStringLiteral("https://www.example.net/") + name))));
    QCOMPARE(f.runs.size(), commands);
    if (name.endsWith(QLatin1String(".zip"))) {
        QCOMPARE(f.runs[0], (QStringList{QStringLiteral("unzip"), QStringLiteral("-o"), path, QStringLiteral("-d"), folder}));
        QCOMPARE(f.runs[1], (QStringList{QStringLiteral("open"), folder}));
    } else {
        QCOMPARE(f.runs[0], (QStringList{QStringLiteral("open"), path}));
    }
    QCOMPARE(f.ui.installReady, readyDialog ? QList<bool>{forced} : QList<bool>{});
    QVERIFY(f.ui.errors.isEmpty());

    // A trusted platform still gets nothing that came over plain HTTP, nor an unknown kind.
    f.runs.clear();
    QVERIFY(!testing::await(f.service->_installUpdate(path, forced, QUrl(QStringLiteral("http://www.example.net/") + name))));
    QCOMPARE(f.ui.errors.size(), 1);
    QVERIFY(!testing::await(f.service->_installUpdate(folder + QStringLiteral("/Quillon.exe"), forced,
                                                      QUrl(QStringLiteral("https://www.example.net/Quillon.exe")))));
    QVERIFY(f.runs.isEmpty());
}

void TestUpdateService::announcementShownOnceAcrossStarts()
{
    auto f = std::make_unique<Fixture>();
    AppSetting::setUserIntConfig(QStringLiteral("alertID"), 5);
    AppSetting::setUserIntConfig(QStringLiteral("currentAlertId"), 5);
    testing::await(f->service->_checkAlertMessage());
    QVERIFY(f->ui.alerts.isEmpty());

    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), QStringLiteral("http://127.0.0.1:9/cfg"));
    AppSetting::setUserStringConfig(QStringLiteral("alertID"), QStringLiteral("6")); // as the remote configuration stores it
    testing::await(f->service->_checkAlertMessage());
    testing::await(f->service->_checkAlertMessage());
    QCOMPARE(f->ui.alerts.size(), 1);
    QCOMPARE(f->ui.alerts[0].first, 6);
    QCOMPARE(f->ui.alerts[0].second, QStringLiteral("http://127.0.0.1:9/cfg/Vantrel/help/alert.txt"));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("currentAlertId"), 0), 6);

    // The next start reads the stored settings again and shows nothing.
    QVERIFY(SettingsStore::instance().flush());
    const QString path = SettingsStore::instance().filePath();
    SettingsStore::instance().setFilePath(path);
    UpdateService second(f->hooks());
    FakeUi ui;
    second.setUi(&ui);
    testing::await(second._checkAlertMessage());
    QVERIFY(ui.alerts.isEmpty());
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("currentAlertId"), 0), 6);
}

void TestUpdateService::notices_data()
{
    QTest::addColumn<int>("noticeId");
    QTest::addColumn<int>("currentId");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("notifies");
    QTest::newRow("new notice") << 3 << 2 << "Maintenance tonight" << true;
    QTest::newRow("four characters") << 3 << 2 << "Hey!" << false;
    QTest::newRow("five characters") << 3 << 2 << "Hello" << true;
    QTest::newRow("already notified") << 3 << 3 << "Maintenance tonight" << false;
    QTest::newRow("no notice") << 0 << 0 << "Maintenance tonight" << false;
}

void TestUpdateService::notices()
{
    QFETCH(int, noticeId);
    QFETCH(int, currentId);
    QFETCH(QString, notice);
    QFETCH(bool, notifies);
    Fixture f;
    AppSetting::setUserIntConfig(QStringLiteral("noticeID"), noticeId);
    AppSetting::setUserIntConfig(QStringLiteral("currentnoticeID"), currentId);
    AppSetting::setUserStringConfig(QStringLiteral("lastNotice"), notice);
    testing::await(f.service->_checkNoticMessage());
    if (notifies) {
        QCOMPARE(f.notifications, (QList<QStringList>{{QStringLiteral("Quillon"), notice, QStringLiteral("notice")}}));
        QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("currentnoticeID"), 0), noticeId);
    } else {
        QVERIFY(f.notifications.isEmpty());
        QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("currentnoticeID"), 0), currentId);
    }
}

void TestUpdateService::scheduledChecksRunAfterInit()
{
    Fixture f;
    auto hooks = f.hooks();
    hooks.firstCheckDelay = 10ms;
    hooks.secondCheckDelay = 60ms;
    f.service->setHooks(hooks);
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserIntConfig(QStringLiteral("alertID"), 1);
    AppSetting::setUserIntConfig(QStringLiteral("noticeID"), 1);
    AppSetting::setUserStringConfig(QStringLiteral("lastNotice"), QStringLiteral("A notice for everyone"));
    f.service->onInit();
    QTRY_COMPARE(f.ui.offers.size(), 1);
    QTRY_COMPARE(f.ui.alerts.size(), 1);
    QTRY_COMPARE(f.notifications.size(), 1);
    // The second round finds everything already shown.
    QTest::qWait(200);
    QCOMPARE(f.ui.offers.size(), 1);
    QCOMPARE(f.ui.alerts.size(), 1);
    QCOMPARE(f.notifications.size(), 1);
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
