#pragma once

#include "aichat/providers/sse_decoder.h"
#include "aichat/providers/streamed_exchange.h"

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
// events answer as the event-stream standard frames it (lines ending at CRLF, LF or CR and
// taken as they are, so that only an empty line ends an event; a field's name before its
// first colon, "event" or "data" alone being that field with the empty value; the value
// after the colon with or without a space), whose events carry JSON objects in their
// "data:" lines. The data lines of one event are one payload, joined with line feeds; a
// line that holds a whole object on its own is read at once, so servers that leave out the
// blank line between events read as well. A status outside 200 to 299 fails with the status
// and the start of the provider's own answer (the chat recognises some refusals by what the
// provider said); an error object inside the stream fails it the same way. A payload that
// cannot be read is logged and skipped. The client's key is masked in every failure text.
//
// An answer counts as complete only when its protocol's end marker arrived (the reader
// marks it); a body that ends before that, or short of its announced length, fails with
// kCutText, after the pieces that did arrive. A line longer than SseDecoder::kMaxLineBytes
// ends the answer with an error. A body that carried no event at all is never a complete
// reply: an error object in it fails with the provider's message, the client's non-streamed
// reply form is read as the reply, and anything else fails with the body's first line as
// the detail.
class ProviderStreamReader : public StreamReader {
public:
    // How much of a provider's error answer a failure text quotes.
    static constexpr qsizetype kQuotedAnswerLimit = 2048;
    static inline const QString kCutText = QStringLiteral("The answer ended before it was complete");
    static inline const QString kNoEventText = QStringLiteral("The answer carried no event");
    static inline const QString kEmptyAnswerText = QStringLiteral("The answer was empty");
    static inline const QString kEventTooLongText = QStringLiteral("An event of the answer is longer than 1 MiB");

    explicit ProviderStreamReader(QString secret);

    std::optional<QString> accept(const StreamedResponse &head) override;
    qsizetype refusedBodyLimit() const override { return kQuotedAnswerLimit; }
    QString refusedText(const QString &acceptText, const StreamedResponse &head, const QByteArray &body) override;
    Output read(QByteArrayView block) override;
    QStringList end() override;
    std::optional<QString> incomplete() override;
    QString failureText(Failure kind, const QString &message) override;

    // The provider's own message in an error object (`error.message`, `message`, or an
    // `error` that is a text); empty when it has none.
    static QString providerMessage(const QJsonObject &object);

    // "Stream error: " + the payload as compact JSON (bounded) when the payload reports an
    // error (a member `error` that is not null, or `type` "error"); none otherwise.
    static std::optional<QString> streamError(const QJsonObject &payload);

    // What a body without events says of itself: the failure message and its detail when it
    // is an error object (or a list holding one, as some providers send), none otherwise.
    struct Unstreamed {
        QString message;
        QString detail;
    };
    static std::optional<Unstreamed> errorOfUnstreamed(const QJsonDocument &doc);
    // The first line of a body that is no event stream, for the user (bounded, trimmed).
    static QString firstLineOf(const QByteArray &body);

protected:
    // One JSON payload, with the name of the event it belongs to (empty when the event has
    // none). Adds pieces to `out`, sets its stop, or sets a failure message (turned into the
    // failure text here: key masked, "Exception: " in front).
    virtual void onPayload(const QString &event, const QJsonObject &payload, Output &out) = 0;
    // Whether an event of this name reports a failure, whatever its data holds.
    virtual bool isErrorEvent(const QString &event) const
    {
        Q_UNUSED(event);
        return false;
    }
    // The client's non-streamed reply form, which some servers answer a streamed request
    // with: its pieces (and the reply's stop in m_stop), or none when `doc` is not that form.
    virtual std::optional<QStringList> readWhole(const QJsonDocument &doc)
    {
        Q_UNUSED(doc);
        return std::nullopt;
    }
    // The answer said that it is complete (a finish reason): its body may still go on.
    void markComplete() { m_complete = true; }
    // Whether an answer without its end marker counts as complete once all of its announced
    // length arrived (a client whose protocol has no marker of its own for that).
    virtual bool wholeBodyIsComplete() const { return false; }

private:
    QString failed(const QString &message) const;
    void setDetail(const QString &detail);
    bool bodyIsWhole() const;
    // Reads one payload of the current event; false when it is not a JSON object (nothing
    // is done with it then).
    bool dispatch(const QString &payload, Output &out);
    // The event ended (blank line, end marker or end of body): reads its gathered data.
    void flushData(Output &out);
    void failWith(const QString &message, const QString &detail, Output &out);
    // The body ended without any event.
    std::optional<QString> judgeUnstreamed(QStringList &pieces);

    SseDecoder m_decoder{SseDecoder::LineEnds::Standard};
    QString m_event;
    QStringList m_data; // data lines of the current event not read on their own
    qsizetype m_dataBytes = 0;
    bool m_eventRead = false; // a payload of the current event was read
    bool m_sawEvent = false;  // a payload of the answer was read
    QByteArray m_unstreamed;  // the body, while it carried no event
    bool m_unstreamedTooLong = false;
    std::optional<QString> m_endFailure;
    QString m_secret;
    bool m_complete = false;
    std::optional<qint64> m_announced;
    qint64 m_received = 0;
};

} // namespace quillon
