// IP literals and host names as the proxy settings and address replies are checked. What
// counts as an IP literal is exactly what connects to that address: the text parses as an
// address, and an IPv4 one is written as that address is (no leading zeros, no line feed).
#include "fuzz_support.h"
#include "proxy/net/ip_literal.h"

#include <QHostAddress>

#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const bool literal = isIpLiteral(text);
    const bool name = isValidHostName(text);
    if (isValidHost(text) != (literal || name))
        abort();
    if (literal) {
        const QHostAddress address(text);
        if (address.isNull() || text.trimmed() != text || text.contains(QLatin1Char('%')))
            abort();
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != text)
            abort();
    }
    if (name) {
        for (const QChar c : text) {
            if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('.'))
                abort();
        }
    }
    return 0;
}
