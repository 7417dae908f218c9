#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace quillon::testing {

// A home folder of its own for the application booted in a child process: its data, cache,
// configuration and runtime folders, its settings file, and the environment that points the
// child at them.
class ChildAppHome {
public:
    // One setting as the settings file holds it.
    static QJsonObject typed(const QString &type, const QJsonValue &value)
    {
        return QJsonObject{{"type", type}, {"value", value}};
    }

    // Every remote address of the start-up and the screens at one loopback base address
    // (the probe address and the server list pointing at nothing reachable), so nothing
    // leaves the machine.
    static QJsonObject loopbackRemotes(const QString &base)
    {
        QJsonObject settings;
        for (const char *key : {"defaultConfigBaseUrl", "backupConfigBaseUrl", "authApiBaseUrlMain", "authApiBaseUrlList",
                                "emailVerifyUrl", "old_version_app_auth_service_base_url", "getipurlsimple",
                                "getipurldefault", "ip_echo_json_url", "ip_echo_ipinfo_url", "ip_echo_trace_url",
                                "ip_echo_plain_url", "ip_echo_aws_url", "ip_lookup_geoip_url", "ip_lookup_apijson_url",
                                "ip_lookup_ipinfo_url", "ip_lookup_thordata_url", "homePageUrl", "website_base_url",
                                "dns_servers_fallback", "resCountryListBase"}) {
            settings.insert(QString::fromLatin1(key), typed(QStringLiteral("string"), base));
        }
        settings.insert(QStringLiteral("server_probe_url"), typed(QStringLiteral("string"), base + "/@domain/images/cancel.png"));
        settings.insert(QStringLiteral("srvdomains"), typed(QStringLiteral("string"), QStringLiteral("alpha.test")));
        settings.insert(QStringLiteral("valid_port"), typed(QStringLiteral("int"), QStringLiteral("0")));
        return settings;
    }

    // Makes the folders and writes the settings file; false when any of it fails.
    bool prepare(const QJsonObject &settings)
    {
        if (!m_dir.isValid())
            return false;
        for (const char *sub : {"config/Quillon", "data", "cache", "runtime"}) {
            if (!QDir().mkpath(m_dir.filePath(QString::fromLatin1(sub))))
                return false;
        }
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(m_dir.filePath(QStringLiteral("config/Quillon/settings.json")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray text = QJsonDocument(QJsonObject{{"version", 1}, {"settings", settings}}).toJson();
        return file.write(text) == text.size();
    }

    // This process's environment with the home and the XDG folders in this home.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        return env;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace quillon::testing
