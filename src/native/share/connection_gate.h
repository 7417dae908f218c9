#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/socket.h>

namespace quillon {

struct ConnectionGateCore;

// The door of a server on the network: it takes every connection itself, on one epoll
// thread, and hands it to the server only once its request line and headers have arrived
// whole and well formed (read with MSG_PEEK, so the server still reads them itself).
//  - Each client address may hold `perAddress` connections, and once all connections but
//    `keptForNewAddresses` are taken only addresses that hold none get one: many clients
//    that hold connections or send their heads a byte at a time cannot lock a new one out.
//  - A head must be complete within `headDeadline` and `headLimit` bytes; a late one gets
//    408, a long one 431.
//  - A malformed request line, a header line that is not "name: value", folded lines, no
//    Host or more than one, more than one Content-Length, or a Transfer-Encoding other than
//    chunked (or beside a Content-Length) gets 400; an Expect other than 100-continue 417.
// Its own replies are made by the server (`refusal`), so they carry the server's headers.
// The server answers one request a connection (it closes each after its reply), so every
// request comes through here.
class ConnectionGate {
public:
    struct Limits {
        unsigned connections = 512;
        unsigned perAddress = 32;
        unsigned keptForNewAddresses = 64;
        std::chrono::milliseconds headDeadline{10000};
        qsizetype headLimit = 16 * 1024;
    };
    // Takes a connection whose head is complete and sound; false when the server would not
    // (it has then closed the socket).
    using Handoff = std::function<bool(int fd, const sockaddr *address, socklen_t length)>;
    // The whole reply for a refusal of the gate's own.
    using Refusal = std::function<QByteArray(unsigned status, const char *reason, const char *text)>;

    struct Verdict {
        unsigned status;
        const char *reason;
        const char *text;
    };
    // What a complete head (without the blank line that ends it) gets: none when it is sound.
    static std::optional<Verdict> checkHead(const QByteArray &head);
    // The length of the head in `bytes` up to and with the blank line that ends it; 0 while
    // it has not ended. Blank lines before the request line belong to no head.
    static qsizetype headLength(const QByteArray &bytes, qsizetype *start = nullptr);

    ConnectionGate();
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate &) = delete;
    ConnectionGate &operator=(const ConnectionGate &) = delete;

    // Listens on `port` of every IPv4 address of this machine.
    bool start(quint16 port, Limits limits, Handoff handoff, Refusal refusal, QString *failure = nullptr);
    // Stops taking connections and closes those still waiting for their heads. The server's
    // connections may still be released until the gate is destroyed or started again.
    void stop();
    // A connection handed off has closed: its address may hold one more. Any thread.
    void released(const sockaddr *address, socklen_t length);

private:
    std::unique_ptr<ConnectionGateCore> m_core;
};

} // namespace quillon
