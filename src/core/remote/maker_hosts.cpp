#include "core/remote/maker_hosts.h"

#include "core/settings/app_setting.h"

#include <QByteArray>

namespace quillon::maker_hosts {

QUrl serverProbeUrl(const QString &domain)
{
    QString pattern = AppSetting::getUserStringConfig(kServerProbeUrlSetting, kDefaultServerProbeUrl);
    if (!pattern.contains(QLatin1String("@domain")))
        pattern = kDefaultServerProbeUrl;
    return QUrl(pattern.replace(QLatin1String("@domain"), domain));
}

QStringList makerDomains()
{
    QStringList domains;
    const QString local = AppSetting::getUserStringConfig(kMakerDomainsSetting, QString());
    for (const QString &item : local.split(QLatin1Char(';'))) {
        const QString domain = item.trimmed().toLower();
        if (!domain.isEmpty())
            domains.append(domain);
    }
    return domains.isEmpty() ? kMakerDomains : domains;
}

bool isWithin(const QString &host, const QStringList &domains)
{
    const QString h = host.toLower();
    if (h.isEmpty())
        return false;
    for (const QString &domain : domains) {
        if (h == domain || h.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

bool isPngImage(const QByteArray &body)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return body.size() >= 8 && body.startsWith(signature);
}

} // namespace quillon::maker_hosts
