#pragma once

#include <QString>

namespace quillon {

// The connection state the control panel shows. Values are only compared for identity.
enum class ProxyConnectionState { connecting, connected, disconnecting, disconnected };

inline QString toString(ProxyConnectionState state)
{
    switch (state) {
    case ProxyConnectionState::connecting:
        return QStringLiteral("ProxyConnectionState.connecting");
    case ProxyConnectionState::connected:
        return QStringLiteral("ProxyConnectionState.connected");
    case ProxyConnectionState::disconnecting:
        return QStringLiteral("ProxyConnectionState.disconnecting");
    case ProxyConnectionState::disconnected:
        break;
    }
    return QStringLiteral("ProxyConnectionState.disconnected");
}

} // namespace quillon
