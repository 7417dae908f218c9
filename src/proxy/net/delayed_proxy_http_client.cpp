#include "proxy/net/delayed_proxy_http_client.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace quillon {

DelayedProxyHttpClient::DelayedProxyHttpClient(ProxyFinder finder)
    : m_finder(finder ? std::move(finder) : ProxyFinder(&DelayedProxyHttpClient::environmentFinder))
{
}

DelayedProxyHttpClient::~DelayedProxyHttpClient() = default;

QCoro::Task<QString> DelayedProxyHttpClient::environmentFinder(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &p : proxies) {
        if (p.type() == QNetworkProxy::HttpProxy)
            co_return QStringLiteral("PROXY %1:%2").arg(p.hostName()).arg(p.port());
    }
    co_return QStringLiteral("DIRECT");
}

std::optional<QNetworkProxy> DelayedProxyHttpClient::parseDirective(const QString &directive)
{
    const QString d = directive.trimmed();
    if (d.isEmpty() || d.compare(QLatin1String("DIRECT"), Qt::CaseInsensitive) == 0)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    if (!d.startsWith(QLatin1String("PROXY "), Qt::CaseInsensitive))
        return std::nullopt;
    const QString authority = d.mid(6).trimmed();
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = authority.mid(colon + 1).toUInt(&ok);
    QString host = authority.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!ok || port == 0 || port > 65535 || host.isEmpty())
        return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port));
}

QNetworkAccessManager *DelayedProxyHttpClient::managerFor(const QString &directive)
{
    auto it = m_managers.find(directive);
    if (it != m_managers.end())
        return it->get();
    const std::optional<QNetworkProxy> proxy = parseDirective(directive);
    if (!proxy)
        return nullptr;
    auto manager = std::make_shared<QNetworkAccessManager>();
    manager->setProxy(*proxy);
    m_managers.insert(directive, manager);
    return manager.get();
}

QCoro::Task<DelayedProxyHttpClient::OpenedRequest> DelayedProxyHttpClient::_openUrl(const QByteArray &method,
                                                                                   const QUrl &url)
{
    OpenedRequest opened;
    opened.request.method = method.toUpper();
    opened.request.url = url;
    opened.proxyForUrl = co_await m_finder(url);
    if (opened.proxyForUrl.isEmpty())
        opened.proxyForUrl = QStringLiteral("DIRECT");
    opened.m_client = this;
    co_return opened;
}

QCoro::Task<StreamedResponse> DelayedProxyHttpClient::OpenedRequest::send(CancelToken *cancel)
{
    DelayedProxyHttpClient *client = m_client;
    if (!client || client->m_closed)
        throw HttpClientException(QStringLiteral("client closed"), QNetworkReply::OperationCanceledError, false);
    QNetworkAccessManager *manager = client->managerFor(proxyForUrl);
    if (!manager)
        throw HttpClientException(QStringLiteral("invalid proxy directive: ") + proxyForUrl,
                                  QNetworkReply::ProxyNotFoundError, false);
    co_return co_await sendStreamed(*manager, request, client->m_timeouts, cancel);
}

} // namespace quillon
