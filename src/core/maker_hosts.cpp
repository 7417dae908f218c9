#include "core/maker_hosts.h"

#include "core/app_setting.h"

#include <QByteArray>

namespace quillon::maker_hosts {

QUrl serverProbeUrl(const QString &domain)
{
    QString pattern = AppSetting::getUserStringConfig(kServerProbeUrlSetting, kDefaultServerProbeUrl);
    if (!pattern.contains(QLatin1String("@domain")))
        pattern = kDefaultServerProbeUrl;
    return QUrl(pattern.replace(QLatin1String("@domain"), domain));
}

bool isPngImage(const QByteArray &body)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return body.size() >= 8 && body.startsWith(signature);
}

} // namespace quillon::maker_hosts
