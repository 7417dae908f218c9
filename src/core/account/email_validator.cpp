#include "core/account/email_validator.h"

#include <QStringList>

namespace quillon {

namespace {

bool isAtext(QChar c)
{
    static const QString specials = QStringLiteral("!#$%&'*+/=?^_`{|}~-");
    return c.isLetterOrNumber() || specials.contains(c);
}

bool validLocal(const QString &local)
{
    if (local.isEmpty() || local.size() > 64 || local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.'))
            || local.contains(QLatin1String(".."))) {
        return false;
    }
    for (QChar c : local) {
        if (c != QLatin1Char('.') && !isAtext(c)) {
            return false;
        }
    }
    return true;
}

bool validLabel(const QString &label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) {
        return false;
    }
    for (QChar c : label) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-')) {
            return false;
        }
    }
    return true;
}

} // namespace

bool EmailValidator::validate(const QString &email)
{
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == email.size() - 1) {
        return false;
    }
    const QString domain = email.mid(at + 1);
    if (!validLocal(email.left(at)) || domain.size() > 255) {
        return false;
    }
    const QStringList labels = domain.split(QLatin1Char('.'));
    if (labels.size() < 2) {
        return false;
    }
    for (const QString &label : labels) {
        if (!validLabel(label)) {
            return false;
        }
    }
    bool allDigits = true;
    for (QChar c : labels.last()) {
        allDigits = allDigits && c.isDigit();
    }
    return !allDigits;
}

} // namespace quillon
