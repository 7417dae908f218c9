#include "proxy/ip_literal.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace quillon {

bool isIpLiteral(const QString &text)
{
    // QHostAddress alone also takes shortened forms ("127.1", "1") and zones.
    static const QRegularExpression v4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    static const QRegularExpression v6(QStringLiteral("^[0-9a-fA-F:.]{2,45}$"));
    QHostAddress address;
    if (v4.match(text).hasMatch())
        return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (text.contains(QLatin1Char(':')) && v6.match(text).hasMatch())
        return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
    return false;
}

} // namespace quillon
