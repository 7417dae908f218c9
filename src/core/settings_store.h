#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <variant>

class QCoreApplication;

namespace quillon {

// A failure of the settings store that the few operations which let failures through
// (isConfigExist, the string-list operations) raise to their caller.
class SettingsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the settings store tells the rest of the application. The signal may be emitted on
// any thread; receivers in the window thread get it queued.
class SettingsStoreEvents : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // The settings could not be written to their file (the values stay in memory and the
    // store tries again at the next change and before quitting). Emitted once per run of
    // failures: after a save succeeds again, the next failure is reported anew.
    void saveFailed(const QString &path, const QString &reason);
};

// The persistent key-value store behind AppSetting. It keeps the five value kinds apart
// (bool, 64-bit int, double, text, list of texts), so it is a typed JSON file rather than
// an INI file: the file is read once and served from memory. Changes are written in one
// atomic replacement of the file on the next turn of the event loop, however many setters
// ran in the current turn, and once more before the application quits. Safe to use from
// any thread.
class SettingsStore {
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    static SettingsStore &instance();
    ~SettingsStore();

    std::optional<Value> value(const QString &key);
    bool contains(const QString &key);
    // Updates the in-memory copy at once (every later read sees it) and schedules the save;
    // answers whether the value was accepted. A save that fails later is logged and
    // reported through events().saveFailed.
    bool setValue(const QString &key, const Value &value);
    bool remove(const QString &key);

    QString filePath();

    // Writes what is in memory to the file now, when anything changed since the last save;
    // answers whether the file holds it. The application calls it before it quits.
    bool flush();
    // How many times the file has been replaced since the store started; benchmarks and
    // tests count writes with it.
    quint64 fileReplacements();

    // Points the store at another file and forgets everything in memory (after saving what
    // was still pending to the old file); the new file is read at the next use. Tests use
    // it to start from a clean store.
    void setFilePath(const QString &path);

    SettingsStoreEvents *events();

private:
    SettingsStore() = default;
    void ensureLoadedLocked();
    // Marks the memory as changed and arranges a save on the next event-loop turn; false
    // when there is no event loop to run it, so the caller saves at once.
    bool scheduleSaveLocked();
    QByteArray serializeLocked() const;
    // Runs with m_saveMutex held (and m_mutex not held).
    bool saveHoldingSaveLock();

    // Order: m_saveMutex (serialises file writes) before m_mutex (guards the memory); the
    // file is written without m_mutex, so readers and setters never wait for the disk.
    QMutex m_saveMutex;
    QMutex m_mutex;
    QString m_path;
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_saveScheduled = false;
    bool m_failing = false;
    QPointer<QCoreApplication> m_quitHookedApp;
    QHash<QString, Value> m_values;
    // Entries this release cannot read, and the top-level members it does not know: both
    // are written back as they were read.
    QJsonObject m_undecoded;
    QJsonObject m_otherTopLevel;
    int m_fileVersion = 1;
    // A file of a newer format is copied aside before its first replacement.
    bool m_newerFileToKeep = false;
    // Why the existing file could not be read at start; while set, it is never replaced.
    QString m_unreadableReason;
    quint64 m_replacements = 0;
};

} // namespace quillon
