#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace quillon::fakes {

// The other kind of tray: a StatusNotifierWatcher (as a desktop panel runs it) on a
// private session bus of its own. Applications started with DBUS_SESSION_BUS_ADDRESS set
// to address() find it and register their icon as a StatusNotifierItem.
class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeStatusNotifierWatcher(QObject *parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    // Starts the private bus (dbus-daemon) and registers the watcher on it.
    bool start();
    QString errorString() const { return m_error; }
    QString address() const { return m_address; }

    bool isHostRegistered() const { return true; }
    QStringList registeredItems() const { return m_items; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QTemporaryDir m_busDir;
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    QStringList m_items;
    QString m_error;
};

} // namespace quillon::fakes
