#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quillon {

namespace detail {
struct RelayShared;
class RelayWorker;
} // namespace detail

// A small forwarding proxy: accepts SOCKS5 (no authentication, CONNECT; IPv4, IPv6 and
// domain-name targets, names resolved here) and/or HTTP proxy requests (CONNECT tunnels and
// absolute-form requests), connects out directly and relays both ways.
//
// The connections live on threads of their own (a few, each with its own event loop over the
// sockets), never on the thread that created the server: a busy transfer does not hold up
// that thread and a blocked one does not stall a transfer. Payload moves through kernel pipes
// (splice) without being copied into the process. Reading from either side pauses while the
// other side still has too much unsent data, so a slow reader slows the sender instead of
// filling memory. A client that has not finished its greeting within the greeting time-out is
// closed; when the process runs out of descriptors, accepting pauses and resumes once some
// are free again.
//
// The signals are emitted, and the target filter is called, on the thread the server belongs
// to. With a filter set, a new connection waits for that thread to answer; without one, new
// connections never depend on it. The setters and getters may be called from that thread
// at any time.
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
    // Stops listening and drops every open relay; when it returns, none is left.
    void close();
    bool isListening() const;
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_errorString; }
    Modes modes() const { return m_modes; }

    void setTargetFilter(TargetFilter filter);
    // Connects to `address` whenever a client names `host` (case-insensitive), instead of
    // looking the name up.
    void mapHost(const QString &host, const QHostAddress &address);
    // Limit for connecting to a target (default 30 s).
    void setConnectTimeout(std::chrono::milliseconds timeout);
    // Limit for a client to finish its SOCKS5 or HTTP greeting (default 10 s).
    void setGreetingTimeout(std::chrono::milliseconds timeout);
    // Unsent bytes one side may hold before reading from the other side pauses (default 256 KiB).
    void setBufferLimit(qint64 bytes);
    // Threads that carry the connections, taking effect at the next listen (default 4).
    void setThreadCount(int count);

    // Payload relayed since creation: client to target, and target to client.
    qint64 bytesUp() const;
    qint64 bytesDown() const;
    int activeConnections() const;

Q_SIGNALS:
    // Emitted for each target before it is checked and connected.
    void targetRequested(const quillon::RelayProxyServer::Target &target);
    void targetConnected(const quillon::RelayProxyServer::Target &target);
    void targetFailed(const quillon::RelayProxyServer::Target &target, const QString &error);

private:
    friend class detail::RelayWorker;

    Modes m_modes;
    TargetFilter m_filter;
    std::shared_ptr<detail::RelayShared> m_shared;
    std::vector<std::unique_ptr<detail::RelayWorker>> m_workers;
    int m_listenFd = -1;
    int m_threadCount = 0;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_errorString;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RelayProxyServer::Modes)

} // namespace quillon

Q_DECLARE_METATYPE(quillon::RelayProxyServer::Target)
