#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace quillon {

// The logic of the speed indicator: while it lives and the application is in the foreground
// it asks the proxy core for its traffic figures once a second and keeps both speeds as
// short texts with units.
class NetworkSpeedMonitor : public QObject {
    Q_OBJECT
public:
    using StatsQuery = std::function<QCoro::Task<QVariantMap>()>;
    static constexpr std::chrono::milliseconds kInterval{1000};
    static inline const QString kInitialText = QStringLiteral("0 KB/s");

    // Asks ProxyService::instance().getNetworkStats(); starts monitoring at once and follows
    // the application's state from then on.
    explicit NetworkSpeedMonitor(QObject *parent = nullptr);
    explicit NetworkSpeedMonitor(StatsQuery query, QObject *parent = nullptr);

    QString uploadText() const { return m_uploadText; }
    QString downloadText() const { return m_downloadText; }
    bool isMonitoring() const { return m_timer.isActive(); }
    const QTimer &timer() const { return m_timer; }

    // A fresh one-second timer (the first update a second from now).
    void _startSpeedMonitoring();
    void _stopSpeedMonitoring();
    // Suspended or inactive: stop; active: start again; any other state: nothing.
    void _handleAppLifecycleStateChange(Qt::ApplicationState state);
    // One query and, when the answer can be read, new texts. What every tick runs.
    QCoro::Task<void> _updateNetworkSpeed();

    // Bytes per second as text: one decimal, in B/s, KB/s, MB/s or GB/s.
    static QString _formatSpeed(double bytesPerSecond);

Q_SIGNALS:
    void textsChanged();

private:
    void apply(const QVariantMap &stats);

    StatsQuery m_query;
    QTimer m_timer;
    QString m_uploadText = kInitialText;
    QString m_downloadText = kInitialText;
};

} // namespace quillon
