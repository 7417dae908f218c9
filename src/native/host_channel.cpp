#include "native/host_channel.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quillon {

QCoro::Task<ChannelReply> HostChannel::invoke(QString method, ChannelMap args)
{
    for (const auto &[key, value] : args.entries())
        checkCodecValue(value, method + QLatin1Char(':') + key);
    co_await QCoro::sleepFor(std::chrono::milliseconds{0});
    ChannelReply reply = co_await m_host->handleCall(method, std::move(args));
    if (reply.hasValue())
        checkCodecValue(reply.result(), method + QStringLiteral(" reply"));
    co_return reply;
}

} // namespace quillon
