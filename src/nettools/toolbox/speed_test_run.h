#pragma once

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon {

class CancelToken;

// The outcome of comparing the proxied speed with the direct one.
struct SpeedComparison {
    bool proxyFaster = false;
    QString percent;    // absolute percentage, 1 decimal
    QString difference; // absolute difference in Mbps, 2 decimals

    static SpeedComparison build(double directMbps, double proxiedMbps);
};

// One speed test: a download of the address directly and, when the proxy ran as the test
// was opened, again through the proxy's local SOCKS5 port. The bytes are counted as they
// arrive and dropped. Everything runs on the event loop; the two legs never overlap.
class SpeedTestRun : public QObject {
    Q_OBJECT
public:
    // Monotonic microseconds.
    using Clock = std::function<qint64()>;

    static inline const QString kUserAgent =
        QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/120.0.0.0 Safari/537.36");

    // `proxyRunning` is the proxy's state when the test was opened; it is never read again.
    explicit SpeedTestRun(bool proxyRunning, QObject *parent = nullptr);
    ~SpeedTestRun() override;

    // The SOCKS5 host and port the proxied leg goes through: where a program on this
    // machine reaches the core, as the engine decided it for the start.
    static QPair<QString, int> proxiedLegProxy();

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The silence after which a leg fails (30 s).
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }

    // The address field's text as typed; each leg reads it when it starts.
    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }

    bool testing() const { return m_testing; }
    bool proxyRunning() const { return m_proxyRunning; }
    bool showResults() const { return m_showResults; }
    double directSpeed() const { return m_directSpeed; }
    double proxySpeed() const { return m_proxySpeed; }
    double directProgress() const { return m_directProgress; }
    double proxyProgress() const { return m_proxyProgress; }
    bool directLegRunning() const { return m_directLegRunning; }
    bool proxyLegRunning() const { return m_proxyLegRunning; }
    QString errorText() const { return m_errorText; }
    // The results compare the two speeds only when the proxied leg ran and did not fail.
    bool comparisonAvailable() const { return m_proxyRunning && !m_proxyLegFailed; }
    // A translation key, or empty.
    QString statusKey() const { return m_statusKey; }
    bool isClosed() const { return m_closed; }

    // One run (the start button). Never throws; failures land in the error text.
    QCoro::Task<> startSpeedTest();
    // The stop buttons of the two legs' rows.
    void stopDirectTest();
    void stopProxyTest();
    // Closing: cancels what runs; the run then ends without touching the state.
    void cancelAllRequests();

Q_SIGNALS:
    void changed();

private:
    enum class Leg { Direct, Proxy };

    QCoro::Task<> runDirectThenProxy();
    // The proxied leg with its own ending: results on success, "error_proxy" on failure.
    QCoro::Task<> runProxyLeg();
    // One download; throws on failure (a cancellation as a cancellation).
    QCoro::Task<> testSpeed(Leg leg);
    void onProgress(Leg leg, qint64 received, qint64 total, qint64 elapsedUs);
    void legFinished(Leg leg);
    void finishRun();
    void moveToProxyLeg();
    void emitChanged() { Q_EMIT changed(); }

    Clock m_clock;
    std::chrono::milliseconds m_receiveTimeout{30000};
    QString m_address;
    bool m_testing = false;
    const bool m_proxyRunning;
    bool m_showResults = false;
    double m_directSpeed = 0;
    double m_proxySpeed = 0;
    double m_directProgress = 0;
    double m_proxyProgress = 0;
    bool m_directLegRunning = false;
    bool m_proxyLegRunning = false;
    bool m_proxyLegFailed = false;
    QString m_errorText;
    QString m_statusKey;
    bool m_closed = false;
    std::shared_ptr<CancelToken> m_directToken;
    std::shared_ptr<CancelToken> m_proxyToken;
};

} // namespace quillon
