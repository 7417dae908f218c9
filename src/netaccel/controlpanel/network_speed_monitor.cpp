#include "netaccel/controlpanel/network_speed_monitor.h"

#include "proxy/proxy_service.h"

#include <QGuiApplication>
#include <QPointer>

#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

namespace quillon {

namespace {

// A speed from the answer: a number (integer or real), 0 when absent or null; nothing for
// any other kind of value.
std::optional<double> speedOf(const QVariantMap &stats, const QString &key)
{
    const auto it = stats.constFind(key);
    if (it == stats.constEnd() || !it->isValid() || it->isNull())
        return 0.0;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

NetworkSpeedMonitor::NetworkSpeedMonitor(QObject *parent)
    : NetworkSpeedMonitor([] { return ProxyService::instance().getNetworkStats(); }, parent)
{
}

NetworkSpeedMonitor::NetworkSpeedMonitor(StatsQuery query, QObject *parent)
    : QObject(parent), m_query(std::move(query))
{
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { _updateNetworkSpeed(); });
    _startSpeedMonitoring();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &NetworkSpeedMonitor::_handleAppLifecycleStateChange);
    }
}

void NetworkSpeedMonitor::_startSpeedMonitoring()
{
    m_timer.stop();
    m_timer.start();
}

void NetworkSpeedMonitor::_stopSpeedMonitoring()
{
    m_timer.stop();
}

void NetworkSpeedMonitor::_handleAppLifecycleStateChange(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationSuspended:
    case Qt::ApplicationInactive:
        _stopSpeedMonitoring();
        break;
    case Qt::ApplicationActive:
        _startSpeedMonitoring();
        break;
    case Qt::ApplicationHidden:
        break;
    }
}

QCoro::Task<void> NetworkSpeedMonitor::_updateNetworkSpeed()
{
    // A query can outlast the indicator: the answer is then dropped.
    QPointer<NetworkSpeedMonitor> self(this);
    StatsQuery query = m_query;
    QVariantMap stats;
    try {
        stats = co_await query();
    } catch (...) {
        co_return; // the next tick tries again
    }
    if (self)
        self->apply(stats);
}

void NetworkSpeedMonitor::apply(const QVariantMap &stats)
{
    const std::optional<double> up = speedOf(stats, QStringLiteral("uploadSpeed"));
    const std::optional<double> down = speedOf(stats, QStringLiteral("downloadSpeed"));
    if (!up || !down)
        return;
    m_uploadText = _formatSpeed(*up);
    m_downloadText = _formatSpeed(*down);
    Q_EMIT textsChanged();
}

QString NetworkSpeedMonitor::_formatSpeed(double x)
{
    constexpr double kb = 1024.0;
    constexpr double mb = kb * 1024.0;
    constexpr double gb = mb * 1024.0;
    if (x < kb)
        return QString::number(x, 'f', 1) + QStringLiteral(" B/s");
    if (x < mb)
        return QString::number(x / kb, 'f', 1) + QStringLiteral(" KB/s");
    if (x < gb)
        return QString::number(x / mb, 'f', 1) + QStringLiteral(" MB/s");
    return QString::number(x / gb, 'f', 1) + QStringLiteral(" GB/s");
}

} // namespace quillon
