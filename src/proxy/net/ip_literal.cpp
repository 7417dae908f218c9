#include "proxy/net/ip_literal.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace quillon {

bool isIpLiteral(const QString &text)
{
    // QHostAddress alone also takes shortened forms ("127.1", "1"), zones, a final line
    // feed, and reads a group with a leading zero as octal ("010.0.0.1" is 8.0.0.1): the
    // text must be the address exactly as it is meant. (\z, not $, which would also match
    // before a final line feed.)
    static const QRegularExpression v4(QStringLiteral("\\A(?:0|[1-9][0-9]{0,2})(?:\\.(?:0|[1-9][0-9]{0,2})){3}\\z"));
    static const QRegularExpression v6(QStringLiteral("\\A[0-9a-fA-F:]*(?::(?:0|[1-9][0-9]{0,2})(?:\\.(?:0|[1-9][0-9]{0,2})){3})?\\z"));
    if (text.size() < 2 || text.size() > 45)
        return false;
    QHostAddress address;
    if (v4.match(text).hasMatch())
        return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (text.contains(QLatin1Char(':')) && v6.match(text).hasMatch())
        return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
    return false;
}

bool isValidHostName(const QString &text)
{
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok)
                return false;
        }
    }
    // A name made only of digits and dots is an address, which isIpLiteral judges.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return !numeric.match(name).hasMatch();
}

bool isValidHost(const QString &text)
{
    return isIpLiteral(text) || isValidHostName(text);
}

} // namespace quillon
