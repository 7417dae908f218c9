#include "core/account/event_logging_service.h"

#include "core/account/backend_client.h"
#include "core/platform/common_util.h"
#include "core/platform/platform_info.h"
#include "core/settings/app_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

namespace quillon {

EventLoggingService &EventLoggingService::instance()
{
    static EventLoggingService service;
    return service;
}

EventLoggingService::EventLoggingService()
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_queue.isEmpty() && !m_sending)
            sendEvents();
    });
}

QCoro::Task<> EventLoggingService::initialize(std::shared_ptr<BackendClient> client)
{
    if (m_initialized)
        co_return;
    m_client = std::move(client);
    m_appVersion = CommonUtil::getAppVersion();
    // The system this copy runs on, so that the events of each platform can be told apart.
    m_osInfo = PlatformInfo::osName() + QLatin1Char(' ') + PlatformInfo::osRelease();
    m_deviceInfo = PlatformInfo::modelIdentifier();

    QString id = CommonUtil::getDeviceId();
    if (id.isEmpty() || id == CommonUtil::kNoDeviceId) {
        id = AppSetting::getUserStringConfig(QStringLiteral("device_id"), QString());
        if (id.isEmpty()) {
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            AppSetting::setUserStringConfig(QStringLiteral("device_id"), id);
        }
    }
    m_deviceId = id;
    m_enabled = AppSetting::getUserBoolConfig(QStringLiteral("enable_event_logging"), true);
    startTimer();
    m_initialized = true;
}

void EventLoggingService::startTimer()
{
    m_timer.stop();
    m_timer.start(m_interval);
}

void EventLoggingService::logEvent(const QString &eventName, const std::optional<QJsonObject> &parameters)
{
    if (!m_initialized || !m_enabled)
        return;
    UsageEvent event;
    event.event_name = eventName;
    event.user_id = m_userId;
    event.device_id = m_deviceId;
    event.app_version = m_appVersion;
    event.os_info = m_osInfo;
    event.device_info = m_deviceInfo;
    event.timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (parameters)
        event.parameters = QString::fromUtf8(QJsonDocument(*parameters).toJson(QJsonDocument::Compact));
    m_queue.append(event);
    if (m_queue.size() >= kBatchLimit)
        sendEvents();
}

QCoro::Task<> EventLoggingService::sendEvents()
{
    if (m_sending || m_queue.isEmpty() || !m_client)
        co_return;
    m_sending = true;
    const quint64 generation = m_generation;
    const std::shared_ptr<BackendClient> client = m_client;
    QList<UsageEvent> batch;
    batch.swap(m_queue);

    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const UsageEvent &event : std::as_const(batch))
        events.push_back(event.toJson());
    bool sent = false;
    try {
        nlohmann::ordered_json params = nlohmann::ordered_json::object();
        params["events"] = std::move(events);
        co_await client->rpc(QStringLiteral("log_user_events"), params, m_sendTimeout);
        sent = true;
    } catch (const std::exception &e) {
        qDebug().noquote() << "Usage events not sent: " + QString::fromUtf8(e.what());
    }
    if (generation != m_generation)
        co_return;
    if (!sent) {
        // Put the batch back behind what was logged meanwhile, as long as the total stays
        // within one batch; otherwise these events are given up.
        if (m_queue.size() + batch.size() <= kBatchLimit)
            m_queue.append(batch);
    }
    m_sending = false;
}

void EventLoggingService::setTimingForTesting(std::chrono::milliseconds interval,
                                              std::chrono::milliseconds sendTimeout)
{
    m_interval = interval;
    m_sendTimeout = sendTimeout;
    if (m_timer.isActive())
        startTimer();
}

void EventLoggingService::resetForTesting()
{
    m_timer.stop();
    ++m_generation;
    m_client.reset();
    m_queue.clear();
    m_sending = false;
    m_appVersion.clear();
    m_osInfo.clear();
    m_deviceInfo.clear();
    m_deviceId.clear();
    m_userId = QStringLiteral("0");
    m_initialized = false;
    m_enabled = true;
    m_interval = std::chrono::milliseconds(5000);
    m_sendTimeout = std::chrono::milliseconds(10000);
}

} // namespace quillon
