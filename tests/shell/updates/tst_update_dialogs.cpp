#include "shell/shell_fixture.h"

#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_http_server.h"
#include "fakes/loopback_tls.h"
#include "fakes/task_support.h"
#include "shell/updates/update_dialogs.h"
#include "widgets/confirm_dialog.h"
#include "widgets/markdown/markdown_content_widget.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSslServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

// An HTTPS server on loopback that announces a body of `size` bytes and sends only its first
// quarter, then holds.
class HeldDownload : public QObject {
public:
    explicit HeldDownload(qsizetype size) : m_size(size)
    {
        m_server.setSslConfiguration(fakes::LoopbackTls::serverConfiguration());
        m_server.setHandshakeTimeout(60000);
        // Handed over after the TLS handshake.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                const auto onData = [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n")) {
                        return;
                    }
                    m_request.clear();
                    socket->write(QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: %1\r\n\r\n").arg(m_size).toLatin1());
                    QTimer::singleShot(300, socket, [this, socket] { socket->write(QByteArray(m_size / 4, 'q')); });
                };
                connect(socket, &QTcpSocket::readyRead, this, onData);
                if (socket->bytesAvailable() > 0) {
                    onData();
                }
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url(const QString &file) const
    {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(file);
    }

private:
    QSslServer m_server;
    QByteArray m_request;
    qsizetype m_size;
};

struct Fixture : ShellFixture {
    std::unique_ptr<QWidget> window;
    std::unique_ptr<UpdateService> service;
    QList<int> exits;

    Fixture()
    {
        fakes::LoopbackTls::trustInThisProcess();
        translations->changeLocale(QStringLiteral("en_US"));
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
        service = std::make_unique<UpdateService>();
        ShellUpdateUi::connect(*service, [this] { return window.get(); });
        auto hooks = service->hooks();
        hooks.currentVersion = [] { return QStringLiteral("3.0.0"); };
        hooks.exitApplication = [this](int code) { exits << code; };
        hooks.exitDelay = 1ms;
        service->setHooks(hooks);
    }
    ~Fixture()
    {
        service.reset();
        window.reset();
    }

    OverlayDialog *top() const { return OverlayDialog::topDialog(window.get()); }
    template<typename T>
    T *waitFor(const QString &name = {})
    {
        T *found = nullptr;
        const auto look = [&] {
            found = qobject_cast<T *>(top());
            return found && (name.isEmpty() || found->objectName() == name);
        };
        return QTest::qWaitFor(look, 20000) ? found : nullptr;
    }
};

} // namespace

class TestUpdateDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forcedOfferClosedQuits_data();
    void forcedOfferClosedQuits();
    void progressDialogFollowsAndCancels();
    void unverifiableInstallerShowsInstallError();
    void announcementDialogLoadsTheAlertText();
};

void TestUpdateDialogs::forcedOfferClosedQuits_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("button");
    QTest::newRow("forced, later") << true << "laterButton";
    QTest::newRow("forced, close") << true << "closeButton";
    QTest::newRow("optional, later") << false << "laterButton";
    QTest::newRow("optional, close") << false << "closeButton";
}

void TestUpdateDialogs::forcedOfferClosedQuits()
{
    QFETCH(bool, forced);
    QFETCH(QString, button);
    Fixture f;
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("3.0.1"));
    AppSetting::setUserStringConfig(QStringLiteral("miniVersion"), forced ? QStringLiteral("3.0.1") : QStringLiteral("1.5.0"));
    f.service->checkForUpdates();
    auto *dialog = f.waitFor<UpdateDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), forced ? QStringLiteral("forcedUpdateDialog") : QStringLiteral("updateDialog"));
    QCOMPARE(dialog->versionLabel()->text(), QStringLiteral("New version: 3.0.1"));
    QVERIFY(!dialog->isDismissible());
    auto *target = dialog->findChild<QPushButton *>(button);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton);
    QTRY_VERIFY(!f.top());
    if (forced) {
        QTRY_COMPARE(f.exits, QList<int>{0});
    } else {
        QTest::qWait(50);
        QVERIFY(f.exits.isEmpty());
    }
}

void TestUpdateDialogs::progressDialogFollowsAndCancels()
{
    Fixture f;
    HeldDownload server(8000);
    QVERIFY(server.listen());
    bool done = false;
    [](UpdateService *service, QString url, bool *done) -> QCoro::Task<void> {
        co_await service->downloadAndInstallUpdate(url, false);
        *done = true;
    }(f.service.get(), server.url(QStringLiteral("Quillon.dmg")), &done);

    auto *progress = f.waitFor<UpdateProgressDialog>();
    QVERIFY(progress);
    QVERIFY(!progress->isDismissible());
    QTRY_COMPARE_WITH_TIMEOUT(progress->percentLabel()->text(), QStringLiteral("25.0%"), 20000);
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QTRY_VERIFY(!f.top());
    QVERIFY(!f.service->isDownloading());
}

void TestUpdateDialogs::unverifiableInstallerShowsInstallError()
{
    Fixture f;
    fakes::FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/down/Quillon.dmg"), fakes::FakeHttpResponse::text(QByteArray(2048, 'i')));
    bool done = false;
    bool result = true;
    [](UpdateService *service, QString url, bool *done, bool *result) -> QCoro::Task<void> {
        *result = co_await service->downloadAndInstallUpdate(url, false);
        *done = true;
    }(f.service.get(), server.url(QStringLiteral("/down/Quillon.dmg")).toString(), &done, &result);

    auto *error = f.waitFor<ConfirmDialog>(QStringLiteral("updateErrorDialog"));
    QVERIFY(error);
    QCOMPARE(error->titleLabel()->text(), QStringLiteral("Installation failed"));
    QVERIFY(error->messageLabel()->text().startsWith(QStringLiteral("Error: ")));
    // The progress dialog is gone; only the error remains.
    QCOMPARE(OverlayDialog::openDialogs(f.window.get()).size(), 1);
    QTest::mouseClick(error->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_VERIFY(done);
    QVERIFY(!result);
    QTRY_VERIFY(!f.top());
}

void TestUpdateDialogs::announcementDialogLoadsTheAlertText()
{
    Fixture f;
    fakes::FakeHttpServer host;
    QVERIFY(host.listen());
    // A failing answer keeps the web view out of this test; the address and version are the point.
    host.route("GET", QStringLiteral("/Vantrel/help/alert.txt"), fakes::FakeHttpResponse::text("gone", 500));
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), host.url().toString(QUrl::StripTrailingSlash));
    AppSetting::setUserIntConfig(QStringLiteral("alertID"), 6);
    f.service->_checkAlertMessage();
    QTRY_VERIFY(f.top() != nullptr);
    auto *dialog = qobject_cast<AlertMessageDialog *>(f.top());
    QVERIFY(dialog);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Announcement"));
    QCOMPARE(dialog->content()->configuration().version, 6);
    QCOMPARE(dialog->content()->configuration().errorText, QStringLiteral("Load failed"));
    QTRY_COMPARE_WITH_TIMEOUT(host.requestsTo(QStringLiteral("/Vantrel/help/alert.txt")).size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->content()->errorText().has_value(), 20000);
    QVERIFY(dialog->content()->errorText()->startsWith(QStringLiteral("Load failed")));
    // Shown once: the next check finds the id already shown.
    f.service->_checkAlertMessage();
    QCOMPARE(OverlayDialog::openDialogs(f.window.get()).size(), 1);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.top());
}

QTEST_MAIN(TestUpdateDialogs)
#include "tst_update_dialogs.moc"
