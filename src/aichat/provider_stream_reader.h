#pragma once

#include "aichat/sse_decoder.h"
#include "aichat/streamed_exchange.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>
#include <optional>

namespace quillon {

// Where a provider client sends its requests and the key it sends with them.
struct ProviderAccess {
    QString baseAddress;
    QString key;
    friend bool operator==(const ProviderAccess &, const ProviderAccess &) = default;
};

// Which way the requests of a client go: straight to the provider, or through the proxy
// core's local HTTP port (ProxyClientAdapter).
enum class ProviderRoute { Direct, LocalProxy };

// The transport of a client on `route`. Direct requests use `manager` within `timeouts`;
// the local proxy gets a new ProxyClientAdapter of its own (with the adapter's time limits).
StreamTransport makeProviderTransport(ProviderRoute route, ClientTimeouts timeouts);

// `text` with every occurrence of `secret` masked, so that a provider key never reaches a
// failure text or a log line (a provider may quote the key it refused).
QString withoutSecret(QString text, const QString &secret);

// The reading shared by the OpenAI-compatible, Anthropic and Gemini clients: a server-sent
// events answer whose "data: " lines carry JSON objects. A status outside 200 to 299 fails
// with the status and the start of the provider's own answer (the chat recognises some
// refusals by what the provider said); an error object inside the stream fails it the same
// way. A payload that cannot be read is logged and skipped. The client's key is masked in
// every failure text.
class ProviderStreamReader : public StreamReader {
public:
    // How much of a provider's error answer a failure text quotes.
    static constexpr qsizetype kQuotedAnswerLimit = 2048;

    explicit ProviderStreamReader(QString secret);

    std::optional<QString> accept(const StreamedResponse &head) override;
    qsizetype refusedBodyLimit() const override { return kQuotedAnswerLimit; }
    QString refusedText(const QString &acceptText, const StreamedResponse &head, const QByteArray &body) override;
    Output read(QByteArrayView block) override;
    QString failureText(Failure kind, const QString &message) override;

    // "Stream error: " + the payload as compact JSON (bounded) when the payload reports an
    // error (a member `error` that is not null, or `type` "error"); none otherwise.
    static std::optional<QString> streamError(const QJsonObject &payload);

protected:
    // One JSON payload, with the name of the event it belongs to (empty when the event has
    // none). Adds pieces to `out`, sets its stop, or sets a failure message (turned into the
    // failure text here: key masked, "Exception: " in front).
    virtual void onPayload(const QString &event, const QJsonObject &payload, Output &out) = 0;

private:
    QString failed(const QString &message) const;

    SseDecoder m_decoder;
    QString m_event;
    QString m_secret;
};

} // namespace quillon
