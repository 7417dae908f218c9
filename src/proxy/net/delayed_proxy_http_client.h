#pragma once

#include "proxy/net/http_client_types.h"

#include <QHash>
#include <QNetworkProxy>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace quillon {

// An HTTP client whose proxy is worked out, possibly asynchronously, before each request.
// The finder answers a directive in the form of a proxy auto-configuration result:
// "DIRECT" or "PROXY host:port".
class DelayedProxyHttpClient {
public:
    using ProxyFinder = std::function<QCoro::Task<QString>(const QUrl &)>;

    // One request opened with the directive computed for it; headers may still be added.
    class OpenedRequest {
    public:
        HttpClientRequest request;
        QString proxyForUrl; // the directive this very request uses

        // Cancelling `cancel` aborts the exchange (before the head it then throws).
        QCoro::Task<StreamedResponse> send(CancelToken *cancel = nullptr);

    private:
        friend class DelayedProxyHttpClient;
        DelayedProxyHttpClient *m_client = nullptr;
    };

    // Without a finder, the proxy of the environment (http_proxy, https_proxy, no_proxy).
    explicit DelayedProxyHttpClient(ProxyFinder finder = {});
    ~DelayedProxyHttpClient();

    QCoro::Task<OpenedRequest> _openUrl(const QByteArray &method, const QUrl &url);
    QCoro::Task<OpenedRequest> getUrl(const QUrl &url) { return _openUrl(QByteArrayLiteral("GET"), url); }

    void setConnectionTimeout(std::chrono::milliseconds timeout) { m_timeouts.connect = timeout; }
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_timeouts.receive = timeout; }
    ClientTimeouts timeouts() const { return m_timeouts; }

    // New requests fail; running exchanges finish.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

    // "DIRECT" (or empty) -> no proxy; "PROXY host:port" -> that HTTP proxy; else none.
    static std::optional<QNetworkProxy> parseDirective(const QString &directive);
    static QCoro::Task<QString> environmentFinder(const QUrl &url);

private:
    QNetworkAccessManager *managerFor(const QString &directive);

    ProxyFinder m_finder;
    ClientTimeouts m_timeouts;
    bool m_closed = false;
    // One manager per directive, so each request is sent with exactly the proxy computed
    // for it even while another request with a different directive is running.
    QHash<QString, std::shared_ptr<QNetworkAccessManager>> m_managers;
};

} // namespace quillon
