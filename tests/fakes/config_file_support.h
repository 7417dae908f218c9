#pragma once

#include "core/settings/app_setting.h"
#include "native/sm4_cipher.h"
#include "proxy/config/core_config_file.h"

#include <QFile>
#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace quillon::testing {

// Writes each entry with the setter of its kind (bool, int, else text).
inline void applySettings(const QVariantMap &settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QVariant &v = it.value();
        if (v.typeId() == QMetaType::Bool)
            AppSetting::setUserBoolConfig(it.key(), v.toBool());
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
            AppSetting::setUserIntConfig(it.key(), v.toLongLong());
        else
            AppSetting::setUserStringConfig(it.key(), v.toString());
    }
}

inline QByteArray readRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A configuration file's JSON text: as it stands, or decrypted with the account's key.
inline QByteArray readFile(const QString &path)
{
    const QByteArray raw = readRaw(path);
    if (!nlohmann::json::accept(raw.toStdString())) {
        try {
            return sm4::decryptFromHex(QString::fromLatin1(raw), CoreConfigFile::accountKey()).toUtf8();
        } catch (const std::exception &) {
        }
    }
    return raw;
}

// Ordered, so tests can compare key order; a text that does not parse gives a discarded value.
inline nlohmann::ordered_json parse(const QByteArray &text)
{
    return nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
}

} // namespace quillon::testing
