#include "nettools/toolbox/port_scan_run.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "proxy/net/cancel_token.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <exception>

namespace quillon {

namespace {

QString ptr(const char *name)
{
    return trKey(QStringLiteral("network_acceleration.port_scanner.") + QLatin1String(name));
}

const QString kErrors = QStringLiteral("network_acceleration.port_scanner.errors.");

std::optional<int> portNumber(const QString &text)
{
    const std::optional<qint64> n = AppSetting::parseInt(text);
    if (!n || *n < 1 || *n > 65535)
        return std::nullopt;
    return int(*n);
}

} // namespace

PortScanRun::Seams PortScanRun::Seams::real()
{
    Seams seams;
    seams.connect = tcp_connector::realConnect();
    seams.resolve = tcp_connector::realResolver();
    seams.logEvent = [](const QString &name) { EventLoggingService::instance().logEvent(name); };
    return seams;
}

PortScanRun::PortScanRun(Seams seams, QObject *parent)
    : QObject(parent)
    , m_seams(std::move(seams))
    , m_cancel(std::make_shared<CancelToken>())
{
}

PortScanRun::~PortScanRun()
{
    close();
}

void PortScanRun::setRangeMode(bool on)
{
    if (m_rangeMode == on)
        return;
    m_rangeMode = on;
    Q_EMIT changed();
}

QString PortScanRun::knownService(int port)
{
    static const QHash<int, QString> services{
        {21, QStringLiteral("FTP")},          {22, QStringLiteral("SSH")},         {23, QStringLiteral("Telnet")},
        {25, QStringLiteral("SMTP")},         {53, QStringLiteral("DNS")},         {80, QStringLiteral("HTTP")},
        {110, QStringLiteral("POP3")},        {143, QStringLiteral("IMAP")},       {443, QStringLiteral("HTTPS")},
        {465, QStringLiteral("SMTPS")},       {587, QStringLiteral("SMTP")},       {993, QStringLiteral("IMAPS")},
        {995, QStringLiteral("POP3S")},       {3306, QStringLiteral("MySQL")},     {3389, QStringLiteral("RDP")},
        {5432, QStringLiteral("PostgreSQL")}, {8080, QStringLiteral("HTTP Proxy")}, {8443, QStringLiteral("HTTPS Alt")},
    };
    return services.value(port);
}

std::optional<QString> PortScanRun::validate(const QString &host, const QString &startText, const QString &endText,
                                             Range *range)
{
    if (host.trimmed().isEmpty())
        return kErrors + QStringLiteral("empty_host");
    const std::optional<int> start = portNumber(startText);
    if (!start)
        return kErrors + QStringLiteral("invalid_start_port");
    const std::optional<int> end = portNumber(endText);
    if (!end)
        return kErrors + QStringLiteral("invalid_end_port");
    if (*end < *start)
        return kErrors + QStringLiteral("start_greater_than_end");
    if (range)
        *range = Range{*start, *end};
    return std::nullopt;
}

QCoro::Task<> PortScanRun::_startPortScan()
{
    if (m_closed || m_scanning)
        co_return;
    m_seams.logEvent(QStringLiteral("portscan"));
    const QString host = m_host.trimmed();
    const QString startText = m_startPort.trimmed();
    const QString endText = m_rangeMode ? m_endPort.trimmed() : startText;
    Range range;
    if (const std::optional<QString> error = validate(host, startText, endText, &range)) {
        m_errorText = trKey(*error);
        Q_EMIT changed();
        co_return;
    }
    m_scanning = true;
    m_done = false;
    m_errorText.clear();
    m_statusText = ptr("scanning");
    m_progress = 0;
    m_openPorts.clear();
    m_cancelled = false;
    Q_EMIT changed();

    QPointer<PortScanRun> self(this);
    try {
        co_await _scanPorts(host, range.start, range.end);
    } catch (const std::exception &e) {
        if (!self || m_closed)
            co_return;
        m_scanning = false;
        m_errorText = ptr("errors.scan_error") + QStringLiteral(": ") + QString::fromStdString(e.what());
        Q_EMIT changed();
        co_return;
    }
    if (!self || m_closed)
        co_return;
    m_scanning = false;
    m_done = true;
    m_progress = 1;
    // One sentence of the language with the count in it, not its pieces side by side.
    m_statusText = m_cancelled ? ptr("scan_cancelled")
                               : trKey(QStringLiteral("network_acceleration.port_scanner.scan_complete_summary"),
                                       {{QStringLiteral("count"), QString::number(m_openPorts.size())}});
    Q_EMIT changed();
}

QCoro::Task<> PortScanRun::_scanPorts(const QString &hostText, int start, int end)
{
    QPointer<PortScanRun> self(this);
    const QString host = hostText;
    const auto cancel = m_cancel;
    const HostResolver resolve = m_seams.resolve;
    const std::size_t window = std::size_t(std::max(1, m_seams.window));

    // Once per scan: a host without addresses makes every check fail at once.
    QList<QHostAddress> addresses;
    try {
        addresses = co_await resolve(host, cancel);
    } catch (const std::exception &) {
        addresses.clear();
    }
    if (!self || m_closed)
        co_return;

    const int total = end - start + 1;
    auto completed = std::make_shared<int>(0);
    std::deque<QCoro::Task<>> pending;
    for (int port = start; port <= end; ++port) {
        if (pending.size() >= window) {
            // The oldest first, even when a younger one has already finished.
            QCoro::Task<> oldest = std::move(pending.front());
            pending.pop_front();
            co_await std::move(oldest);
            if (!self || m_closed)
                co_return; // what is still pending was aborted by the close and ends on its own
        }
        if (m_cancelled)
            break;
        pending.push_back(checkAndCount(host, addresses, port, total, completed));
    }
    while (!pending.empty()) {
        QCoro::Task<> oldest = std::move(pending.front());
        pending.pop_front();
        co_await std::move(oldest);
        if (!self || m_closed)
            co_return;
    }
}

QCoro::Task<bool> PortScanRun::_checkPort(QList<QHostAddress> addresses, int port)
{
    const TcpConnect connect = m_seams.connect;
    const auto cancel = m_cancel;
    const std::chrono::milliseconds limit = m_seams.limit;
    // The addresses in the system's order, within one limit for them all.
    qint64 spent = 0;
    for (const QHostAddress &address : std::as_const(addresses)) {
        const std::chrono::milliseconds left(limit.count() - spent);
        if (left.count() <= 0 || cancel->isCancelled())
            break;
        const TcpConnectResult result = co_await connect(address.toString(), port, left, cancel);
        if (result.connected)
            co_return true;
        spent += std::max<qint64>(result.elapsedMs, 0);
    }
    co_return false;
}

QCoro::Task<> PortScanRun::checkAndCount(QString host, QList<QHostAddress> addresses, int port, int total,
                                         std::shared_ptr<int> completed)
{
    QPointer<PortScanRun> self(this);
    const bool open = co_await _checkPort(std::move(addresses), port);
    ++*completed;
    if (!self || m_closed)
        co_return;
    if (open && !m_cancelled) {
        m_openPorts.insert(std::lower_bound(m_openPorts.begin(), m_openPorts.end(), port), port);
    }
    m_progress = double(*completed) / double(total);
    m_statusText = ptr("scanning") + QStringLiteral(": ") + host + QLatin1Char(':') + QString::number(port)
                   + QStringLiteral(" (") + QString::number(double(*completed) * 100.0 / double(total), 'f', 1)
                   + QStringLiteral("%)");
    Q_EMIT changed();
}

void PortScanRun::_stopScan()
{
    if (m_closed || !m_scanning)
        return;
    m_cancelled = true;
    m_statusText = ptr("scan_cancelled");
    Q_EMIT changed();
}

void PortScanRun::scanAgain()
{
    if (m_closed || m_scanning)
        return;
    m_done = false;
    m_errorText.clear();
    Q_EMIT changed();
}

void PortScanRun::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cancel->cancel();
}

} // namespace quillon
