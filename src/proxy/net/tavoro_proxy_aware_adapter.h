#pragma once

#include "proxy/net/http_client_types.h"

#include <QNetworkAccessManager>
#include <QString>

#include <memory>

namespace quillon {

// Sends every request of its owner through a SOCKS5 proxy, normally the proxy core's local
// SOCKS port. Target names go to the proxy unresolved; TLS for "https" is set up through
// the tunnel for the target's name. The proxy host must be an IP address: any other host
// fails every request instead of being looked up.
class TavoroProxyAwareAdapter {
public:
    TavoroProxyAwareAdapter(const QString &proxyHost, int port);
    ~TavoroProxyAwareAdapter();

    QString proxyHost() const { return m_proxyHost; }
    int port() const { return m_port; }
    bool isUsable() const;

    // Performs one request and reads the whole reply; failures are in the result.
    QCoro::Task<HttpResult> fetch(QNetworkRequest request, QByteArray verb = QByteArrayLiteral("GET"),
                                  QByteArray body = {}, ClientTimeouts timeouts = {},
                                  CancelToken *cancel = nullptr);
    // The same, answering once the head arrived; throws HttpClientException without an answer.
    // Cancelling `cancel` aborts the exchange, before the head (it throws) or in the body.
    QCoro::Task<StreamedResponse> send(HttpClientRequest request, ClientTimeouts timeouts = {},
                                       CancelToken *cancel = nullptr);

private:
    QNetworkAccessManager &manager();

    QString m_proxyHost;
    int m_port;
    std::unique_ptr<QNetworkAccessManager> m_manager; // made on the first request, then kept
};

} // namespace quillon
