#pragma once

#include "aichat/providers/reply_stream.h"
#include "proxy/net/http_client_types.h"

#include <QByteArrayView>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

// What one provider client makes of a streamed answer. The reader only turns bytes into
// pieces and failures into texts; runStreamedExchange does the network part, so readers are
// plain objects that tests and benchmarks drive directly.
class StreamReader {
public:
    struct Output {
        QStringList pieces;
        bool stop = false; // read nothing more: the rest of the answer is dropped
        // The answer reported a failure of its own: the pieces above pass on, then the stream
        // ends with this error text and the rest of the answer is dropped.
        std::optional<QString> failure;
    };
    enum class Failure {
        NoAnswer,   // the request got no HTTP answer (refused, time-out before the head)
        Body,       // the answer broke off while its body was read (connection lost, idle time-out)
        Unexpected, // anything else
    };

    virtual ~StreamReader() = default;
    // The head arrived: the error text to end the stream with, or none to read the body.
    virtual std::optional<QString> accept(const StreamedResponse &head) = 0;
    // For a head that accept refused: how many bytes of its body refusedText may quote
    // (0 reads none and ends the stream with accept's text).
    virtual qsizetype refusedBodyLimit() const { return 0; }
    // The error text of a refused head, given accept's text for it and the first
    // refusedBodyLimit() bytes (at most) of its body.
    virtual QString refusedText(const QString &acceptText, const StreamedResponse &head, const QByteArray &body)
    {
        Q_UNUSED(head);
        Q_UNUSED(body);
        return acceptText;
    }
    virtual Output read(QByteArrayView block) = 0;
    // The body ended normally or reading stopped: pieces still to pass on.
    virtual QStringList end() { return {}; }
    // After end(), for a body that ended without the reader stopping it: the error text when
    // the answer is not complete (its end marker never came, or fewer bytes than announced
    // arrived), none when it is. The HTTP client does not always report a body that breaks
    // off, so the reader judges what arrived.
    virtual std::optional<QString> incomplete() { return std::nullopt; }
    // The error text of a failure; `message` is the HTTP client's text for it.
    virtual QString failureText(Failure kind, const QString &message) = 0;
    // What the last failure text was about, for the user: the provider's own message and the
    // status, or what broke; empty when there is nothing to add.
    const QString &failureDetail() const { return m_failureDetail; }
    // How the provider ended a reply that completed (stopped early at its token limit or by
    // its content filter, say).
    const ReplyStop &replyStop() const { return m_stop; }

protected:
    QString m_failureDetail;
    ReplyStop m_stop;
};

// The time limits of the AI clients: the request must be sent within `connect`; while the
// answer is read, the provider may stay silent for `receive`.
inline constexpr ClientTimeouts kAiStreamTimeouts{std::chrono::seconds(60), std::chrono::seconds(600)};

// A direct connection for an AI client (never the proxy of the environment).
std::shared_ptr<QNetworkAccessManager> makeDirectNetworkManager();

// How an exchange reaches the provider: sends the request and answers the response head.
// Cancelling `cancel` aborts it, before the head (it then throws) or while the body is read.
using StreamTransport = std::function<QCoro::Task<StreamedResponse>(HttpClientRequest request, CancelToken *cancel)>;
// Straight to the provider on `manager`, within `timeouts`.
StreamTransport directTransport(std::shared_ptr<QNetworkAccessManager> manager, ClientTimeouts timeouts);

// Sends `request` and feeds its answer through `reader` into `out`, until the body ends,
// the reader stops, something fails, or `out` is cancelled or destroyed (then nothing more
// happens to it and the network reply is aborted). Runs on its own: callers do not await it;
// it starts on the next turn of the event loop.
// It owns everything it uses, so the client that started it may go away meanwhile.
QCoro::Task<> runStreamedExchange(std::shared_ptr<QNetworkAccessManager> manager, HttpClientRequest request,
                                  ClientTimeouts timeouts, QPointer<ReplyStream> out,
                                  std::shared_ptr<StreamReader> reader);
// The same over any transport (the transport is kept until the exchange is over).
QCoro::Task<> runStreamedExchange(StreamTransport transport, HttpClientRequest request, QPointer<ReplyStream> out,
                                  std::shared_ptr<StreamReader> reader);

// The HTTP client's text for an answer whose status it does not accept.
QString statusFailureMessage(const StreamedResponse &head);
// That text followed by ": " and the start of the answer's body (what the provider said),
// when it has one.
QString statusFailureMessage(const StreamedResponse &head, const QByteArray &body);

} // namespace quillon
