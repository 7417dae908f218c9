// The freedesktop notification backend against a notification service on a private
// session bus of its own (dbus-daemon), speaking the real D-Bus protocol.
#include "fakes/task_support.h"
#include "shell/tray/notification_service.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;

namespace {

// org.freedesktop.Notifications as a desktop provides it, recording every request.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Request {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint answered = 0; // the id the service gave it
    };
    QList<Request> requests;
    uint nextId = 41;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        const uint id = replacesId != 0 ? replacesId : ++nextId;
        requests.append({appName, replacesId, summary, body, actions, id});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

} // namespace

class TestDesktopNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void availableOnlyWithService();
    void showsAndReplacesById();
    void tapReachesHandler();
    void failureReachesCaller();

private:
    QDBusConnection client() { return QDBusConnection(QStringLiteral("client")); }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    FakeNotificationServer m_server;
};

void TestDesktopNotifications::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:dir=") + m_dir.path()});
    QVERIFY(m_daemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 20000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
}

void TestDesktopNotifications::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

void TestDesktopNotifications::availableOnlyWithService()
{
    FreedesktopNotificationBackend backend(client());
    QVERIFY(!testing::await(backend.isAvailable()));

    QDBusConnection server = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
    QVERIFY(server.registerObject(FreedesktopNotificationBackend::kPath, &m_server, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(FreedesktopNotificationBackend::kService));
    QVERIFY(testing::await(backend.isAvailable()));

    // Without any bus there is nothing to show notifications on.
    FreedesktopNotificationBackend offline(QDBusConnection(QStringLiteral("no such connection")));
    QVERIFY(!testing::await(offline.isAvailable()));
}

void TestDesktopNotifications::showsAndReplacesById()
{
    m_server.requests.clear();
    FreedesktopNotificationBackend backend(client());
    testing::await(backend.initialize({}));
    testing::await(backend.show(123, QStringLiteral("Quillon"), QStringLiteral("First"), QStringLiteral("notice")));
    testing::await(backend.show(123, QStringLiteral("Quillon"), QStringLiteral("Second"), QStringLiteral("notice")));
    testing::await(backend.show(7, QStringLiteral("Quillon"), QStringLiteral("Other"), QString()));

    QCOMPARE(m_server.requests.size(), 3);
    const auto &first = m_server.requests.at(0);
    QCOMPARE(first.appName, QStringLiteral("Quillon"));
    QCOMPARE(first.summary, QStringLiteral("Quillon"));
    QCOMPARE(first.body, QStringLiteral("First"));
    QCOMPARE(first.replacesId, 0u);
    QVERIFY(first.actions.contains(QStringLiteral("default")));
    // The same id replaces the notification shown under it; another id is a new one.
    QCOMPARE(m_server.requests.at(1).replacesId, first.answered);
    QCOMPARE(m_server.requests.at(2).replacesId, 0u);
}

void TestDesktopNotifications::tapReachesHandler()
{
    FreedesktopNotificationBackend backend(client());
    QStringList taps;
    testing::await(backend.initialize([&taps](const QString &payload) { taps << payload; }));
    testing::await(backend.show(5, QStringLiteral("Quillon"), QStringLiteral("Body"), QStringLiteral("notice")));
    const uint serverId = m_server.nextId;

    QDBusMessage signal = QDBusMessage::createSignal(FreedesktopNotificationBackend::kPath,
                                                     FreedesktopNotificationBackend::kService,
                                                     QStringLiteral("ActionInvoked"));
    signal << serverId << QStringLiteral("default");
    QVERIFY(QDBusConnection(QStringLiteral("server")).send(signal));
    QTRY_COMPARE(taps, QStringList{QStringLiteral("notice")});
}

void TestDesktopNotifications::failureReachesCaller()
{
    QDBusConnection(QStringLiteral("server")).unregisterService(FreedesktopNotificationBackend::kService);
    FreedesktopNotificationBackend backend(client());
    QVERIFY(!testing::await(backend.isAvailable()));
    QVERIFY(testing::awaitFailure<NotificationError>(
        backend.show(1, QStringLiteral("Quillon"), QStringLiteral("Body"), QString())));
}

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktop_notifications.moc"
