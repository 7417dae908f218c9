#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

// The application's named settings, with a default at every read. Every typed getter also
// accepts the text form that the remote configuration stores for any key.
class AppSetting {
public:
    static QString getUserStringConfig(const QString &key, const QString &defaultValue);
    static qint64 getUserIntConfig(const QString &key, qint64 defaultValue);
    static bool getUserBoolConfig(const QString &key, bool defaultValue);
    // Failures of the store reach the caller as SettingsStoreError.
    static bool isConfigExist(const QString &key);

    static bool setUserStringConfig(const QString &key, const QString &value);
    static bool setUserIntConfig(const QString &key, qint64 value);
    static bool setUserBoolConfig(const QString &key, bool value);

    // Values kept encrypted with AES256 under the device identifier. The secrets among them
    // (SecretStore::secretSettings) live in the keyring when one answers: the setting then
    // holds a reference to the secret, which the getter resolves.
    static QString getUserEncStringConfig(const QString &key, const QString &defaultValue);
    static bool setUserEncStringConfig(const QString &key, const QString &plainText);

    // A value of another kind under the key raises SettingsStoreError, as do store failures.
    static QStringList getUserStringListConfig(const QString &key, const QStringList &defaultValue);
    static bool setUserStringListConfig(const QString &key, const QStringList &value);

    // A stored value its reader cannot use (a list that does not decrypt or parse, a value of
    // another kind) is copied beside the settings file before anything can replace it, as the
    // store keeps a broken settings file: "<key>.unreadable-<digest of the text>", readable by
    // the owner only. One text is kept once, whatever the number of reads and runs: true when
    // the text had not been kept before (this call kept it, or could not and the log says so),
    // so the caller tells the user once. `reason` goes to the log (never the value).
    static bool keepUnreadableValue(const QString &key, const QString &reason);

    // Setters change the values at once and leave the file to the store's writer. A screen
    // that tells the user their settings were saved awaits this first: true once the file
    // holds everything set so far, false when it could not be written.
    static QCoro::Task<bool> saved();

    // Parses a stored text as an integer: optional sign, surrounding blanks ignored,
    // "0x" reads hexadecimal. Empty when it does not parse.
    static std::optional<qint64> parseInt(const QString &text);
};

} // namespace quillon
