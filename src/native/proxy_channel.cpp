#include "native/channel/host_channel.h"
#include "native/channel/method_channel.h"
#include "native/stand_in_host.h"

namespace quillon {

namespace {

MethodChannel *g_proxyChannelOverride = nullptr;

} // namespace

// The process-wide channel answers through the stand-in host, which the layer's top wires
// to the channel room: the channel itself knows no host.
MethodChannel &MethodChannel::proxyChannel()
{
    if (g_proxyChannelOverride)
        return *g_proxyChannelOverride;
    static HostChannel channel(kProxyChannelName, &StandInHost::instance());
    return channel;
}

void MethodChannel::setProxyChannel(MethodChannel *channel)
{
    g_proxyChannelOverride = channel;
}

} // namespace quillon
