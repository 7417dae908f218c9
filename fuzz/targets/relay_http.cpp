// The relay's HTTP proxy requests: the head of a CONNECT or absolute-form request, read as
// the relay reads it (the bytes so far, and again with more).
#include "fuzz_support.h"
#include "native/relay/relay_protocol.h"

#include <cstdlib>

using namespace quillon;
using namespace quillon::detail;

namespace {

// What the relay refuses in a host, as its SOCKS5 side does: a NUL (the resolver would cut
// the name short) and line breaks.
bool hasBreak(const QString &host)
{
    return host.contains(QChar(0)) || host.contains(QLatin1Char('\r')) || host.contains(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const HttpHead head = parseHttpHead(input);
    if (head.status == ParseStatus::Done) {
        // What the relay connects to: a host and a port, nothing a resolver would cut short
        // or a log line would break on.
        if (head.target.host.isEmpty() || head.target.port == 0 || hasBreak(head.target.host))
            abort();
        if (head.target.protocol == RelayProxyServer::Protocol::HttpForward
            && !head.firstBytes.contains("\r\n\r\n"))
            abort();
    } else if (head.status == ParseStatus::Failed) {
        if (head.failStatus < 400 || head.failStatus > 599)
            abort();
        httpError(head.failStatus, head.failReason);
    }
    return 0;
}
