#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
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
    // Gives the owner write permission on a regular file of the user's own that lacks it (as
    // a forced shred does); false when nothing could be changed.
    virtual bool makeWritable(const QString &path);
    // Removes a file, link or other entry that is not a folder.
    virtual bool removeFile(const QString &path);
    // Removes a folder that is empty.
    virtual bool removeEmptyFolder(const QString &path);
    // The entries of one folder (hidden ones included) as full paths; false when the folder
    // cannot be listed.
    virtual bool list(const QString &folder, QStringList *entries);
};

// A status text of a run, translated by whoever shows it.
struct ShredStatus {
    enum class Kind { Starting, ProcessingFile, Overwriting, Deleting, Progress };
    Kind kind = Kind::Starting;
    QString fileName;
    int current = 0;
    int total = 0;
};

// What stayed on the disk, and why. Nothing that was not overwritten is ever deleted: a file
// that could not be overwritten stays, and so do the folders that hold it.
struct ShredFailure {
    enum class Kind {
        NotOverwritten, // a file left in place as it was (or partly overwritten)
        NotDeleted,     // a file overwritten, then left in place
        NotListed,      // a sub-folder whose files could not be listed, left as it was
        LeftInPlace,    // a folder or link that could not be removed
    };
    QString path;
    Kind kind = Kind::NotOverwritten;
};

struct ShredReport {
    int count = 0;
    int done = 0;
    bool stopped = false;
    // A picked folder that could not be listed: the run ends there.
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
// When the application quits, every run still at work is stopped the same way and its thread
// joined before the event loop returns (finishAllRuns, on QCoreApplication::aboutToQuit), so
// no file is left half overwritten and no worker outlives the libraries it uses.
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

    // Stops every run, tells each shredder still running (finishingAtQuit), and waits until
    // each file in hand is done and every worker thread has ended. Runs on aboutToQuit.
    static void finishAllRuns();

Q_SIGNALS:
    // The application is quitting: the file in hand is being finished, then the run stops.
    void finishingAtQuit();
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
    std::unique_ptr<ShredFile> openForOverwrite(const QString &path);
    // The regular files below a folder in walk order; sub-folders that cannot be listed are
    // added to `unlisted`. False when the folder itself cannot be listed.
    bool walk(const QString &folder, QStringList *files, QStringList *unlisted);
    // Removes what is left below a folder once its files were shredded: links, special
    // files and emptied folders. Regular files are never removed here (each one left was
    // not shredded); a folder holding one stays. Answers whether anything is left.
    bool removeEmptied(const QString &folder, const QSet<QString> &reported, ShredReport &report);
    void sleep(std::chrono::milliseconds ms);

    ShredOptions m_options;
    std::shared_ptr<std::atomic<bool>> m_stop;
};
} // namespace detail

} // namespace quillon

Q_DECLARE_METATYPE(quillon::ShredStatus)
Q_DECLARE_METATYPE(quillon::ShredReport)
