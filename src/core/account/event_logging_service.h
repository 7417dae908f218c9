#pragma once

#include "core/account/usage_event.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quillon {

class BackendClient;

// Records what the user does as usage events and sends them in batches to the backend's
// `log_user_events` procedure: every 5 s while events wait, at once when 100 wait. Events
// are accepted only after initialize() and only while setting `enable_event_logging` was
// on at that moment; they live in memory only.
class EventLoggingService : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchLimit = 100;

    static EventLoggingService &instance();

    // Effective once: takes the backend client and the device details, starts the timer.
    QCoro::Task<> initialize(std::shared_ptr<BackendClient> client);
    // Never awaited by callers; dropped before initialize() or when logging is off.
    void logEvent(const QString &eventName, const std::optional<QJsonObject> &parameters = std::nullopt);

    // Sends the waiting events as one batch; the timer and the 100-event trigger use it.
    QCoro::Task<> sendEvents();

    // Id of the signed-in user put into every event; set by the account check at start.
    QString userId() const { return m_userId; }
    void setUserId(const QString &userId) { m_userId = userId; }

    bool isInitialized() const { return m_initialized; }
    bool isEnabled() const { return m_enabled; }
    bool isSending() const { return m_sending; }
    QList<UsageEvent> queue() const { return m_queue; }
    QString deviceId() const { return m_deviceId; }
    QString appVersion() const { return m_appVersion; }
    QString osInfo() const { return m_osInfo; }
    QString deviceInfo() const { return m_deviceInfo; }

    // Test seams: the send period and the time limit of one upload (5 s and 10 s by
    // default), and a reset to the state before initialize().
    void setTimingForTesting(std::chrono::milliseconds interval, std::chrono::milliseconds sendTimeout);
    void resetForTesting();

private:
    EventLoggingService();
    void startTimer();

    std::shared_ptr<BackendClient> m_client;
    QList<UsageEvent> m_queue;
    bool m_sending = false;
    QString m_appVersion;
    QString m_osInfo;
    QString m_deviceInfo;
    QString m_deviceId;
    QString m_userId = QStringLiteral("0");
    QTimer m_timer;
    bool m_initialized = false;
    bool m_enabled = true;
    std::chrono::milliseconds m_interval{5000};
    std::chrono::milliseconds m_sendTimeout{10000};
    quint64 m_generation = 0; // bumped by a reset, so an upload in flight leaves the new state alone
};

} // namespace quillon
