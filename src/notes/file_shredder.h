#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace quillon {

// One security level: how many passes overwrite a file.
struct ShredLevel {
    QString key;
    int passes = 1;
};

// The byte pattern of one pass.
enum class ShredPattern { Zeros, Ones, Fives, As, Random };

// The pattern of pass `pass` (from 0) at a level: dod cycles 0x00, 0xFF, random; gutmann
// cycles 0x00, 0xFF, 0x55, 0xAA, random; every other level writes random data.
ShredPattern shredPatternFor(const QString &levelKey, int pass);

// Every pass writes whole chunks of this size from the start of the file.
constexpr qint64 kShredChunk = 1024;
// The number of chunks of a file of `length` bytes, and the progress step for it.
qint64 shredChunkCount(qint64 length);
qint64 shredProgressStep(qint64 chunks);

// A file opened to be overwritten in place.
class ShredFile {
public:
    virtual ~ShredFile() = default;
    virtual bool write(const char *data, qint64 size) = 0;
    // Asks the device to hold what was written.
    virtual bool dataSync() = 0;
    virtual bool close() = 0;
};

// The file system as the shredder sees it; tests replace it to make steps fail.
class ShredFileSystem {
public:
    enum class Kind { Missing, RegularFile, Folder, Link, Other };
    virtual ~ShredFileSystem() = default;
    // What is at a path, links not followed.
    virtual Kind kind(const QString &path);
    // The length of a regular file, -1 when it cannot be read.
    virtual qint64 length(const QString &path);
    // Opens for writing from the start without truncating; a link or anything but a
    // regular file is refused.
    virtual std::unique_ptr<ShredFile> openForOverwrite(const QString &path);
    virtual bool removeFile(const QString &path);
    virtual bool removeFolder(const QString &path);
    // The regular files in a folder and its sub-folders, hidden ones included, links
    // neither entered nor listed; false when the folder cannot be listed.
    virtual bool walk(const QString &folder, QStringList *files);
};

// A status text of a run, translated by whoever shows it.
struct ShredStatus {
    enum class Kind { Starting, ProcessingFile, Overwriting, Deleting, Progress };
    Kind kind = Kind::Starting;
    QString fileName;
    int current = 0;
    int total = 0;
};

// What went wrong with one file.
struct ShredFailure {
    enum class Kind { NotOverwritten, NotDeleted, DeletedUnwritten };
    QString path;
    Kind kind = Kind::NotOverwritten;
};

struct ShredReport {
    int count = 0;
    int done = 0;
    bool stopped = false;
    // A failure outside one file (a folder that could not be listed or deleted).
    QString fatalError;
    QList<ShredFailure> failures;
};

struct ShredOptions {
    QStringList paths;
    ShredLevel level;
    std::shared_ptr<ShredFileSystem> fileSystem; // the real one when empty
    // The waits between steps, on the worker thread; a real sleep when empty.
    std::function<void(std::chrono::milliseconds)> sleeper;
};

// One run over a selection, on a worker thread of its own. Reports arrive as queued
// signals; the worker holds nothing of this object but the connections, so the object may
// go at any time. Going (or stop()) lets the file in hand finish and touches no other.
class FileShredder : public QObject {
    Q_OBJECT

public:
    explicit FileShredder(QObject *parent = nullptr);
    ~FileShredder() override;

    void start(ShredOptions options);
    void stop();
    bool isRunning() const { return m_running; }

    // Runs not yet wound down (their thread objects are deleted on the event loop),
    // including those whose shredder went away; and the workers among them still at work.
    static int activeRuns();
    static int busyWorkers();

Q_SIGNALS:
    void counted(int count);
    void statusChanged(const quillon::ShredStatus &status);
    void progressChanged(double progress);
    void finished(const quillon::ShredReport &report);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_running = false;
};

namespace detail {
// The worker's side of a run.
class ShredWorker : public QObject {
    Q_OBJECT
public:
    ShredWorker(ShredOptions options, std::shared_ptr<std::atomic<bool>> stop);
    void run();

Q_SIGNALS:
    void counted(int count);
    void statusChanged(const quillon::ShredStatus &status);
    void progressChanged(double progress);
    void finished(const quillon::ShredReport &report);

private:
    // Overwrites and deletes one file; false when it stayed in place.
    bool secureDeleteFile(const QString &path, bool reportSteps, ShredReport &report);
    void sleep(std::chrono::milliseconds ms);

    ShredOptions m_options;
    std::shared_ptr<std::atomic<bool>> m_stop;
};
} // namespace detail

} // namespace quillon

Q_DECLARE_METATYPE(quillon::ShredStatus)
Q_DECLARE_METATYPE(quillon::ShredReport)
