#pragma once

#include "native/method_channel.h"

namespace quillon {

// The native side of a method channel: answers one call at a time by method name.
class NativeHost {
public:
    virtual ~NativeHost() = default;
    // Throws ChannelFailure for a method it does not implement.
    virtual QCoro::Task<ChannelReply> handleCall(QString method, ChannelMap args) = 0;
};

// A channel whose native side lives in this process. Arguments are checked against what the
// codec can carry, and each call reaches the host on a later turn of the event loop, as a
// message to a platform thread would.
class HostChannel : public MethodChannel {
public:
    HostChannel(QString name, NativeHost *host) : MethodChannel(std::move(name)), m_host(host) {}

    QCoro::Task<ChannelReply> invoke(QString method, ChannelMap args = {}) override;

private:
    NativeHost *m_host;
};

} // namespace quillon
