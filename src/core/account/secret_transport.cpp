#include "core/account/secret_transport.h"

#include <QHostAddress>

namespace quillon::secret_transport {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool mayCarrySecrets(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString refusal(const QUrl &url)
{
    const QString where = url.scheme().isEmpty() ? QStringLiteral("an address without a scheme")
                                                 : url.scheme() + QStringLiteral("://") + url.host();
    return QStringLiteral("Refusing to send credentials to %1: only https, or plain http to this machine, may carry them")
            .arg(where);
}

} // namespace quillon::secret_transport
