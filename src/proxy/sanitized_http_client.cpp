#include "proxy/sanitized_http_client.h"

#include "proxy/ip_literal.h"

#include <QNetworkProxy>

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

void SanitizedHttpClient::close()
{
    m_inner.reset();
}

} // namespace quillon
