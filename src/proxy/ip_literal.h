#pragma once

#include <QString>

namespace quillon {

// True only for a real IPv4 address in dotted-quad form or a real IPv6 address (no zone, no
// brackets, no blanks): what a proxy host setting or an address reply must be.
bool isIpLiteral(const QString &text);

} // namespace quillon
