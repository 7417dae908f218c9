#pragma once

#include "nettools/toolbox/tcp_connector.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class CancelToken;

// The port scanner: which TCP ports of a host accept a connection. The host is resolved
// once per scan; then every port of the range gets one connection attempt, at most 50 at a
// time, each limited to 500 ms. Stop lets the attempts under way end and starts no more;
// closing aborts them too and changes nothing afterwards.
class PortScanRun : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindow = 50;

    struct Seams {
        TcpConnect connect;
        HostResolver resolve;
        std::function<void(const QString &)> logEvent;
        std::chrono::milliseconds limit{500};
        int window = kWindow;

        static Seams real();
    };

    explicit PortScanRun(Seams seams = Seams::real(), QObject *parent = nullptr);
    ~PortScanRun() override;

    // The form's fields, as typed.
    QString hostText() const { return m_host; }
    QString startPortText() const { return m_startPort; }
    QString endPortText() const { return m_endPort; }
    bool rangeMode() const { return m_rangeMode; }
    void setHostText(const QString &text) { m_host = text; }
    void setStartPortText(const QString &text) { m_startPort = text; }
    void setEndPortText(const QString &text) { m_endPort = text; }
    void setRangeMode(bool on);

    bool scanning() const { return m_scanning; }
    bool done() const { return m_done; }
    QString errorText() const { return m_errorText; }
    QString statusText() const { return m_statusText; }
    double progress() const { return m_progress; }
    QList<int> openPorts() const { return m_openPorts; }
    bool cancelled() const { return m_cancelled; }
    bool isClosed() const { return m_closed; }

    // The first problem of the inputs as a translation key, none when they are fine; the
    // ports parsed leniently (sign, blanks, "0x").
    struct Range {
        int start = 0;
        int end = 0;
    };
    static std::optional<QString> validate(const QString &host, const QString &startText, const QString &endText,
                                           Range *range = nullptr);

    // The start button. Never throws.
    QCoro::Task<> _startPortScan();
    QCoro::Task<> _scanPorts(const QString &host, int start, int end);
    void _stopScan();
    // "Scan again": back to the form with the fields as they were.
    void scanAgain();
    void close();

    // The service usually found on a port, empty when none is known.
    static QString knownService(int port);

Q_SIGNALS:
    void changed();

private:
    // One port: connects, and afterwards takes the progress step.
    QCoro::Task<> checkAndCount(QString host, QList<QHostAddress> addresses, int port, int total,
                                std::shared_ptr<int> completed);
    QCoro::Task<bool> _checkPort(QList<QHostAddress> addresses, int port);

    Seams m_seams;
    std::shared_ptr<CancelToken> m_cancel;
    QString m_host;
    QString m_startPort = QStringLiteral("443");
    QString m_endPort = QStringLiteral("443");
    bool m_rangeMode = false;
    bool m_scanning = false;
    bool m_done = false;
    QString m_errorText;
    QString m_statusText;
    double m_progress = 0;
    QList<int> m_openPorts;
    bool m_cancelled = false;
    bool m_closed = false;
};

} // namespace quillon
