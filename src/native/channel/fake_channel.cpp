#include "native/channel/fake_channel.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace quillon {

FakeChannel::FakeChannel(QObject *parent) : QObject(parent), MethodChannel(kProxyChannelName) {}

QCoro::Task<ChannelReply> FakeChannel::invoke(QString method, ChannelMap args)
{
    for (const auto &[key, value] : args.entries())
        checkCodecValue(value, method + QLatin1Char(':') + key);
    m_calls.append({method, args});
    const Script script = scriptFor(method);
    Q_EMIT called(method);
    if (script.held) {
        ++m_held;
        co_await qCoro(this, &FakeChannel::released);
    } else {
        // Replies never arrive before the caller has its task, as on a real channel.
        co_await QCoro::sleepFor(std::chrono::milliseconds{0});
    }
    if (script.kind == Script::Kind::Failure)
        throw ChannelFailure(script.failureText.toStdString());
    co_return script.reply;
}

void FakeChannel::enqueue(const QString &method, const Script &script)
{
    m_queued[method].append(script);
}

void FakeChannel::setReply(const QString &method, const Script &script)
{
    m_standing.insert(method, script);
}

void FakeChannel::reset()
{
    m_calls.clear();
    m_queued.clear();
    m_standing.clear();
    m_default = Script::noAnswer();
}

void FakeChannel::release()
{
    m_held = 0;
    Q_EMIT released();
}

QList<FakeChannel::Call> FakeChannel::callsTo(const QString &method) const
{
    QList<Call> out;
    for (const Call &call : m_calls)
        if (call.method == method)
            out.append(call);
    return out;
}

QStringList FakeChannel::methods() const
{
    QStringList out;
    for (const Call &call : m_calls)
        out.append(call.method);
    return out;
}

FakeChannel::Script FakeChannel::scriptFor(const QString &method)
{
    auto queued = m_queued.find(method);
    if (queued != m_queued.end() && !queued->isEmpty())
        return queued->takeFirst();
    auto standing = m_standing.constFind(method);
    if (standing != m_standing.constEnd())
        return *standing;
    return m_default;
}

} // namespace quillon
