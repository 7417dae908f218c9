#pragma once

#include "proxy/net/cancel_token.h"
#include "proxy/net/ip_util.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace quillon {

// The toolbox's rules that need no window: the grid's shape, the texts of an IP lookup
// answer and of the DNS list, and one run of the IP lookup.
namespace toolbox {

constexpr int kWideMinWidth = 600;

// Three columns of square cells from 600 logical pixels of grid width, else two columns of
// cells 0.9 as wide as they are high.
int gridColumns(int width);
double cellWidthToHeight(int width);

// The text of one lookup answer: "Unknown" for a failed one; the address alone without a
// country; else the address, a blank, a line break and the location in parentheses (country,
// region, city for a Chinese-language user, city, region, country for anyone else; empty
// parts keep their place), with Taiwan, Hong Kong and Macao named as parts of China.
QString ipAnswerText(const IpInfoResult &answer, bool chinese);

// The text of a DNS list answer's `dnsEntries`: a text as it comes ("[]" when empty, as a
// failed query leaves it), a list as its items in brackets, "Unknown" without the key.
QString dnsEntriesText(const QVariantMap &answer);

} // namespace toolbox

// What an IP lookup found.
struct IpLookupReport {
    enum class Verdict {
        None,        // the proxy is off: only the direct address was looked up
        SameAddress, // the proxy does not change the address the outside sees
        GlobalMode,
        SmartMode,
    };

    bool proxyRunning = false;
    bool globalMode = false;
    QString directText;
    // Why the direct lookup found nothing ("Unknown"), and its technical detail.
    FetchFailure directFailure = FetchFailure::None;
    QString directError;
    QString proxiedText; // only while the proxy runs

    // Compares the two texts whole, location included.
    Verdict verdict() const;
};

// One run of the IP lookup: the direct lookup, then (only while the proxy runs) the lookup
// through the local SOCKS5 port; both share one cancel token, so cancel() stops whichever
// is under way. The run reads the settings it needs as it goes.
class IpLookupRun : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        enum class Kind { Cancelled, Report, Failure };
        Kind kind = Kind::Cancelled;
        IpLookupReport report; // for Report; proxyRunning and globalMode for Failure too
        QString failureText;   // for Failure
    };

    static inline const QString kProxyFailure = QStringLiteral("Failed to get proxy IP");

    // `proxyRunning` is the proxy state for the whole run; the global mode is read now.
    explicit IpLookupRun(bool proxyRunning, QObject *parent = nullptr);

    // The SOCKS5 host and port of the lookup through the proxy: where a program on this
    // machine reaches the core, as the engine decided it for the start.
    static QPair<QString, int> proxiedLookupProxy();

    bool proxyRunning() const { return m_proxyRunning; }
    bool globalMode() const { return m_globalMode; }

    // Never throws: a failure is an outcome.
    QCoro::Task<Outcome> run();

    // Stops the run: it ends as cancelled, whatever arrives later.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    CancelToken *token() { return &m_token; }

private:
    QCoro::Task<Outcome> lookUp();

    bool m_proxyRunning;
    bool m_globalMode;
    bool m_cancelled = false;
    CancelToken m_token;
};

} // namespace quillon
