#include "shell/tray/notification_service.h"

#include "shell/tray/system_tray_service.h"
#include "shell/tray/tray_backend.h"

#include <QCoro/QCoroDBusPendingCall>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace quillon {

namespace {

QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message)
{
    const QDBusPendingCall pending = connection.asyncCall(message);
    co_return co_await pending;
}

} // namespace

FreedesktopNotificationBackend::FreedesktopNotificationBackend(QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
}

QCoro::Task<bool> FreedesktopNotificationBackend::isAvailable()
{
    if (!m_connection.isConnected())
        co_return false;
    const auto ask = [this](const QString &method) {
        return call(m_connection, QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                                 QStringLiteral("org.freedesktop.DBus"), method));
    };
    QDBusMessage owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("NameHasOwner"));
    owner << kService;
    const QDBusMessage hasOwner = co_await call(m_connection, owner);
    if (hasOwner.type() == QDBusMessage::ReplyMessage && !hasOwner.arguments().isEmpty()
            && hasOwner.arguments().first().toBool())
        co_return true;
    const QDBusMessage activatable = co_await ask(QStringLiteral("ListActivatableNames"));
    co_return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
              && activatable.arguments().first().toStringList().contains(kService);
}

QCoro::Task<void> FreedesktopNotificationBackend::initialize(TapHandler onTap)
{
    m_onTap = std::move(onTap);
    if (!m_listening) {
        m_listening = m_connection.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                           SLOT(onActionInvoked(uint, QString)));
    }
    co_return;
}

QCoro::Task<bool> FreedesktopNotificationBackend::requestPermission()
{
    // The freedesktop service has no permission step: a running service presents them.
    co_return m_connection.isConnected();
}

QCoro::Task<void> FreedesktopNotificationBackend::show(int id, QString title, QString body, QString payload)
{
    if (!m_connection.isConnected())
        throw NotificationError("No session bus for notifications");
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                            {QStringLiteral("desktop-entry"), QStringLiteral("quillon")}};
    message << QStringLiteral("Quillon") << m_serverIds.value(id, 0u) << QString() << title << body
            << QStringList{QStringLiteral("default"), QString()} << hints << qint32(-1);
    const QDBusMessage reply = co_await call(m_connection, message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw NotificationError("The notification could not be shown: " + reply.errorMessage().toStdString());
    const uint serverId = reply.arguments().first().toUInt();
    if (const auto old = m_serverIds.constFind(id); old != m_serverIds.cend())
        m_payloads.remove(*old);
    m_serverIds.insert(id, serverId);
    m_payloads.insert(serverId, payload);
}

void FreedesktopNotificationBackend::onActionInvoked(uint id, const QString &action)
{
    Q_UNUSED(action);
    const auto payload = m_payloads.constFind(id);
    if (payload != m_payloads.cend() && m_onTap)
        m_onTap(*payload);
}

QCoro::Task<void> TrayMessageNotificationBackend::initialize(TapHandler onTap)
{
    Q_UNUSED(onTap);
    co_return;
}

QCoro::Task<bool> TrayMessageNotificationBackend::requestPermission()
{
    co_return true;
}

QCoro::Task<void> TrayMessageNotificationBackend::show(int id, QString title, QString body, QString payload)
{
    Q_UNUSED(id);
    Q_UNUSED(payload);
    if (!m_tray.showMessage(title, body))
        throw NotificationError("No notification service and no tray icon to show the notification");
    co_return;
}

DesktopNotificationBackend::DesktopNotificationBackend(TrayBackend &tray)
    : m_freedesktop(std::make_unique<FreedesktopNotificationBackend>())
    , m_tray(tray)
{
}

DesktopNotificationBackend::~DesktopNotificationBackend() = default;

NotificationBackend &DesktopNotificationBackend::chosen()
{
    return m_chosen ? *m_chosen : static_cast<NotificationBackend &>(m_tray);
}

QCoro::Task<void> DesktopNotificationBackend::initialize(TapHandler onTap)
{
    const bool onBus = co_await m_freedesktop->isAvailable();
    if (onBus) {
        m_chosen = m_freedesktop.get();
    } else {
        qDebug().noquote() << "No desktop notification service; notifications go to the tray icon";
        m_chosen = &m_tray;
    }
    co_await chosen().initialize(std::move(onTap));
}

QCoro::Task<bool> DesktopNotificationBackend::requestPermission()
{
    return chosen().requestPermission();
}

QCoro::Task<void> DesktopNotificationBackend::show(int id, QString title, QString body, QString payload)
{
    return chosen().show(id, std::move(title), std::move(body), std::move(payload));
}

namespace {

QPointer<NotificationService> &sharedNotifications()
{
    static QPointer<NotificationService> service;
    return service;
}

} // namespace

NotificationService &NotificationService::instance()
{
    QPointer<NotificationService> &service = sharedNotifications();
    if (!service) {
        service = new NotificationService(
                std::make_unique<DesktopNotificationBackend>(SystemTrayService::instance().backend()), {},
                QCoreApplication::instance());
        // Its messages may go through the tray icon: it goes when the tray does.
        QObject::connect(&SystemTrayService::instance(), &QObject::destroyed, service.data(),
                         [] { delete sharedNotifications().data(); });
    }
    return *service;
}

void NotificationService::shutdown()
{
    delete sharedNotifications().data();
}

NotificationService::NotificationService(std::unique_ptr<NotificationBackend> backend,
                                         std::function<QDateTime()> clock, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_clock(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); })
{
}

NotificationService::~NotificationService() = default;

QCoro::Task<void> NotificationService::showNotification(QString title, QString body, QString payload)
{
    QPointer<NotificationService> self(this);
    if (!m_initialized) {
        // Tapping a notification has no effect in the application.
        co_await m_backend->initialize([](const QString &) {});
        if (!self)
            co_return;
        m_initialized = true;
    }
    co_await m_backend->requestPermission();
    if (!self)
        co_return;
    const int id = m_clock().time().msec();
    co_await m_backend->show(id, std::move(title), std::move(body), std::move(payload));
}

} // namespace quillon
