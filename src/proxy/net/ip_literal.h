#pragma once

#include <QString>

namespace quillon {

// True only for a real IPv4 address in dotted-quad form or a real IPv6 address (no zone, no
// brackets, no blanks): what a proxy host setting or an address reply must be.
bool isIpLiteral(const QString &text);

// True for a host name a connection can be made to: dot-separated labels of 1 to 63 ASCII
// letters, digits and hyphens, no label starting or ending with a hyphen, 253 characters at
// most (a final dot aside).
bool isValidHostName(const QString &text);

// An IP literal or a valid host name.
bool isValidHost(const QString &text);

} // namespace quillon
