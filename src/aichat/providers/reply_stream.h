#pragma once

#include "proxy/net/cancel_token.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quillon {

// How a provider ended a reply: complete, or stopped early with the text written so far. The
// reason is the provider's own word for it ("length", "MAX_TOKENS", "SAFETY", "refusal", …).
// A refusal is the model declining in its own words; a content filter is the provider's
// filter stopping the text; a block is the provider stopping it for a reason it names
// (a term of a block list, prohibited content, …). A blocked prompt is one the provider
// refused to answer at all (Gemini's promptFeedback.blockReason, given as the reason).
struct ReplyStop {
    enum class Kind { Complete, Length, Refusal, ContentFilter, Blocked, PromptBlocked, Other };
    Kind kind = Kind::Complete;
    QString reason;
    bool early() const { return kind != Kind::Complete; }
    friend bool operator==(const ReplyStop &, const ReplyStop &) = default;

    // An OpenAI-style finish reason ("length" and "content_filter" stop early; "stop" and
    // the tool calls complete the reply).
    static ReplyStop fromFinishReason(const QString &reason);
};

// One streamed reply of an AI provider: text pieces in order, then either its end, or one
// error followed by its end. The consumer may cancel it at any time: the provider request is
// aborted and no piece, error or end is signalled after that. Destroying a running stream
// cancels it. (From a slot of the stream's own signals, release it with deleteLater.)
//
// The producer side (the provider clients) passes pieces on with addPiece and ends the
// stream with finish or fail; these do nothing once the stream ended or was cancelled. It
// hands cancelToken() to its request so that cancelling aborts the network reply.
class ReplyStream : public QObject {
    Q_OBJECT
public:
    enum class State { Running, Finished, Failed, Cancelled };

    explicit ReplyStream(QObject *parent = nullptr);
    ~ReplyStream() override;

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    // The error text once the stream failed.
    QString errorText() const { return m_error; }
    // What the failure was about, for the user (the provider's message and the status, or
    // what broke); empty when there is nothing more to say. Set before errorOccurred.
    QString errorDetail() const { return m_detail; }
    // How the provider ended the reply, once it finished.
    const ReplyStop &stop() const { return m_stop; }

    void cancel();

    // Producer side.
    void addPiece(const QString &text);
    void finish(const ReplyStop &stop = {});
    void fail(const QString &text, const QString &detail = {});
    CancelToken *cancelToken() { return &m_cancel; }

    // Makes this stream carry `source`: its pieces and end pass on, its error text through
    // `mapError` (unchanged without one); cancelling this stream cancels the source. This
    // stream takes ownership of the source.
    void follow(std::unique_ptr<ReplyStream> source, std::function<QString(const QString &)> mapError = {});

Q_SIGNALS:
    void piece(const QString &text);
    void errorOccurred(const QString &text); // right before finished()
    void finished();

private:
    State m_state = State::Running;
    QString m_error;
    QString m_detail;
    ReplyStop m_stop;
    CancelToken m_cancel;
};

} // namespace quillon
