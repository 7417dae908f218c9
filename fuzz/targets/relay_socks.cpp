// The relay's SOCKS5 handshake: the greeting, then the CONNECT request on the bytes after
// it, fed whole and cut at every length (as a client may send them in pieces).
#include "fuzz_support.h"
#include "native/relay/relay_protocol.h"

#include <cstdlib>

using namespace quillon;
using namespace quillon::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const SocksGreeting greeting = parseSocksGreeting(input);
    if (greeting.status != ParseStatus::Done)
        return 0;
    if (greeting.consumed < 2 || greeting.consumed > input.size())
        abort();
    const QByteArray rest = input.mid(greeting.consumed);
    const SocksRequest whole = parseSocksRequest(rest);
    if (whole.status == ParseStatus::Done) {
        if (whole.consumed > rest.size() || whole.target.port == 0 || whole.target.host.isEmpty()
            || whole.target.host.contains(QChar(0)))
            abort();
        // A request is read the same however it arrived: no shorter piece is complete.
        for (qsizetype n = 0; n < whole.consumed; ++n) {
            if (parseSocksRequest(rest.left(n)).status == ParseStatus::Done)
                abort();
        }
    }
    if (whole.status == ParseStatus::Failed)
        socksReply(whole.replyCode);
    return 0;
}
