#pragma once

#include "native/channel/method_channel.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <optional>

namespace quillon {

// A method channel for tests: every call is recorded, and replies are scripted per method.
// A method answers its queued replies first, one per call, then its standing reply, then the
// channel's default (no answer unless changed). A scripted reply can be held back until
// release() so a test can act while a call is still open.
class FakeChannel : public QObject, public MethodChannel {
    Q_OBJECT
public:
    struct Call {
        QString method;
        ChannelMap args;
    };

    // One scripted answer.
    struct Script {
        enum class Kind { Reply, Failure };
        Kind kind = Kind::Reply;
        ChannelReply reply;
        QString failureText; // text of the ChannelFailure thrown for Kind::Failure
        bool held = false; // wait for release() before answering

        static Script value(const QVariant &value) { return {Kind::Reply, ChannelReply::value(value), {}, false}; }
        static Script noAnswer() { return {Kind::Reply, ChannelReply::noAnswer(), {}, false}; }
        static Script error(const QString &code, const QString &message)
        {
            return {Kind::Reply, ChannelReply::error(code, message), {}, false};
        }
        // A reply of a type no caller expects (a text where maps and bools are read).
        static Script wrongType() { return value(QStringLiteral("unexpected reply")); }
        // A start the core reports as still under way.
        static Script pendingStart()
        {
            return value(QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("wait"), true}});
        }
        // The call fails on this side of the channel (for example a method the host lacks).
        static Script failure(const QString &text) { return {Kind::Failure, {}, text, false}; }
        Script heldBack() const
        {
            Script copy = *this;
            copy.held = true;
            return copy;
        }
    };

    explicit FakeChannel(QObject *parent = nullptr);

    QCoro::Task<ChannelReply> invoke(QString method, ChannelMap args = {}) override;

    // Queued replies, used once each, in order.
    void enqueue(const QString &method, const Script &script);
    // The reply of every further call once the queue of the method is empty.
    void setReply(const QString &method, const Script &script);
    void setDefaultReply(const Script &script) { m_default = script; }
    void reset();

    // Lets every held call answer.
    void release();
    int heldCount() const { return m_held; }

    const QList<Call> &calls() const { return m_calls; }
    QList<Call> callsTo(const QString &method) const;
    QStringList methods() const;
    void clearCalls() { m_calls.clear(); }

Q_SIGNALS:
    void called(const QString &method);
    void released();

private:
    Script scriptFor(const QString &method);

    QList<Call> m_calls;
    QHash<QString, QList<Script>> m_queued;
    QHash<QString, Script> m_standing;
    Script m_default = Script::noAnswer();
    int m_held = 0;
};

} // namespace quillon
