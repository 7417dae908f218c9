#include "aichat/providers/reply_stream.h"

#include <QPointer>

namespace quillon {

ReplyStop ReplyStop::fromFinishReason(const QString &reason)
{
    if (reason == QLatin1String("length"))
        return {Kind::Length, reason};
    if (reason == QLatin1String("content_filter"))
        return {Kind::ContentFilter, reason};
    return {};
}

ReplyStream::ReplyStream(QObject *parent)
    : QObject(parent)
{
}

ReplyStream::~ReplyStream()
{
    cancel();
}

void ReplyStream::cancel()
{
    if (m_state != State::Running)
        return;
    m_state = State::Cancelled;
    m_cancel.cancel();
}

void ReplyStream::addPiece(const QString &text)
{
    if (m_state == State::Running)
        Q_EMIT piece(text);
}

void ReplyStream::finish(const ReplyStop &stop)
{
    if (m_state != State::Running)
        return;
    m_state = State::Finished;
    m_stop = stop;
    Q_EMIT finished();
}

void ReplyStream::fail(const QString &text, const QString &detail)
{
    if (m_state != State::Running)
        return;
    m_state = State::Failed;
    m_error = text;
    m_detail = detail;
    // A slot of errorOccurred may delete the stream (through deleteLater, or at once when it
    // owns it): touch nothing after the emit without checking.
    QPointer<ReplyStream> self(this);
    Q_EMIT errorOccurred(text);
    if (self)
        Q_EMIT finished();
}

void ReplyStream::follow(std::unique_ptr<ReplyStream> source, std::function<QString(const QString &)> mapError)
{
    ReplyStream *inner = source.release();
    inner->setParent(this);
    connect(inner, &ReplyStream::piece, this, &ReplyStream::addPiece);
    connect(inner, &ReplyStream::finished, this, [this, inner] {
        if (inner->state() == State::Finished)
            finish(inner->stop());
    });
    connect(inner, &ReplyStream::errorOccurred, this, [this, inner, mapError](const QString &text) {
        fail(mapError ? mapError(text) : text, inner->errorDetail());
    });
    connect(&m_cancel, &CancelToken::cancelled, inner, &ReplyStream::cancel);
    if (inner->state() == State::Finished)
        finish(inner->stop());
    else if (inner->state() == State::Failed)
        fail(mapError ? mapError(inner->errorText()) : inner->errorText(), inner->errorDetail());
    else if (m_state == State::Cancelled)
        inner->cancel();
}

} // namespace quillon
