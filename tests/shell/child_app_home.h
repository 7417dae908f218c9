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
