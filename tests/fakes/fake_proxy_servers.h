#pragma once

#include "native/relay/relay_proxy_server.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace quillon::fakes {

// A SOCKS5 or HTTP proxy on 127.0.0.1 that records every target that passed through it.
// It only connects to loopback: address literals 127.0.0.1 / ::1, "localhost", and names
// given to mapHost (which lead to 127.0.0.1). Any other target is refused and recorded.
class FakeRecordingProxy : public QObject {
    Q_OBJECT
public:
    using Target = RelayProxyServer::Target;

    explicit FakeRecordingProxy(RelayProxyServer::Modes modes, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_relay.port(); }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    void mapHost(const QString &name);

    const QList<Target> &targets() const { return m_targets; }   // every target asked for
    const QList<Target> &refused() const { return m_refused; }   // those not let through
    QStringList targetHosts() const;
    void clear();
    RelayProxyServer &relay() { return m_relay; }

private:
    RelayProxyServer m_relay;
    QSet<QString> m_mapped;
    QList<Target> m_targets;
    QList<Target> m_refused;
};

class FakeSocks5Proxy : public FakeRecordingProxy {
    Q_OBJECT
public:
    explicit FakeSocks5Proxy(QObject *parent = nullptr)
        : FakeRecordingProxy(RelayProxyServer::Socks5Mode, parent)
    {
    }
};

class FakeHttpProxy : public FakeRecordingProxy {
    Q_OBJECT
public:
    explicit FakeHttpProxy(QObject *parent = nullptr)
        : FakeRecordingProxy(RelayProxyServer::HttpMode, parent)
    {
    }
};

} // namespace quillon::fakes
