#pragma once

#include <QCoro/QCoroTask>

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quillon {

class TrayBackend;

class NotificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop's notification facility as the notification service uses it. A failure to
// show raises NotificationError.
class NotificationBackend {
public:
    using TapHandler = std::function<void(const QString &payload)>;

    virtual ~NotificationBackend() = default;
    // Registers what a tap on a notification does.
    virtual QCoro::Task<void> initialize(TapHandler onTap) = 0;
    // Asks to present alerts, badges and sounds; answers whether that is allowed.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Shows one notification; a later one with the same id replaces it.
    virtual QCoro::Task<void> show(int id, QString title, QString body, QString payload) = 0;
};

// Notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications).
class FreedesktopNotificationBackend : public QObject, public NotificationBackend {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit FreedesktopNotificationBackend(QDBusConnection connection = QDBusConnection::sessionBus(),
                                            QObject *parent = nullptr);

    // Whether a notification service is running on the bus or can be started by it.
    QCoro::Task<bool> isAvailable();

    QCoro::Task<void> initialize(TapHandler onTap) override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<void> show(int id, QString title, QString body, QString payload) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);

private:
    QDBusConnection m_connection;
    TapHandler m_onTap;
    bool m_listening = false;
    // Our ids to the service's, so an id shown again replaces its notification.
    QHash<int, uint> m_serverIds;
    QHash<uint, QString> m_payloads;
};

// Notifications as the tray icon's message balloons.
class TrayMessageNotificationBackend : public NotificationBackend {
public:
    explicit TrayMessageNotificationBackend(TrayBackend &tray) : m_tray(tray) {}

    QCoro::Task<void> initialize(TapHandler onTap) override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<void> show(int id, QString title, QString body, QString payload) override;

private:
    TrayBackend &m_tray;
};

// The desktop's notification service when the session bus has one, else the tray's message.
class DesktopNotificationBackend : public NotificationBackend {
public:
    explicit DesktopNotificationBackend(TrayBackend &tray);
    ~DesktopNotificationBackend() override;

    QCoro::Task<void> initialize(TapHandler onTap) override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<void> show(int id, QString title, QString body, QString payload) override;

private:
    NotificationBackend &chosen();

    std::unique_ptr<FreedesktopNotificationBackend> m_freedesktop;
    TrayMessageNotificationBackend m_tray;
    NotificationBackend *m_chosen = nullptr;
};

// Shows local desktop notifications (the update service's remote notices). Callers pass
// the product name as title; failures reach the caller.
class NotificationService : public QObject {
    Q_OBJECT
public:
    static NotificationService &instance();
    // Removes the process-wide service; the start-up does it before the tray goes.
    static void shutdown();

    explicit NotificationService(std::unique_ptr<NotificationBackend> backend,
                                 std::function<QDateTime()> clock = {}, QObject *parent = nullptr);
    ~NotificationService() override;

    bool isInitialized() const { return m_initialized; }

    // The id is the millisecond part (0 to 999) of the local time of showing. Throws
    // NotificationError when the notification cannot be shown.
    QCoro::Task<void> showNotification(QString title, QString body, QString payload = QString());

private:
    std::unique_ptr<NotificationBackend> m_backend;
    std::function<QDateTime()> m_clock;
    bool m_initialized = false;
};

} // namespace quillon
