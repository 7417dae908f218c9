#include "proxy/net/tavoro_proxy_aware_adapter.h"

#include "proxy/net/ip_literal.h"

#include <QNetworkProxy>

namespace quillon {

namespace {

QString unusableMessage(const QString &host, int port)
{
    return QStringLiteral("SOCKS5 proxy %1:%2 is not an IP address and port").arg(host).arg(port);
}

} // namespace

TavoroProxyAwareAdapter::TavoroProxyAwareAdapter(const QString &proxyHost, int port)
    : m_proxyHost(proxyHost)
    , m_port(port)
{
}

TavoroProxyAwareAdapter::~TavoroProxyAwareAdapter() = default;

bool TavoroProxyAwareAdapter::isUsable() const
{
    return isIpLiteral(m_proxyHost) && m_port > 0 && m_port <= 65535;
}

QNetworkAccessManager &TavoroProxyAwareAdapter::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, m_proxyHost, quint16(m_port));
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability
                              | QNetworkProxy::TunnelingCapability);
        m_manager->setProxy(proxy);
    }
    return *m_manager;
}

QCoro::Task<HttpResult> TavoroProxyAwareAdapter::fetch(QNetworkRequest request, QByteArray verb, QByteArray body,
                                                       ClientTimeouts timeouts, CancelToken *cancel)
{
    if (!isUsable()) {
        HttpResult failed;
        failed.error = QNetworkReply::ProxyNotFoundError;
        failed.errorString = unusableMessage(m_proxyHost, m_port);
        co_return failed;
    }
    co_return co_await fetchWithTimeouts(manager(), std::move(request), std::move(verb), std::move(body), timeouts,
                                         cancel);
}

QCoro::Task<StreamedResponse> TavoroProxyAwareAdapter::send(HttpClientRequest request, ClientTimeouts timeouts,
                                                            CancelToken *cancel)
{
    if (!isUsable())
        throw HttpClientException(unusableMessage(m_proxyHost, m_port), QNetworkReply::ProxyNotFoundError, false);
    co_return co_await sendStreamed(manager(), request, timeouts, cancel);
}

} // namespace quillon
