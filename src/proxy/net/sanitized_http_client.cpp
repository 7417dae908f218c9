#include "proxy/net/sanitized_http_client.h"

#include "proxy/net/cancel_token.h"
#include "proxy/net/ip_literal.h"

#include <QNetworkProxy>
#include <QTimer>

#include <stdexcept>

namespace quillon {

SanitizedHttpClient::SanitizedHttpClient(const std::optional<QString> &proxyHost, std::optional<int> proxyPort)
    : m_inner(std::make_unique<QNetworkAccessManager>())
{
    m_inner->setProxy(QNetworkProxy::NoProxy);
    if (proxyHost && proxyPort && !proxyHost->isEmpty()) {
        if (!isIpLiteral(*proxyHost))
            throw std::invalid_argument("SOCKS5 proxy host is not an IP address: " + proxyHost->toStdString());
        if (*proxyPort < 1 || *proxyPort > 65535)
            throw std::invalid_argument("SOCKS5 proxy port out of range");
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, *proxyHost, quint16(*proxyPort));
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability
                              | QNetworkProxy::TunnelingCapability);
        m_inner->setProxy(proxy);
        m_proxyHost = proxyHost;
        m_proxyPort = proxyPort;
    }
}

SanitizedHttpClient::~SanitizedHttpClient() = default;

std::optional<QString> SanitizedHttpClient::cleanHeaderValue(const QString &value)
{
    const bool wide = std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() > 127; });
    if (!wide)
        return value;
    QString out;
    out.reserve(value.size());
    for (QChar c : value)
        out.append(c.unicode() >= 32 && c.unicode() <= 126 ? c : QLatin1Char(' '));
    for (int pass = 0; pass < 2; ++pass)
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    out = out.trimmed();
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

void SanitizedHttpClient::cleanHeaders(HttpClientRequest &request)
{
    QList<QPair<QString, QString>> kept;
    for (const auto &h : std::as_const(request.headers)) {
        if (auto value = cleanHeaderValue(h.second))
            kept.append({h.first, *value});
    }
    request.headers = kept;
}

QCoro::Task<StreamedResponse> SanitizedHttpClient::send(HttpClientRequest request)
{
    if (!m_inner)
        throw HttpClientException(QStringLiteral("client closed"), QNetworkReply::OperationCanceledError, false);
    cleanHeaders(request);
    co_return co_await sendStreamed(*m_inner, request, m_timeouts);
}

QCoro::Task<HttpResult> SanitizedHttpClient::fetch(HttpClientRequest request, std::chrono::milliseconds limit)
{
    if (!m_inner) {
        HttpResult closed;
        closed.error = QNetworkReply::OperationCanceledError;
        closed.errorString = QStringLiteral("client closed");
        co_return closed;
    }
    cleanHeaders(request);
    // The whole-exchange limit: a timer that cancels the request, however it trickles.
    CancelToken cancel;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool expired = false;
    QObject::connect(&deadline, &QTimer::timeout, &cancel, [&expired, &cancel] {
        expired = true;
        cancel.cancel();
    });
    if (limit.count() > 0)
        deadline.start(limit);
    HttpResult result = co_await fetchWithTimeouts(*m_inner, toNetworkRequest(request), request.method, request.body,
                                                   m_timeouts, &cancel);
    // A body cut off by the limit is no answer either; a reply that was complete when the
    // limit struck stands.
    if (expired && result.error == QNetworkReply::OperationCanceledError) {
        result.timedOut = true;
        result.error = QNetworkReply::TimeoutError;
        result.errorString = QStringLiteral("timed out");
    }
    co_return result;
}

namespace {

QCoro::Task<HttpResult> sendForBackend(std::shared_ptr<SanitizedHttpClient> client, BackendRequest request)
{
    HttpClientRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    http.body = request.body;
    co_return co_await client->fetch(std::move(http), request.timeout);
}

} // namespace

BackendTransport SanitizedHttpClient::backendTransport(std::optional<QString> proxyHost, std::optional<int> proxyPort)
{
    auto client = std::make_shared<SanitizedHttpClient>(proxyHost, proxyPort);
    return [client](BackendRequest request) { return sendForBackend(client, std::move(request)); };
}

void SanitizedHttpClient::close()
{
    m_inner.reset();
}

} // namespace quillon
