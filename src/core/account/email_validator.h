#pragma once

#include <QString>

namespace quillon {

// Whether a text is a well-formed e-mail address: a local part of the characters RFC 5322
// allows unquoted (dots only between them), "@", and a domain of at least two labels of
// letters, digits and inner hyphens, the last one not all digits.
class EmailValidator {
public:
    static bool validate(const QString &email);
};

} // namespace quillon
