#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>

namespace quillon {

namespace detail {
class RelaySession;
}

// A small forwarding proxy: accepts SOCKS5 (no authentication, CONNECT; IPv4, IPv6 and
// domain-name targets, names resolved here) and/or HTTP proxy requests (CONNECT tunnels and
// absolute-form requests), connects out directly and relays both ways. Reading from either
// side pauses while the other side still has too much unsent data, so a slow reader slows
// the sender instead of filling memory.
class RelayProxyServer : public QObject {
    Q_OBJECT
public:
    enum class Protocol { Socks5, HttpConnect, HttpForward };
    Q_ENUM(Protocol)

    enum Mode { Socks5Mode = 0x1, HttpMode = 0x2, BothModes = Socks5Mode | HttpMode };
    Q_DECLARE_FLAGS(Modes, Mode)

    // One target a client asked for.
    struct Target {
        QString host;          // as the client gave it (name or address text, no brackets)
        quint16 port = 0;
        Protocol protocol = Protocol::Socks5;
        QByteArray method;     // HTTP only: the request method ("CONNECT", "GET", ...)
        QByteArray requestTarget; // HTTP only: the target of the request line as sent
    };

    // Answers false to refuse a target (SOCKS5 reply 2 "not allowed", HTTP 403).
    using TargetFilter = std::function<bool(const Target &)>;

    explicit RelayProxyServer(Modes modes = BothModes, QObject *parent = nullptr);
    ~RelayProxyServer() override;

    // Port 0 lets the system choose; port() tells the result.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // Stops listening and drops every open relay.
    void close();
    bool isListening() const { return m_server.isListening(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    Modes modes() const { return m_modes; }

    void setTargetFilter(TargetFilter filter) { m_filter = std::move(filter); }
    // Connects to `address` whenever a client names `host` (case-insensitive), instead of
    // looking the name up.
    void mapHost(const QString &host, const QHostAddress &address);
    // Limit for connecting to a target (default 30 s).
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // Unsent bytes one side may hold before reading from the other side pauses (default 256 KiB).
    void setBufferLimit(qint64 bytes) { m_bufferLimit = bytes; }

    // Payload relayed since creation: client to target, and target to client.
    qint64 bytesUp() const { return m_bytesUp; }
    qint64 bytesDown() const { return m_bytesDown; }
    int activeConnections() const;

Q_SIGNALS:
    // Emitted for each target before it is checked and connected.
    void targetRequested(const quillon::RelayProxyServer::Target &target);
    void targetConnected(const quillon::RelayProxyServer::Target &target);
    void targetFailed(const quillon::RelayProxyServer::Target &target, const QString &error);

private:
    friend class detail::RelaySession;

    QTcpServer m_server;
    Modes m_modes;
    TargetFilter m_filter;
    QHash<QString, QHostAddress> m_hostMap;
    std::chrono::milliseconds m_connectTimeout{30000};
    qint64 m_bufferLimit = 256 * 1024;
    qint64 m_bytesUp = 0;
    qint64 m_bytesDown = 0;
    QList<QPointer<detail::RelaySession>> m_sessions;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RelayProxyServer::Modes)

} // namespace quillon

Q_DECLARE_METATYPE(quillon::RelayProxyServer::Target)
