#include "core/remote/remote_config_policy.h"

#include "core/remote/maker_hosts.h"
#include "core/settings/setting_table.h"

#include <QUrl>

namespace quillon {

bool RemoteConfigPolicy::isMakerHttpsAddress(const QString &text, const QStringList &domains)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && url.userInfo().isEmpty()
           && maker_hosts::isWithin(url.host(), domains);
}

RemoteConfigPolicy::Verdict RemoteConfigPolicy::judge(const QString &name, const QString &value)
{
    const std::optional<SettingClass> settingClass = SettingTable::classOf(name);
    if (!settingClass)
        return Verdict::Unknown;
    switch (*settingClass) {
    case SettingClass::Remote:
        return Verdict::Accept;
    case SettingClass::LocalOnly:
        return Verdict::LocalOnly;
    case SettingClass::MakerHttps:
        return isMakerHttpsAddress(value, maker_hosts::makerDomains()) ? Verdict::Accept : Verdict::NotMakerHttps;
    case SettingClass::MakerHttpsList: {
        const QStringList domains = maker_hosts::makerDomains();
        bool any = false;
        for (const QString &item : value.split(QLatin1Char(';'))) {
            if (item.trimmed().isEmpty())
                continue;
            if (!isMakerHttpsAddress(item, domains))
                return Verdict::NotMakerHttps;
            any = true;
        }
        return any ? Verdict::Accept : Verdict::NotMakerHttps;
    }
    case SettingClass::RemoteHttps: {
        const QUrl url(value.trimmed(), QUrl::StrictMode);
        const bool https = url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty();
        return https ? Verdict::Accept : Verdict::NotHttps;
    }
    }
    return Verdict::Unknown;
}

QString RemoteConfigPolicy::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Accept:
        break;
    case Verdict::Unknown:
        return QStringLiteral("this version has no setting of that name");
    case Verdict::LocalOnly:
        return QStringLiteral("it is only ever set on this machine");
    case Verdict::NotMakerHttps:
        return QStringLiteral("it must be an https address within the maker's domains");
    case Verdict::NotHttps:
        return QStringLiteral("it must be an https address");
    }
    return QString();
}

} // namespace quillon
