#include "proxy/net/proxy_client_adapter.h"

#include "core/settings/app_setting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace quillon {

namespace {

std::function<QString()> &localHostSource()
{
    static std::function<QString()> source;
    return source;
}

QCoro::Task<QString> settingsFinder(const QUrl &)
{
    co_return ProxyClientAdapter::localProxyDirective();
}

} // namespace

QList<QNetworkProxy> LocalHttpProxyFactory::queryProxy(const QNetworkProxyQuery &)
{
    const auto proxy = DelayedProxyHttpClient::parseDirective(ProxyClientAdapter::localProxyDirective());
    // A broken port setting must not quietly send the request direct.
    if (!proxy)
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 0)};
    return {*proxy};
}

ProxyClientAdapter::ProxyClientAdapter()
    : m_client(&settingsFinder)
{
    m_client.setConnectionTimeout(std::chrono::seconds(60));
    m_client.setIdleTimeout(std::chrono::seconds(60));
}

QString ProxyClientAdapter::localProxyDirective()
{
    // Where the core really listens: a remote listenHost cannot send these requests elsewhere.
    const std::function<QString()> &source = localHostSource();
    QString host = source ? source() : QStringLiteral("127.0.0.1");
    const qint64 port = AppSetting::getUserIntConfig(QStringLiteral("httpPort"), 2022);
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("PROXY %1:%2").arg(host).arg(port);
}

void ProxyClientAdapter::setLocalHostSource(std::function<QString()> source)
{
    localHostSource() = std::move(source);
}

HttpClientRequest ProxyClientAdapter::prepare(HttpClientRequest request)
{
    static const QByteArray kStreamTrue = QByteArrayLiteral("\"stream\":true");
    const bool openAi = request.url.host().contains(kOpenAiApiDomain);
    const bool bodySaysStream = request.body.contains(kStreamTrue);
    const bool streaming = bodySaysStream || request.header(QStringLiteral("Accept")) == QLatin1String("text/event-stream");

    if (request.header(QStringLiteral("Content-Type")).toLower().contains(QLatin1String("application/json")))
        request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));

    if (openAi && streaming && !bodySaysStream) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            QJsonObject object = doc.object();
            object.insert(QStringLiteral("stream"), true);
            request.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
    }
    return request;
}

QCoro::Task<StreamedResponse> ProxyClientAdapter::send(HttpClientRequest request, CancelToken *cancel)
{
    HttpClientRequest wire = prepare(std::move(request));
    auto opened = co_await m_client._openUrl(wire.method, wire.url);
    opened.request.headers = wire.headers;
    opened.request.body = wire.body;
    co_return co_await opened.send(cancel);
}

QCoro::Task<HttpClientResponse> ProxyClientAdapter::get(const QUrl &url, const QList<QPair<QString, QString>> &headers)
{
    auto opened = co_await m_client.getUrl(url);
    opened.request.headers = headers;
    StreamedResponse response = co_await opened.send();

    HttpClientResponse out;
    out.statusCode = response.statusCode;
    out.headers = response.headers;
    out.reasonPhrase = response.reasonPhrase;
    const QByteArray bytes = co_await response.readAll();
    QString problem;
    if (response.failed()) {
        problem = response.errorString();
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.body = decoder.decode(bytes);
        if (decoder.hasError())
            problem = QStringLiteral("invalid UTF-8 in the response body");
    }
    if (!problem.isEmpty()) {
        out.body = QStringLiteral("Error processing response: ") + problem;
        out.statusCode = 500;
        out.reasonPhrase = QStringLiteral("Error processing response");
    }
    co_return out;
}

} // namespace quillon
