#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QHash>

#include <optional>
#include <stdexcept>
#include <variant>

namespace quillon {

// A failure of the settings store that the few operations which let failures through
// (isConfigExist, the string-list operations) raise to their caller.
class SettingsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The persistent key-value store behind AppSetting. It keeps the five value kinds apart
// (bool, 64-bit int, double, text, list of texts), so it is a typed JSON file rather than
// an INI file: the file is read once, served from memory and replaced atomically on
// every write. Safe to use from any thread.
class SettingsStore {
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    static SettingsStore &instance();

    std::optional<Value> value(const QString &key);
    bool contains(const QString &key);
    // Updates the in-memory copy at once, then persists it; answers whether it was saved.
    bool setValue(const QString &key, const Value &value);
    bool remove(const QString &key);

    QString filePath();

    // Writes what is in memory to the file now, when anything changed since the last save;
    // answers whether the file holds it. The application calls it before it quits.
    bool flush();
    // How many times the file has been replaced since the store started; benchmarks and
    // tests count writes with it.
    quint64 fileReplacements();

    // Points the store at another file and forgets everything in memory; the file is read
    // at the next use. Tests use it to start from a clean store.
    void setFilePath(const QString &path);

private:
    SettingsStore() = default;
    void ensureLoadedLocked();
    bool saveLocked();

    QMutex m_mutex;
    QString m_path;
    bool m_loaded = false;
    QHash<QString, Value> m_values;
    quint64 m_replacements = 0;
};

} // namespace quillon
