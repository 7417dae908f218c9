#include "core/settings/app_setting.h"

#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/secret_store.h"
#include "core/settings/settings_store.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace quillon {

namespace {

QString textForm(const SettingsStore::Value &value)
{
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("true") : QStringLiteral("false");
            else if constexpr (std::is_same_v<T, qint64>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, double>)
                return QString::number(v, 'g', 17);
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else
                return QLatin1Char('[') + v.join(QStringLiteral(", ")) + QLatin1Char(']');
        },
        value);
}

} // namespace

std::optional<qint64> AppSetting::parseInt(const QString &text)
{
    QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        negative = s.startsWith(QLatin1Char('-'));
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty())
        return std::nullopt;
    for (const QChar c : s) {
        const bool digit = base == 16 ? (c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c))
                                      : (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    const quint64 magnitude = s.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (magnitude > limit)
        return std::nullopt;
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

QString AppSetting::getUserStringConfig(const QString &key, const QString &defaultValue)
{
    const auto v = SettingsStore::instance().value(key);
    return v ? textForm(*v) : defaultValue;
}

qint64 AppSetting::getUserIntConfig(const QString &key, qint64 defaultValue)
{
    const auto v = SettingsStore::instance().value(key);
    if (!v)
        return defaultValue;
    if (const auto *i = std::get_if<qint64>(&*v))
        return *i;
    if (const auto *s = std::get_if<QString>(&*v))
        return parseInt(*s).value_or(defaultValue);
    if (const auto *d = std::get_if<double>(&*v)) {
        const double t = std::trunc(*d);
        if (!std::isfinite(t) || t < -9.2233720368547758e18 || t >= 9.2233720368547758e18)
            return defaultValue;
        return qint64(t);
    }
    return defaultValue;
}

bool AppSetting::getUserBoolConfig(const QString &key, bool defaultValue)
{
    const auto v = SettingsStore::instance().value(key);
    if (!v)
        return defaultValue;
    if (const auto *b = std::get_if<bool>(&*v))
        return *b;
    if (const auto *s = std::get_if<QString>(&*v))
        return s->toLower() == QLatin1String("true");
    if (const auto *i = std::get_if<qint64>(&*v))
        return *i != 0;
    return defaultValue;
}

bool AppSetting::isConfigExist(const QString &key)
{
    return SettingsStore::instance().contains(key);
}

bool AppSetting::setUserStringConfig(const QString &key, const QString &value)
{
    return SettingsStore::instance().setValue(key, value);
}

bool AppSetting::setUserIntConfig(const QString &key, qint64 value)
{
    return SettingsStore::instance().setValue(key, value);
}

bool AppSetting::setUserBoolConfig(const QString &key, bool value)
{
    return SettingsStore::instance().setValue(key, value);
}

QString AppSetting::getUserEncStringConfig(const QString &key, const QString &defaultValue)
{
    const auto v = SettingsStore::instance().value(key);
    if (!v)
        return defaultValue;
    const QString plain = AES256::decryptFromBase64(CommonUtil::getDeviceId(), textForm(*v));
    // A secret that the keyring holds is stored here as a reference to it.
    return SecretStore::isSecretSetting(key) ? SecretStore::instance().resolve(plain) : plain;
}

bool AppSetting::setUserEncStringConfig(const QString &key, const QString &plainText)
{
    const QString stored =
        SecretStore::isSecretSetting(key) ? SecretStore::instance().keep(key, plainText) : plainText;
    return SettingsStore::instance().setValue(key, AES256::encryptToBase64(CommonUtil::getDeviceId(), stored));
}

QStringList AppSetting::getUserStringListConfig(const QString &key, const QStringList &defaultValue)
{
    const auto v = SettingsStore::instance().value(key);
    if (!v)
        return defaultValue;
    if (const auto *list = std::get_if<QStringList>(&*v))
        return *list;
    throw SettingsStoreError("setting \"" + key.toStdString() + "\" does not hold a list of texts");
}

bool AppSetting::setUserStringListConfig(const QString &key, const QStringList &value)
{
    return SettingsStore::instance().setValue(key, value);
}

QCoro::Task<bool> AppSetting::saved()
{
    const SettingsStore::SaveOutcome outcome = co_await SettingsStore::instance().saved();
    co_return outcome.ok;
}

bool AppSetting::keepUnreadableValue(const QString &key, const QString &reason)
{
    const QByteArray bytes = getUserStringConfig(key, QString()).toUtf8();
    const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    const QString folder = QFileInfo(SettingsStore::instance().filePath()).absolutePath();
    const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".unreadable-") + digest;
    if (QFileInfo::exists(path))
        return false;
    QSaveFile file(path);
    // In the settings folder, which only its owner may enter; the copy is the owner's alone too.
    const bool kept = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()
                      && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qWarning().noquote() << QStringLiteral("Setting %1 cannot be read (%2); %3")
                                    .arg(key, reason,
                                         kept ? QStringLiteral("kept it as ") + path
                                              : QStringLiteral("could not keep a copy at ") + path);
    return true;
}

} // namespace quillon
