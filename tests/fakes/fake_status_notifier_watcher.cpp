#include "fakes/fake_status_notifier_watcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>

namespace quillon::fakes {

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QObject *parent)
    : QObject(parent)
{
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

bool FakeStatusNotifierWatcher::start()
{
    // A session bus that starts nothing on demand: the app asks it for the keyring, and a
    // keyring daemon (and its password prompt) started for a test would outlive the test's
    // interest in it.
    QFile config(m_busDir.filePath(QStringLiteral("bus.conf")));
    if (!m_busDir.isValid() || !config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("no folder for the bus");
        return false;
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(m_busDir.path())
                     .toUtf8());
    config.close();
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    m_connectionName = QStringLiteral("fake-status-notifier-watcher");
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected()) {
        m_error = bus.lastError().message();
        return false;
    }
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                    | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        m_error = bus.lastError().message();
        return false;
    }
    return true;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // An item names its service, or only its object path (then the caller's name counts).
    const QString item = service.startsWith(QLatin1Char('/')) && calledFromDBus() ? message().service() + service
                                                                                   : service;
    m_items << item;
    Q_EMIT StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

} // namespace quillon::fakes
