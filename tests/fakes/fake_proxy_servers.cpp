#include "fakes/fake_proxy_servers.h"

namespace quillon::fakes {

FakeRecordingProxy::FakeRecordingProxy(RelayProxyServer::Modes modes, QObject *parent)
    : QObject(parent)
    , m_relay(modes)
{
    m_relay.setConnectTimeout(std::chrono::seconds(5));
    m_relay.setTargetFilter([this](const Target &t) {
        m_targets.append(t);
        const QString host = t.host.toLower();
        const bool loopback = host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
                              || host == QLatin1String("localhost") || m_mapped.contains(host);
        if (!loopback)
            m_refused.append(t);
        return loopback;
    });
}

bool FakeRecordingProxy::listen()
{
    return m_relay.listen(QHostAddress::LocalHost, 0);
}

void FakeRecordingProxy::mapHost(const QString &name)
{
    m_mapped.insert(name.toLower());
    m_relay.mapHost(name, QHostAddress::LocalHost);
}

QStringList FakeRecordingProxy::targetHosts() const
{
    QStringList out;
    for (const Target &t : m_targets)
        out.append(t.host);
    return out;
}

void FakeRecordingProxy::clear()
{
    m_targets.clear();
    m_refused.clear();
}

} // namespace quillon::fakes
