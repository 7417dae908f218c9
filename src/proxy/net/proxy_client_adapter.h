#pragma once

#include "proxy/net/delayed_proxy_http_client.h"

#include <QNetworkProxyFactory>
#include <QUrl>

#include <functional>

namespace quillon {

// For code that drives a QNetworkAccessManager itself: every request's proxy is the local
// HTTP port where the core listens (CoreListenSettings, through the adapter's local host
// source) and setting `httpPort`, as they stand when the request is made.
class LocalHttpProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;
};

// Sends every request through the proxy core's local HTTP port (the address the core
// listens on and setting `httpPort`, read anew for each request). The AI chat streams its replies through it.
class ProxyClientAdapter {
public:
    static inline const QString kOpenAiApiDomain = QStringLiteral("api.openai.com");

    ProxyClientAdapter();

    // Streams the body as it arrives. Throws HttpClientException when no answer arrives.
    // Cancelling `cancel` aborts the exchange.
    QCoro::Task<StreamedResponse> send(HttpClientRequest request, CancelToken *cancel = nullptr);
    // Reads the whole body as UTF-8; a body that cannot be read or decoded answers status 500.
    QCoro::Task<HttpClientResponse> get(const QUrl &url, const QList<QPair<QString, QString>> &headers = {});
    void close() { m_client.close(); }

    DelayedProxyHttpClient &client() { return m_client; }

    // The directive for the local HTTP port as the settings stand now.
    static QString localProxyDirective();
    // Where the directive points: the address a client on this machine reaches the core at.
    // The listening settings decide it and install themselves as the source when the layer
    // is loaded (config/core_listen_settings.cpp); without a source it is 127.0.0.1.
    static void setLocalHostSource(std::function<QString()> source);
    // What goes on the wire for `request`: content type and, for a streaming OpenAI request
    // that does not say so, `"stream":true` in its body.
    static HttpClientRequest prepare(HttpClientRequest request);

private:
    DelayedProxyHttpClient m_client;
};

} // namespace quillon
