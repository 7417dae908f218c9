#include "native/channel/host_channel.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace quillon {

HostChannel::HostChannel(QString name, NativeHost *host)
    : MethodChannel(std::move(name))
    , m_host(host)
    , m_calls(std::make_unique<detail::HostChannelCalls>())
{
}

HostChannel::~HostChannel() = default;

QCoro::Task<ChannelReply> HostChannel::invoke(QString method, ChannelMap args)
{
    // Answered before the first suspension, so nothing of the call is left waiting.
    if (m_refusing)
        co_return ChannelReply::error(QStringLiteral("quitting"), QStringLiteral("The application is quitting"));
    // Counts the call as under way until it has ended, however it ends.
    struct InFlight {
        HostChannel *channel;
        explicit InFlight(HostChannel *c) : channel(c) { ++channel->m_inFlight; }
        ~InFlight()
        {
            if (--channel->m_inFlight == 0)
                Q_EMIT channel->m_calls->allEnded();
        }
    } inFlight(this);
    for (const auto &[key, value] : args.entries())
        checkCodecValue(value, method + QLatin1Char(':') + key);
    co_await QCoro::sleepFor(std::chrono::milliseconds{0});
    ChannelReply reply = co_await m_host->handleCall(method, std::move(args));
    if (reply.hasValue())
        checkCodecValue(reply.result(), method + QStringLiteral(" reply"));
    co_return reply;
}

QCoro::Task<bool> HostChannel::waitUntilIdle(std::chrono::milliseconds limit)
{
    if (m_inFlight == 0)
        co_return true;
    const auto ended = co_await qCoro(m_calls.get(), &detail::HostChannelCalls::allEnded, limit);
    co_return ended.has_value() || m_inFlight == 0;
}

} // namespace quillon
