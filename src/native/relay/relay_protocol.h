#pragma once

// The handshakes the relay speaks, as functions on the bytes a client sent so far: the SOCKS5
// greeting and CONNECT request (RFC 1928, no authentication) and the head of an HTTP proxy
// request (CONNECT or an absolute-form request, which is rewritten to origin form).

#include "native/relay/relay_proxy_server.h"

#include <QByteArray>
#include <QHostAddress>

namespace quillon::detail {

enum class ParseStatus { NeedMore, Done, Failed };

namespace socks {
constexpr char kVersion = 0x05;
constexpr char kOk = 0x00;
constexpr char kGeneralFailure = 0x01;
constexpr char kNotAllowed = 0x02;
constexpr char kNetworkUnreachable = 0x03;
constexpr char kHostUnreachable = 0x04;
constexpr char kConnectionRefused = 0x05;
constexpr char kCommandNotSupported = 0x07;
constexpr char kAddressTypeNotSupported = 0x08;
} // namespace socks

struct SocksGreeting {
    ParseStatus status = ParseStatus::NeedMore;
    bool noAuthOffered = false; // the client offered method 0 (no authentication)
    qsizetype consumed = 0;
};
SocksGreeting parseSocksGreeting(const QByteArray &bytes);

struct SocksRequest {
    ParseStatus status = ParseStatus::NeedMore;
    // Failed: the reply code to send, or 0 to close without a reply (not SOCKS5 at all).
    char replyCode = 0;
    RelayProxyServer::Target target;
    qsizetype consumed = 0;
};
SocksRequest parseSocksRequest(const QByteArray &bytes);

// The reply to a request: `code`, then the bound address and port (0.0.0.0:0 when unknown).
QByteArray socksReply(char code, const QHostAddress &bound = {}, quint16 boundPort = 0);

constexpr qsizetype kMaxHttpHeadBytes = 64 * 1024;

struct HttpHead {
    ParseStatus status = ParseStatus::NeedMore;
    // Failed: the status and reason to answer with.
    int failStatus = 0;
    QByteArray failReason;
    RelayProxyServer::Target target;
    // Done: what goes to the target first (for a forwarded request its rewritten head and any
    // body bytes that came with it; for CONNECT the bytes after the head).
    QByteArray firstBytes;
};
HttpHead parseHttpHead(const QByteArray &bytes);

QByteArray httpError(int status, const QByteArray &reason);

} // namespace quillon::detail
