#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace quillon {

// The daily request tokens the backend and the AI relay check: the lower-case hexadecimal
// MD5 of a concatenation that ends in the UTC date (year unpadded, month and day two digits).
class RequestToken {
public:
    // "20250301" for 1 March 2025 (UTC).
    static QString dateText(const QDateTime &moment);
    static QString dateTextNow();
    // MD5 of `prefix` + today's date text.
    static QString make(const QString &prefix);
    static QString md5Hex(const QString &text);

    // The clock of the date text; an empty function restores the real one.
    static void setClockForTesting(std::function<QDateTime()> clock);
};

} // namespace quillon
