#include "core/remote_config_policy.h"

#include "core/maker_hosts.h"

#include <QUrl>

namespace quillon {

const QStringList RemoteConfigPolicy::kCredentialAddressKeys{
    QStringLiteral("authApiBaseUrlMain"),
    QStringLiteral("defaultConfigBaseUrl"),
    QStringLiteral("backupConfigBaseUrl"),
    // The legacy account service receives the typed password during a migration.
    QStringLiteral("old_version_app_auth_service_base_url"),
};

const QStringList RemoteConfigPolicy::kCredentialAddressListKeys{
    // The backend candidates, which are also the account-API choices of the accelerator
    // settings, and the AI relays.
    QStringLiteral("authApiBaseUrlList"),
    QStringLiteral("proxy_urls"),
};

const QStringList RemoteConfigPolicy::kLocalOnlyKeys{
    // The user's own data and secrets.
    QStringLiteral("keyCustomModels"),
    QStringLiteral("last_login_email"),
    QStringLiteral("last_login_password"),
    QStringLiteral("last_login_token"),
    // What the proxy core and the sharing servers open to other machines.
    QStringLiteral("listenHost"),
    QStringLiteral("enableSharing"),
    QStringLiteral("shareHost"),
    QStringLiteral("sharePort"),
    QStringLiteral("requireAuth"),
    QStringLiteral("shareUser"),
    QStringLiteral("sharePass"),
    QStringLiteral("http_server_port"),
    QStringLiteral("dlna_server_port"),
    QStringLiteral("webdav_server_port"),
    QStringLiteral("server_share_folders"),
    QStringLiteral("server_selected_folder"),
    // The list that decides which hosts the addresses above may name.
    maker_hosts::kMakerDomainsSetting,
};

const QStringList RemoteConfigPolicy::kScriptHostKeys{
    QStringLiteral("markdown_export_cdn_host"),
};

bool RemoteConfigPolicy::isMakerHttpsAddress(const QString &text, const QStringList &domains)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && url.userInfo().isEmpty()
           && maker_hosts::isWithin(url.host(), domains);
}

RemoteConfigPolicy::Verdict RemoteConfigPolicy::judge(const QString &name, const QString &value)
{
    if (kLocalOnlyKeys.contains(name))
        return Verdict::LocalOnly;
    if (kCredentialAddressKeys.contains(name)) {
        return isMakerHttpsAddress(value, maker_hosts::makerDomains()) ? Verdict::Accept : Verdict::NotMakerHttps;
    }
    if (kCredentialAddressListKeys.contains(name)) {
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
    if (kScriptHostKeys.contains(name)) {
        const QUrl url(value.trimmed(), QUrl::StrictMode);
        const bool https = url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty();
        return https ? Verdict::Accept : Verdict::NotHttps;
    }
    return Verdict::Accept;
}

QString RemoteConfigPolicy::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Accept:
        break;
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
