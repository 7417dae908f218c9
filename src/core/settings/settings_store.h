#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

template<typename T>
class QPromise;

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
    // failures: after a save succeeds again, the next failure is reported anew. Emitted on
    // the thread that wrote, normally the store's writer thread.
    void saveFailed(const QString &path, const QString &reason);
};

// The persistent key-value store behind AppSetting. It keeps the five value kinds apart
// (bool, 64-bit int, double, text, list of texts), so it is a typed JSON file rather than
// an INI file: the file is read once and served from memory. Changes are written by a
// writer thread of the store's own, never by the thread that set them: the first change
// after a save arms a short delay (kSaveDelay), every change within it joins the same
// write, and the writer then replaces the file atomically from a copy of the values taken
// under the lock. What is still pending when the application quits is written before it
// goes. Safe to use from any thread.
class SettingsStore {
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    // How long the first change after a save waits for others to join its write (well
    // under the second a change may wait for the disk).
    static constexpr std::chrono::milliseconds kSaveDelay{400};
    // A temporary file of the store's own beside the settings file: "<name>" + this +
    // six letters or digits. Only names of this form are ever removed as leftovers.
    static inline const QString kTemporaryInfix = QStringLiteral(".saving-");

    struct SaveOutcome {
        bool ok = true;
        QString reason; // why the file does not hold the values; empty when it does
    };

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

    // Writes what is in memory to the file now, on the calling thread, when anything changed
    // since the last save; answers whether the file holds it. The application calls it
    // before it quits.
    bool flush();
    // Has the writer save everything set so far at once (no delay) and answers, without
    // blocking the caller's thread, whether the file now holds it. For screens that tell the
    // user "saved". With nothing pending it answers the outcome of the last save.
    QCoro::Task<SaveOutcome> saved();
    // How many times the file has been replaced since the store started; benchmarks and
    // tests count writes with it.
    quint64 fileReplacements();

    // Points the store at another file and forgets everything in memory (after saving what
    // was still pending to the old file); the new file is read at the next use. Tests use
    // it to start from a clean store.
    void setFilePath(const QString &path);

    SettingsStoreEvents *events();

private:
    struct Waiter {
        quint64 change;
        std::shared_ptr<QPromise<SaveOutcome>> promise;
    };

    SettingsStore() = default;
    void ensureLoadedLocked();
    // Marks the memory as changed and arms the writer's delay when it is not armed yet.
    void scheduleSaveLocked();
    void startWriterLocked();
    void writerLoop();
    // Answers every waiter whose change the finished save covered.
    void settleWaitersLocked(quint64 upTo, const SaveOutcome &outcome);
    // Runs with m_saveMutex held (and m_mutex not held). A snapshot is taken and written
    // within one hold of m_saveMutex, so a later snapshot is always written after an
    // earlier one and never overwritten by it.
    bool saveHoldingSaveLock();

    // Order: m_saveMutex (serialises file writes) before m_mutex (guards the memory); the
    // file is written without m_mutex, so readers and setters never wait for the disk.
    QMutex m_saveMutex;
    QMutex m_mutex;
    QString m_path;
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_failing = false;
    QString m_lastFailure;
    // Every change counts one up; a save records the count its snapshot held.
    quint64 m_changes = 0;
    quint64 m_savedChanges = 0;
    std::vector<Waiter> m_waiters;
    // The writer thread, started at the first change; it waits on m_wake under m_mutex.
    std::thread m_writer;
    QWaitCondition m_wake;
    bool m_stopWriter = false;
    // When the armed save is due (steady-clock milliseconds); none while nothing waits.
    std::optional<qint64> m_dueMs;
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
