#pragma once

#include "native/channel/method_channel.h"

#include <QObject>

#include <memory>

namespace quillon {

namespace detail {
// Tells when the last call under way of a HostChannel has ended.
class HostChannelCalls : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void allEnded();
};
} // namespace detail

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
    HostChannel(QString name, NativeHost *host);
    ~HostChannel() override;

    QCoro::Task<ChannelReply> invoke(QString method, ChannelMap args = {}) override;
    QCoro::Task<bool> waitUntilIdle(std::chrono::milliseconds limit) override;
    void refuseNewCalls() override { m_refusing = true; }
    int callsInFlight() const { return m_inFlight; }

private:
    NativeHost *m_host;
    int m_inFlight = 0;
    bool m_refusing = false;
    std::unique_ptr<detail::HostChannelCalls> m_calls;
};

} // namespace quillon
