#pragma once

#include <QString>

namespace quillon::remote_value_log {

// Settings that the remote configuration writes can hold text of any length, and the
// catalogue reads them on every lookup. A log line quotes such a value only by a short
// prefix, and each distinct line is written once per process.

// The value itself when it is short; else its first characters and its length.
QString excerpt(const QString &value);

// Writes `line` as a warning unless the same line was written before.
void warnOnce(const QString &line);

// Forgets the lines written, so a test sees its own.
void forgetForTesting();

} // namespace quillon::remote_value_log
