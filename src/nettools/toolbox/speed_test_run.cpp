#include "nettools/toolbox/speed_test_run.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "proxy/config/core_listen_settings.h"
#include "proxy/net/cancel_token.h"
#include "proxy/net/http_client_types.h"
#include "proxy/net/tavoro_proxy_aware_adapter.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillon {

namespace {

const QString kPrefix = QStringLiteral("network_acceleration.speed_test.");

QString speedTestKey(const char *name)
{
    return kPrefix + QLatin1String(name);
}

// The leg was stopped or the test closed: the stop or the close has taken over.
struct LegCancelled {};

class LegFailure : public std::runtime_error {
public:
    explicit LegFailure(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Mbps from bytes and microseconds; microseconds so that a download that ends within a
// millisecond still has a speed.
double megabitsPerSecond(qint64 bytes, qint64 elapsedUs)
{
    const double seconds = double(elapsedUs) / 1e6;
    return double(bytes) / seconds * 8.0 / 1'000'000.0;
}

// The address as typed must be a complete http(s) address.
QUrl checkedAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw LegFailure(QStringLiteral("Invalid URL: \"%1\"").arg(address));
    return url;
}

QString withError(const QString &translationKey, const QString &error)
{
    return trKey(translationKey).replace(QStringLiteral("{error}"), error);
}

} // namespace

QPair<QString, int> SpeedTestRun::proxiedLegProxy()
{
    const CoreListenSettings listen = CoreListenSettings::current(false);
    return {listen.localHost(), int(listen.socksPort)};
}

SpeedComparison SpeedComparison::build(double directMbps, double proxiedMbps)
{
    const double difference = proxiedMbps - directMbps;
    const double percentage = directMbps > 0 ? difference / directMbps * 100.0 : 0.0;
    SpeedComparison out;
    out.proxyFaster = difference > 0;
    out.percent = QString::number(std::fabs(percentage), 'f', 1);
    out.difference = QString::number(std::fabs(difference), 'f', 2);
    return out;
}

SpeedTestRun::SpeedTestRun(bool proxyRunning, QObject *parent)
    : QObject(parent)
    , m_clock(&steadyMicroseconds)
    , m_proxyRunning(proxyRunning)
{
}

SpeedTestRun::~SpeedTestRun()
{
    cancelAllRequests();
}

QCoro::Task<> SpeedTestRun::startSpeedTest()
{
    if (m_closed || m_testing)
        co_return;
    QPointer<SpeedTestRun> self(this);
    try {
        co_await runDirectThenProxy();
    } catch (const std::exception &e) {
        if (!self || self->m_closed)
            co_return;
        m_errorText = withError(speedTestKey("error_general"), QString::fromStdString(e.what()));
        m_statusKey = speedTestKey("test_complete");
        m_testing = false;
        m_directLegRunning = false;
        m_proxyLegRunning = false;
        emitChanged();
    }
}

QCoro::Task<> SpeedTestRun::runDirectThenProxy()
{
    QPointer<SpeedTestRun> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("speedtest"));
    m_testing = true;
    m_showResults = false;
    m_errorText.clear();
    m_proxyLegFailed = false;
    m_directSpeed = 0;
    m_proxySpeed = 0;
    m_statusKey = speedTestKey("preparing");
    m_directProgress = 0;
    m_proxyProgress = 0;
    m_directLegRunning = true;
    m_proxyLegRunning = false;
    m_directToken.reset();
    m_proxyToken.reset();
    emitChanged();

    m_statusKey = speedTestKey("testing_direct");
    emitChanged();
    try {
        co_await testSpeed(Leg::Direct);
    } catch (const LegCancelled &) {
        co_return;
    } catch (const std::exception &e) {
        if (!self || self->m_closed)
            co_return;
        m_directLegRunning = false;
        m_errorText = withError(speedTestKey("error_direct"), QString::fromStdString(e.what()));
        m_testing = false;
        emitChanged();
        co_return;
    }
    if (!self || self->m_closed)
        co_return;
    m_directLegRunning = false;
    m_directProgress = 1;
    if (!m_proxyRunning) {
        finishRun();
        emitChanged();
        co_return;
    }
    // Once the direct download's progress was complete the proxied row could already be
    // stopped before its download began: the results stand, and no download starts.
    if (!m_testing)
        co_return;
    moveToProxyLeg();
    emitChanged();
    co_await runProxyLeg();
}

QCoro::Task<> SpeedTestRun::runProxyLeg()
{
    QPointer<SpeedTestRun> self(this);
    try {
        co_await testSpeed(Leg::Proxy);
    } catch (const LegCancelled &) {
        co_return;
    } catch (const std::exception &e) {
        if (!self || self->m_closed)
            co_return;
        m_proxyLegRunning = false;
        m_proxyLegFailed = true;
        m_errorText = withError(speedTestKey("error_proxy"), QString::fromStdString(e.what()));
        // The results show the direct speed; a proxied speed the leg never measured is no
        // figure to compare.
        finishRun();
        emitChanged();
        co_return;
    }
    if (!self || self->m_closed)
        co_return;
    m_proxyLegRunning = false;
    m_proxyProgress = 1;
    finishRun();
    emitChanged();
}

QCoro::Task<> SpeedTestRun::testSpeed(Leg leg)
{
    QPointer<SpeedTestRun> self(this);
    const Clock clock = m_clock; // the frame may outlive the test
    const QString address = m_address;
    const ClientTimeouts timeouts{std::chrono::milliseconds(0), m_receiveTimeout};

    const qint64 startUs = clock();
    auto token = std::make_shared<CancelToken>();
    (leg == Leg::Direct ? m_directToken : m_proxyToken) = token;

    HttpClientRequest request;
    request.url = checkedAddress(address);
    request.setHeader(QStringLiteral("User-Agent"), kUserAgent);
    // Bytes as sent: a compressed transfer would count other bytes than the announced length.
    request.setHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));

    // Both clients live in this frame, so a closed test leaves nothing half-destroyed behind.
    std::unique_ptr<QNetworkAccessManager> direct;
    std::unique_ptr<TavoroProxyAwareAdapter> proxied;
    StreamedResponse response;
    try {
        if (leg == Leg::Direct) {
            direct = std::make_unique<QNetworkAccessManager>();
            direct->setProxy(QNetworkProxy::NoProxy);
            response = co_await sendStreamed(*direct, request, timeouts, token.get());
        } else {
            const auto [host, port] = proxiedLegProxy();
            proxied = std::make_unique<TavoroProxyAwareAdapter>(host, port);
            qInfo().noquote() << QStringLiteral("开始代理下载测试文件: ") + address;
            response = co_await proxied->send(request, timeouts, token.get());
        }
    } catch (const HttpClientException &e) {
        if (token->isCancelled() || !self || self->m_closed)
            throw LegCancelled{};
        throw LegFailure(e.message());
    }
    if (!self || self->m_closed)
        throw LegCancelled{};
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw LegFailure(QStringLiteral("HTTP %1 %2").arg(response.statusCode).arg(response.reasonPhrase).trimmed());
    }

    const qint64 total = response.contentLength.value_or(-1);
    qint64 received = 0;
    while (std::optional<QByteArray> chunk = co_await response.nextChunk()) {
        if (token->isCancelled() || !self || self->m_closed)
            throw LegCancelled{};
        received += chunk->size(); // counted, then dropped
        onProgress(leg, received, total, clock() - startUs);
    }
    if (token->isCancelled() || !self || self->m_closed)
        throw LegCancelled{};
    if (response.failed())
        throw LegFailure(response.errorString());

    const qint64 elapsedUs = clock() - startUs;
    if (elapsedUs <= 0)
        co_return;
    const double speed = megabitsPerSecond(received, elapsedUs);
    if (leg == Leg::Direct) {
        m_directSpeed = speed;
        m_directProgress = 1;
        m_directLegRunning = false;
    } else {
        m_proxySpeed = speed;
        m_proxyProgress = 1;
        m_proxyLegRunning = false;
        finishRun();
    }
    emitChanged();
}

void SpeedTestRun::onProgress(Leg leg, qint64 received, qint64 total, qint64 elapsedUs)
{
    // Without an announced length there is no live progress.
    if (total <= 0 || m_closed || elapsedUs <= 0)
        return;
    const double progress = std::min(1.0, double(received) / double(total));
    const double speed = megabitsPerSecond(received, elapsedUs);
    if (leg == Leg::Direct) {
        m_directProgress = progress;
        m_directSpeed = speed;
    } else {
        m_proxyProgress = progress;
        m_proxySpeed = speed;
    }
    if (progress >= 0.999)
        legFinished(leg);
    emitChanged();
}

void SpeedTestRun::legFinished(Leg leg)
{
    if (leg == Leg::Direct) {
        m_directLegRunning = false;
        m_directProgress = 1;
        if (m_proxyRunning)
            moveToProxyLeg();
        else
            finishRun();
    } else {
        m_proxyLegRunning = false;
        m_proxyProgress = 1;
        finishRun();
    }
}

void SpeedTestRun::finishRun()
{
    m_showResults = true;
    m_statusKey = speedTestKey("test_complete");
    m_testing = false;
}

void SpeedTestRun::moveToProxyLeg()
{
    m_statusKey = speedTestKey("testing_proxy");
    m_proxyLegRunning = true;
}

void SpeedTestRun::stopDirectTest()
{
    if (m_closed || !m_directLegRunning)
        return;
    if (m_directToken && !m_directToken->isCancelled())
        m_directToken->cancel();
    m_directLegRunning = false;
    m_directProgress = 1; // the last live speed stays the result
    if (m_proxyRunning) {
        moveToProxyLeg();
        emitChanged();
        runProxyLeg(); // ends on its own; the stopped run no longer waits for anything
        return;
    }
    finishRun();
    emitChanged();
}

void SpeedTestRun::stopProxyTest()
{
    if (m_closed || !m_proxyLegRunning)
        return;
    if (m_proxyToken && !m_proxyToken->isCancelled())
        m_proxyToken->cancel();
    m_proxyLegRunning = false;
    m_proxyProgress = 1;
    finishRun();
    emitChanged();
}

void SpeedTestRun::cancelAllRequests()
{
    m_closed = true;
    for (const auto &token : {m_directToken, m_proxyToken}) {
        if (token && !token->isCancelled())
            token->cancel();
    }
}

} // namespace quillon
