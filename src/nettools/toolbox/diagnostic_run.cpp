#include "nettools/toolbox/diagnostic_run.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "native/stand_in_host.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/core_listen_settings.h"
#include "proxy/net/cancel_token.h"
#include "proxy/net/http_client_types.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <exception>

namespace quillon {

namespace {

QString dtr(const char *name)
{
    return trKey(QStringLiteral("network_acceleration.diagnostic.") + QLatin1String(name));
}

QString dtr(const char *name, const QString &param, const QString &value)
{
    return trKey(QStringLiteral("network_acceleration.diagnostic.") + QLatin1String(name), {{param, value}});
}

QString nameOf(const ServerEntry &record)
{
    return record.contains(QStringLiteral("namecn")) ? record.text(QStringLiteral("namecn")) : dtr("unknown");
}

QString failureText(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// A failed exchange as its kind, in the interface language, with the network's own message.
QString failureText(const HttpResult &result)
{
    const QString error = QStringLiteral("error");
    if (result.timedOut)
        return dtr("failure_timeout", error, result.errorString);
    // The status itself is named by the texts this goes into.
    if (result.status != 0 && !isSuccessStatus(result.status))
        return dtr("failure_bad_response");
    if (result.error == QNetworkReply::OperationCanceledError)
        return dtr("failure_cancelled", error, result.errorString);
    return dtr("failure_connection", error, result.errorString);
}

} // namespace

DiagnosticRun::Seams DiagnosticRun::Seams::real()
{
    Seams seams;
    seams.connect = tcp_connector::realConnect();
    seams.delay = tcp_connector::realDelay();
    seams.allServers = [] { return ServerCoreManager::getAllServersList(); };
    seams.currentServer = [] { return ServerCoreManager::getCurrentServer(); };
    seams.serverDomain = [](const ServerEntry &record) { return ServerCoreManager::getServerDomainWithSrv(record); };
    seams.logEvent = [](const QString &name) { EventLoggingService::instance().logEvent(name); };
    seams.componentProblem = &DiagnosticRun::componentProblemHere;
    return seams;
}

DiagnosticRun::DiagnosticRun(Seams seams, QObject *parent)
    : QObject(parent)
    , m_seams(std::move(seams))
    , m_cancel(std::make_shared<CancelToken>())
{
}

DiagnosticRun::~DiagnosticRun()
{
    close();
}

bool DiagnosticRun::allPassed() const
{
    return std::all_of(m_passed.begin(), m_passed.end(), [](bool p) { return p; });
}

void DiagnosticRun::start()
{
    if (m_closed || m_running)
        return;
    m_started = true;
    m_running = true;
    _startDiagnosis(); // ends on its own; it never throws
}

void DiagnosticRun::restart()
{
    if (m_closed || m_running)
        return;
    m_started = true;
    m_running = true;
    m_complete = false;
    m_passed.fill(false);
    for (QString &d : m_details)
        d.clear();
    m_currentStep = 0;
    _startDiagnosis();
}

void DiagnosticRun::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cancel->cancel();
}

void DiagnosticRun::beginStep(int step)
{
    m_currentStep = step;
    m_details[step].clear();
    Q_EMIT changed();
}

void DiagnosticRun::setResult(int step, bool pass, const QString &details)
{
    m_passed[step] = pass;
    m_details[step] = details;
    Q_EMIT changed();
}

QCoro::Task<> DiagnosticRun::_startDiagnosis()
{
    QPointer<DiagnosticRun> self(this);
    const Delay delay = m_seams.delay;
    const auto cancel = m_cancel;
    const auto pause = m_seams.pause;
    m_currentStep = -1;
    m_passed.fill(false);
    for (QString &d : m_details)
        d.clear();
    m_running = true;
    m_complete = false;
    Q_EMIT changed();

    for (int step = Network; step <= MemberSystem; ++step) {
        switch (step) {
        case Network: co_await _checkNetworkConnection(); break;
        case Service: co_await _checkServiceAvailability(); break;
        case CurrentServer: co_await _checkCurrentServerAvailability(); break;
        case SystemPermission: co_await _checkSystemPermission(); break;
        default: co_await _checkMemberSystemAvailability(); break;
        }
        if (!self || m_closed)
            co_return;
        co_await delay(pause, cancel);
        if (!self || m_closed)
            co_return;
    }
    m_running = false;
    m_complete = true;
    Q_EMIT changed();
    m_seams.logEvent(QStringLiteral("diagnosis"));
}

QCoro::Task<HttpProbeResult> DiagnosticRun::_testHttpConnection(const QString &address)
{
    const QString url = address; // the caller's text may be gone once this waits
    const auto cancel = m_cancel;
    const ClientTimeouts timeouts{m_seams.httpConnectTimeout, m_seams.httpReceiveTimeout};
    HttpProbeResult out;
    try {
        QNetworkAccessManager client;
        client.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("User-Agent", kUserAgent.toUtf8());
        request.setRawHeader("Accept", kAccept.toUtf8());
        const HttpResult result =
            co_await fetchWithTimeouts(client, request, QByteArrayLiteral("GET"), {}, timeouts, cancel.get());
        if (isSuccessStatus(result.status) && result.error == QNetworkReply::NoError) {
            out.success = true;
            out.statusCode = result.status;
            // A JSON object is an answer about the address: its `ip`, or none when it lacks one.
            const QJsonDocument json = QJsonDocument::fromJson(result.body);
            if (json.isObject()) {
                const QJsonValue ip = json.object().value(QStringLiteral("ip"));
                if (!ip.isUndefined() && !ip.isNull())
                    out.data = ip.toVariant().toString();
            } else {
                out.data = QString::fromUtf8(result.body).trimmed();
            }
            co_return out;
        }
        out.statusCode = result.status;
        out.error = failureText(result);
    } catch (const std::exception &e) {
        out = HttpProbeResult{};
        out.error = failureText(e);
    }
    co_return out;
}

QCoro::Task<std::optional<qint64>> DiagnosticRun::_testTcpConnection(const QString &host, int port)
{
    const QString h = host;
    const TcpConnect connect = m_seams.connect;
    const TcpConnectResult result = co_await connect(h, port, m_seams.tcpLimit, m_cancel);
    if (!result.connected)
        co_return std::nullopt;
    // A connection made within the first millisecond (a loopback or LAN server) is a success too.
    qDebug().noquote() << QStringLiteral("TCP connection to %1:%2 successful, response time: %3 ms")
                              .arg(h)
                              .arg(port)
                              .arg(result.elapsedMs);
    co_return result.elapsedMs;
}

std::optional<QString> DiagnosticRun::componentProblemHere()
{
#ifdef Q_OS_MACOS
    if (!QFileInfo(kComponentPath).isFile())
        return kComponentMissing;
    return std::nullopt;
#else
    // The address and ports of the engine's own decision at a start: a listenHost that is no
    // address ("localhost") or off loopback without authenticated sharing ("0.0.0.0") is
    // listened on as 127.0.0.1 there, so it is here.
    const CoreListenSettings listen = CoreListenSettings::current(false);
    const auto port = [](qint64 value) { return value > 0 && value <= 65535 ? quint16(value) : quint16(0); };
    return StandInHost::instance().proxyStartProblem(QHostAddress(listen.listenHost), port(listen.socksPort),
                                                     port(listen.httpPort));
#endif
}

int DiagnosticRun::portOf(const ServerEntry &record)
{
    const QString key = QStringLiteral("port");
    if (!record.contains(key))
        return 443;
    if (record.isText(key))
        return int(AppSetting::parseInt(record.text(key)).value_or(443));
    return int(record.integer(key).value_or(443));
}

QCoro::Task<ServerProbeResult> DiagnosticRun::_testServerConnection(const ServerEntry &record)
{
    QPointer<DiagnosticRun> self(this);
    const ServerEntry entry = record;
    const auto serverDomain = m_seams.serverDomain;
    ServerProbeResult out;
    try {
        const QString host = co_await serverDomain(entry);
        if (!self || m_closed) {
            out.error = QStringLiteral("cancelled");
            co_return out;
        }
        const std::optional<qint64> ms = co_await _testTcpConnection(host, portOf(entry));
        out.success = ms.has_value();
        out.responseTime = ms.value_or(0);
        if (!ms)
            out.error = QStringLiteral("connection failed");
    } catch (const std::exception &e) {
        out = ServerProbeResult{};
        out.error = failureText(e);
    }
    co_return out;
}

QCoro::Task<> DiagnosticRun::_checkNetworkConnection()
{
    QPointer<DiagnosticRun> self(this);
    beginStep(Network);
    try {
        const QString url = AppSetting::getUserStringConfig(kNetworkUrlKey, CommonUtil::kDefaultGeoIpUrl);
        const HttpProbeResult r = co_await _testHttpConnection(url);
        if (!self || m_closed)
            co_return;
        if (r.success) {
            setResult(Network, true,
                      dtr("network_connected").replace(QStringLiteral("{ip}"), r.data.value_or(dtr("unknown"))));
        } else {
            setResult(Network, false,
                      dtr("network_connection_failed")
                          .replace(QStringLiteral("{status}"), QString::number(r.statusCode))
                          .replace(QStringLiteral("{error}"), r.error.value_or(dtr("unknown"))));
        }
    } catch (const std::exception &e) {
        if (!self || m_closed)
            co_return;
        setResult(Network, false, dtr("network_connection_error").replace(QStringLiteral("{error}"), failureText(e)));
    }
}

QCoro::Task<> DiagnosticRun::_checkServiceAvailability()
{
    QPointer<DiagnosticRun> self(this);
    beginStep(Service);
    QList<ServerEntry> servers;
    try {
        servers = m_seams.allServers();
    } catch (const std::exception &e) {
        setResult(Service, false, dtr("service_error").replace(QStringLiteral("{error}"), failureText(e)));
        co_return;
    }
    if (servers.isEmpty()) {
        setResult(Service, false, dtr("service_unavailable"));
        co_return;
    }
    std::stable_sort(servers.begin(), servers.end(), [](const ServerEntry &a, const ServerEntry &b) {
        return a.integer(QStringLiteral("id")).value_or(0) < b.integer(QStringLiteral("id")).value_or(0);
    });

    QStringList lines;
    bool pass = true;
    int successes = 0;
    for (const ServerEntry &record : std::as_const(servers)) {
        const QString name = nameOf(record);
        try {
            const ServerProbeResult r = co_await _testServerConnection(record);
            if (!self || m_closed)
                co_return;
            if (r.success) {
                lines << dtr("server_connected")
                             .replace(QStringLiteral("{name}"), name)
                             .replace(QStringLiteral("{time}"), QString::number(r.responseTime));
                ++successes;
            } else {
                pass = false;
                lines << dtr("server_connection_failed").replace(QStringLiteral("{name}"), name);
            }
        } catch (const std::exception &e) {
            if (!self || m_closed)
                co_return;
            pass = false;
            lines << dtr("server_connection_error")
                         .replace(QStringLiteral("{name}"), name)
                         .replace(QStringLiteral("{error}"), failureText(e));
        }
        // Three answering servers are enough, whether or not more records follow.
        if (successes >= 3) {
            pass = true;
            break;
        }
    }
    setResult(Service, pass, lines.join(QLatin1Char('\n')));
}

QCoro::Task<> DiagnosticRun::_checkCurrentServerAvailability()
{
    QPointer<DiagnosticRun> self(this);
    beginStep(CurrentServer);
    std::optional<ServerEntry> server;
    try {
        server = co_await m_seams.currentServer();
    } catch (const std::exception &) {
        server.reset();
    }
    if (!self || m_closed)
        co_return;
    if (!server || server->isEmpty()) {
        setResult(CurrentServer, false, dtr("current_server_unavailable"));
        co_return;
    }
    try {
        const ServerProbeResult r = co_await _testServerConnection(*server);
        if (!self || m_closed)
            co_return;
        const QString head = dtr("current_server").replace(QStringLiteral("{name}"), nameOf(*server));
        if (r.success) {
            setResult(CurrentServer, true,
                      head + QLatin1Char(' ')
                          + dtr("current_server_connected").replace(QStringLiteral("{time}"), QString::number(r.responseTime)));
        } else {
            setResult(CurrentServer, false, head + QLatin1Char(' ') + dtr("current_server_connection_failed"));
        }
    } catch (const std::exception &e) {
        if (!self || m_closed)
            co_return;
        setResult(CurrentServer, false, dtr("current_server_error").replace(QStringLiteral("{error}"), failureText(e)));
    }
}

QCoro::Task<> DiagnosticRun::_checkSystemPermission()
{
    beginStep(SystemPermission);
    m_passed[SystemPermission] = false;
    const std::optional<QString> problem =
        m_seams.componentProblem ? m_seams.componentProblem() : std::optional<QString>(kComponentMissing);
    if (!problem) {
        setResult(SystemPermission, true, dtr("system_permission_granted"));
    } else if (*problem == kComponentMissing) {
        setResult(SystemPermission, false, dtr("system_permission_denied"));
    } else {
        // The words Connect shows for the same cause.
        setResult(SystemPermission, false, trKey(QStringLiteral("controlpanelpage_fix.") + *problem));
    }
    co_return;
}

QCoro::Task<> DiagnosticRun::_checkMemberSystemAvailability()
{
    QPointer<DiagnosticRun> self(this);
    beginStep(MemberSystem);
    try {
        const QString url = AppSetting::getUserStringConfig(kMemberUrlKey, kDefaultMemberUrl);
        const HttpProbeResult r = co_await _testHttpConnection(url);
        if (!self || m_closed)
            co_return;
        if (r.success) {
            setResult(MemberSystem, true,
                      dtr("member_system_available").replace(QStringLiteral("{status}"), QString::number(r.statusCode)));
        } else {
            setResult(MemberSystem, false,
                      dtr("member_system_unavailable")
                          .replace(QStringLiteral("{status}"), QString::number(r.statusCode))
                          .replace(QStringLiteral("{error}"), r.error.value_or(dtr("unknown"))));
        }
    } catch (const std::exception &e) {
        if (!self || m_closed)
            co_return;
        setResult(MemberSystem, false, dtr("member_system_error").replace(QStringLiteral("{error}"), failureText(e)));
    }
}

} // namespace quillon
