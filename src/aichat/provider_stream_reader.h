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
// events answer whose "data:" lines carry JSON objects (the value after the colon with or
// without a space, as the event-stream standard allows). A status outside 200 to 299 fails
// with the status and the start of the provider's own answer (the chat recognises some
// refusals by what the provider said); an error object inside the stream fails it the same
// way. A payload that cannot be read is logged and skipped. The client's key is masked in
// every failure text.
//
// An answer counts as complete only when its protocol's end marker arrived (the reader
// marks it); a body that ends before that, or short of its announced length, fails with
// kCutText, after the pieces that did arrive. A line longer than SseDecoder::kMaxLineBytes
// ends the answer with an error.
class ProviderStreamReader : public StreamReader {
public:
    // How much of a provider's error answer a failure text quotes.
    static constexpr qsizetype kQuotedAnswerLimit = 2048;
    static inline const QString kCutText = QStringLiteral("The answer ended before it was complete");

    explicit ProviderStreamReader(QString secret);

    std::optional<QString> accept(const StreamedResponse &head) override;
    qsizetype refusedBodyLimit() const override { return kQuotedAnswerLimit; }
    QString refusedText(const QString &acceptText, const StreamedResponse &head, const QByteArray &body) override;
    Output read(QByteArrayView block) override;
    std::optional<QString> incomplete() override;
    QString failureText(Failure kind, const QString &message) override;

    // The provider's own message in an error object (`error.message`, `message`, or an
    // `error` that is a text); empty when it has none.
    static QString providerMessage(const QJsonObject &object);

    // "Stream error: " + the payload as compact JSON (bounded) when the payload reports an
    // error (a member `error` that is not null, or `type` "error"); none otherwise.
    static std::optional<QString> streamError(const QJsonObject &payload);

protected:
    // One JSON payload, with the name of the event it belongs to (empty when the event has
    // none). Adds pieces to `out`, sets its stop, or sets a failure message (turned into the
    // failure text here: key masked, "Exception: " in front).
    virtual void onPayload(const QString &event, const QJsonObject &payload, Output &out) = 0;
    // The answer said that it is complete (a finish reason): its body may still go on.
    void markComplete() { m_complete = true; }
    // Whether an answer without its end marker counts as complete once all of its announced
    // length arrived (a client whose protocol has no marker of its own for that).
    virtual bool wholeBodyIsComplete() const { return false; }

private:
    QString failed(const QString &message) const;
    void setDetail(const QString &detail);
    bool bodyIsWhole() const;

    SseDecoder m_decoder;
    QString m_event;
    QString m_secret;
    bool m_complete = false;
    std::optional<qint64> m_announced;
    qint64 m_received = 0;
};

} // namespace quillon
