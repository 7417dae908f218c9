#pragma once

#include "nettools/toolbox/tcp_connector.h"
#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class CancelToken;

// The outcome of one HTTP GET of the diagnosis.
struct HttpProbeResult {
    bool success = false;
    int statusCode = 0; // 0 when no answer arrived
    std::optional<QString> data;
    std::optional<QString> error;
};

// The outcome of a TCP probe of one server record.
struct ServerProbeResult {
    bool success = false;
    qint64 responseTime = 0; // milliseconds
    std::optional<QString> error;
};

// The connection diagnosis: five checks run one after the other (internet, the standard
// servers, the selected server, the proxy core's installed component, the member service),
// each followed by a pause of a second. It only reads settings, the server catalogue and one
// file. Closing it ends the run at once: what is outstanding is aborted, no further check
// starts, nothing more changes and no event is logged.
class DiagnosticRun : public QObject {
    Q_OBJECT
public:
    static constexpr int kStepTotal = 5;
    enum Step { Network = 0, Service = 1, CurrentServer = 2, SystemPermission = 3, MemberSystem = 4 };

    static inline const QString kComponentPath = QStringLiteral("/Library/Application Support/Lumiscope/Morvex");
    static inline const QString kNetworkUrlKey = QStringLiteral("getipurldefault");
    static inline const QString kMemberUrlKey = QStringLiteral("paymentApiBaseUrl");
    static inline const QString kDefaultMemberUrl = QStringLiteral("https://pay.vantrel.net");
    static inline const QString kUserAgent =
        QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    static inline const QString kAccept = QStringLiteral("text/html,application/xhtml+xml,application/xml");

    // Everything the run reaches outside itself; real() is what the application uses.
    struct Seams {
        TcpConnect connect;
        Delay delay;
        std::function<QList<ServerEntry>()> allServers;
        std::function<QCoro::Task<std::optional<ServerEntry>>()> currentServer;
        std::function<QCoro::Task<QString>(const ServerEntry &)> serverDomain;
        // Why the proxy core's component cannot serve (see componentProblemHere()); none
        // when it can.
        std::function<std::optional<QString>()> componentProblem;
        std::function<void(const QString &)> logEvent;
        std::chrono::milliseconds tcpLimit{5000};
        std::chrono::milliseconds httpConnectTimeout{10000};
        std::chrono::milliseconds httpReceiveTimeout{10000};
        std::chrono::milliseconds pause{1000};

        static Seams real();
    };

    explicit DiagnosticRun(Seams seams = Seams::real(), QObject *parent = nullptr);
    ~DiagnosticRun() override;

    bool started() const { return m_started; }
    bool running() const { return m_running; }
    bool complete() const { return m_complete; }
    bool passed(int step) const { return m_passed.at(step); }
    QString details(int step) const { return m_details.at(step); }
    bool allPassed() const;
    // -1 before the first check, else the check running (or last run).
    int currentStep() const { return m_currentStep; }
    bool isClosed() const { return m_closed; }

    // The confirmation's start button, and the restart button of the finished diagnosis.
    void start();
    void restart();
    // Closing the dialog: aborts what is outstanding; the run then changes nothing more.
    void close();

    QCoro::Task<> _startDiagnosis();

    // The probes, for the checks (and tests).
    QCoro::Task<HttpProbeResult> _testHttpConnection(const QString &address);
    QCoro::Task<ServerProbeResult> _testServerConnection(const ServerEntry &record);
    // The connection time in milliseconds, none when it did not connect.
    QCoro::Task<std::optional<qint64>> _testTcpConnection(const QString &host, int port);
    // The record's port, 443 when it has none or it is not a number.
    static int portOf(const ServerEntry &record);
    // The component that connects on this platform: on macOS the proxy core's installed
    // file (kComponentPath; kComponentMissing when it is not there); elsewhere the stand-in
    // native host, whose proxy must be able to start (or run already) on the address and
    // ports a start would use. Its answer is the error code Connect would show for the same
    // state, such as "port_in_use".
    static std::optional<QString> componentProblemHere();
    static inline const QString kComponentMissing = QStringLiteral("component_missing");

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _checkNetworkConnection();
    QCoro::Task<> _checkServiceAvailability();
    QCoro::Task<> _checkCurrentServerAvailability();
    QCoro::Task<> _checkSystemPermission();
    QCoro::Task<> _checkMemberSystemAvailability();
    void beginStep(int step);
    void setResult(int step, bool pass, const QString &details);

    Seams m_seams;
    std::shared_ptr<CancelToken> m_cancel;
    bool m_started = false;
    bool m_running = false;
    bool m_complete = false;
    bool m_closed = false;
    std::array<bool, kStepTotal> m_passed{};
    std::array<QString, kStepTotal> m_details;
    int m_currentStep = 0;
};

} // namespace quillon
