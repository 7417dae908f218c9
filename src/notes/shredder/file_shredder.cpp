#include "notes/shredder/file_shredder.h"

#include "core/platform/crypto_library.h"
#include "core/platform/quit_watch.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace quillon {

namespace {

// Worker threads still shredding, and thread objects not yet deleted.
std::atomic<int> g_busyWorkers{0};
std::atomic<int> g_liveThreads{0};

// The runs' threads and stop flags, and the shredders alive; used on the main thread only.
struct Run {
    QThread *thread;
    std::shared_ptr<std::atomic<bool>> stop;
};
QList<Run> &runs()
{
    static QList<Run> list;
    return list;
}
QList<FileShredder *> &shredders()
{
    static QList<FileShredder *> list;
    return list;
}

// At most this many chunks go to the file in one write.
constexpr qint64 kChunksPerWrite = 256;

class PosixShredFile : public ShredFile {
public:
    explicit PosixShredFile(int fd)
        : m_fd(fd)
    {
    }
    ~PosixShredFile() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool write(const char *data, qint64 size) override
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }
    bool dataSync() override { return ::fdatasync(m_fd) == 0; }
    bool close() override
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool lstatPath(const QString &path, struct stat *st)
{
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), st) == 0;
}

void fillPattern(std::vector<char> &buffer, ShredPattern pattern)
{
    switch (pattern) {
    case ShredPattern::Zeros:
        std::fill(buffer.begin(), buffer.end(), char(0x00));
        break;
    case ShredPattern::Ones:
        std::fill(buffer.begin(), buffer.end(), char(0xFF));
        break;
    case ShredPattern::Fives:
        std::fill(buffer.begin(), buffer.end(), char(0x55));
        break;
    case ShredPattern::As:
        std::fill(buffer.begin(), buffer.end(), char(0xAA));
        break;
    case ShredPattern::Random:
        break;
    }
}

// Fills `buffer` from libcrypto's secure random source; false when that fails or the library
// cannot be opened (the loader's reason is logged).
bool fillRandom(std::vector<char> &buffer)
{
    QString error;
    const CryptoLibrary *crypto = CryptoLibrary::load(&error);
    if (!crypto) {
        qWarning().noquote() << error;
        return false;
    }
    return crypto->RAND_bytes(reinterpret_cast<unsigned char *>(buffer.data()), int(buffer.size())) == 1;
}

} // namespace

ShredPattern shredPatternFor(const QString &levelKey, int pass)
{
    if (levelKey == QLatin1String("gutmann") && pass <= 34) {
        static constexpr ShredPattern cycle[] = {ShredPattern::Zeros, ShredPattern::Ones, ShredPattern::Fives,
                                                 ShredPattern::As, ShredPattern::Random};
        return cycle[pass % 5];
    }
    if (levelKey == QLatin1String("dod") && pass <= 6) {
        static constexpr ShredPattern cycle[] = {ShredPattern::Zeros, ShredPattern::Ones, ShredPattern::Random};
        return cycle[pass % 3];
    }
    return ShredPattern::Random;
}

qint64 shredChunkCount(qint64 length)
{
    return (length + kShredChunk - 1) / kShredChunk;
}

qint64 shredProgressStep(qint64 chunks)
{
    return chunks <= 100 ? 1 : (chunks + 9) / 10;
}

// ---- ShredFileSystem ----

ShredFileSystem::Kind ShredFileSystem::kind(const QString &path)
{
    struct stat st {};
    if (!lstatPath(path, &st)) {
        return Kind::Missing;
    }
    if (S_ISREG(st.st_mode)) {
        return Kind::RegularFile;
    }
    if (S_ISDIR(st.st_mode)) {
        return Kind::Folder;
    }
    if (S_ISLNK(st.st_mode)) {
        return Kind::Link;
    }
    return Kind::Other;
}

qint64 ShredFileSystem::length(const QString &path)
{
    struct stat st {};
    if (!lstatPath(path, &st) || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return qint64(st.st_size);
}

std::unique_ptr<ShredFile> ShredFileSystem::openForOverwrite(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking only for the open itself, so that something swapped in for the file
    // (a FIFO) cannot hang the run; it is refused below.
    const int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixShredFile>(fd);
}

bool ShredFileSystem::makeWritable(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & S_IWUSR)) {
        return false;
    }
    return ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool ShredFileSystem::removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool ShredFileSystem::removeEmptyFolder(const QString &path)
{
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

bool ShredFileSystem::list(const QString &folder, QStringList *entries)
{
    QDir dir(folder);
    if (!dir.isReadable()) {
        return false;
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        entries->append(it.next());
    }
    return true;
}

// ---- FileShredder ----

FileShredder::FileShredder(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ShredStatus>();
    qRegisterMetaType<ShredReport>();
    static bool joinedAtQuit = false;
    if (!joinedAtQuit && QCoreApplication::instance()) {
        joinedAtQuit = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                &FileShredder::finishAllRuns, Qt::DirectConnection);
    }
    shredders().append(this);
}

FileShredder::~FileShredder()
{
    shredders().removeOne(this);
    stop();
}

void FileShredder::finishAllRuns()
{
    for (const Run &run : std::as_const(runs())) {
        run.stop->store(true);
    }
    for (FileShredder *shredder : QList<FileShredder *>(shredders())) {
        if (shredder->m_running) {
            Q_EMIT shredder->finishingAtQuit();
        }
    }
    const QList<Run> pending = runs();
    for (const Run &run : pending) {
        run.thread->wait();
        delete run.thread; // takes itself out of the list
    }
}

int FileShredder::activeRuns()
{
    return g_liveThreads.load();
}

int FileShredder::busyWorkers()
{
    return g_busyWorkers.load();
}

void FileShredder::stop()
{
    if (m_stop) {
        m_stop->store(true);
    }
}

void FileShredder::start(ShredOptions options)
{
    stop();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_running = true;
    if (!options.fileSystem) {
        options.fileSystem = std::make_shared<ShredFileSystem>();
    }
    auto *worker = new detail::ShredWorker(std::move(options), m_stop);
    connect(worker, &detail::ShredWorker::counted, this, &FileShredder::counted, Qt::QueuedConnection);
    connect(worker, &detail::ShredWorker::statusChanged, this, &FileShredder::statusChanged, Qt::QueuedConnection);
    connect(worker, &detail::ShredWorker::progressChanged, this, &FileShredder::progressChanged,
            Qt::QueuedConnection);
    connect(
            worker, &detail::ShredWorker::finished, this,
            [this](const ShredReport &report) {
                m_running = false;
                Q_EMIT finished(report);
            },
            Qt::QueuedConnection);
    ++g_busyWorkers;
    ++g_liveThreads;
    QThread *thread = QThread::create([worker] {
        worker->run();
        delete worker;
        --g_busyWorkers;
    });
    worker->moveToThread(thread);
    // The thread object goes on the event loop once the worker is done, whoever is left
    // (or at once when the application quits).
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, [thread] {
        runs().removeIf([thread](const Run &run) { return run.thread == thread; });
        --g_liveThreads;
    });
    runs().append({thread, m_stop});
    thread->start();
}

// ---- ShredWorker ----

namespace detail {

ShredWorker::ShredWorker(ShredOptions options, std::shared_ptr<std::atomic<bool>> stop)
    : m_options(std::move(options))
    , m_stop(std::move(stop))
{
}

void ShredWorker::sleep(std::chrono::milliseconds ms)
{
    if (m_options.sleeper) {
        m_options.sleeper(ms);
    } else {
        QThread::msleep(ulong(ms.count()));
    }
}

void ShredWorker::run()
{
    ShredFileSystem &fs = *m_options.fileSystem;
    ShredReport report;
    using Kind = ShredFileSystem::Kind;

    // Counting walks each folder the same way shredding does.
    for (const QString &path : m_options.paths) {
        switch (fs.kind(path)) {
        case Kind::Folder: {
            QStringList files;
            QStringList unlisted;
            if (!walk(path, &files, &unlisted)) {
                report.fatalError = path;
                Q_EMIT finished(report);
                return;
            }
            report.count += int(files.size());
            break;
        }
        case Kind::Missing:
            // Gone since it was picked: passed over.
            break;
        default:
            // A picked link, FIFO or device is the user's to hear about, though not shredded.
            ++report.count;
            break;
        }
    }
    Q_EMIT counted(report.count);

    const bool single = m_options.paths.size() == 1 && report.count == 1;
    const auto fileDone = [&] {
        ++report.done;
        Q_EMIT progressChanged(report.count > 0 ? double(report.done) / report.count : 1.0);
        Q_EMIT statusChanged({ShredStatus::Kind::Progress, {}, report.done, report.count});
    };

    for (const QString &path : m_options.paths) {
        if (m_stop->load()) {
            report.stopped = true;
            break;
        }
        const Kind kind = fs.kind(path);
        if (kind == Kind::Missing) {
            continue;
        }
        if (kind != Kind::Folder) {
            Q_EMIT statusChanged({ShredStatus::Kind::ProcessingFile, QFileInfo(path).fileName(), 0, 0});
            if (kind == Kind::RegularFile) {
                secureDeleteFile(path, single, report);
            } else {
                // A picked link is not followed (its target is not the file the user sees) and
                // a FIFO or device is never opened: each is named as not overwritten.
                report.failures.append({path, ShredFailure::Kind::NotOverwritten});
            }
            fileDone();
            continue;
        }
        QStringList files;
        QStringList unlisted;
        if (!walk(path, &files, &unlisted)) {
            report.fatalError = path;
            break;
        }
        const qsizetype firstFailure = report.failures.size();
        for (const QString &folder : std::as_const(unlisted)) {
            report.failures.append({folder, ShredFailure::Kind::NotListed});
        }
        for (const QString &file : std::as_const(files)) {
            if (m_stop->load()) {
                report.stopped = true;
                break;
            }
            secureDeleteFile(file, single, report);
            fileDone();
        }
        if (report.stopped) {
            // The folder in hand stays as it is.
            break;
        }
        QSet<QString> reported;
        for (qsizetype i = firstFailure; i < report.failures.size(); ++i) {
            reported.insert(report.failures.at(i).path);
        }
        removeEmptied(path, reported, report);
    }
    Q_EMIT finished(report);
}

bool ShredWorker::walk(const QString &folder, QStringList *files, QStringList *unlisted)
{
    ShredFileSystem &fs = *m_options.fileSystem;
    QStringList entries;
    if (!fs.list(folder, &entries)) {
        return false;
    }
    for (const QString &entry : std::as_const(entries)) {
        switch (fs.kind(entry)) {
        case ShredFileSystem::Kind::RegularFile:
            files->append(entry);
            break;
        case ShredFileSystem::Kind::Folder:
            if (!walk(entry, files, unlisted)) {
                unlisted->append(entry);
            }
            break;
        default:
            // Links are neither entered nor followed; special files are never opened.
            break;
        }
    }
    return true;
}

bool ShredWorker::removeEmptied(const QString &folder, const QSet<QString> &reported, ShredReport &report)
{
    ShredFileSystem &fs = *m_options.fileSystem;
    QStringList entries;
    if (!fs.list(folder, &entries)) {
        if (!reported.contains(folder)) {
            report.failures.append({folder, ShredFailure::Kind::NotListed});
        }
        return true;
    }
    bool left = false;
    for (const QString &entry : std::as_const(entries)) {
        switch (fs.kind(entry)) {
        case ShredFileSystem::Kind::Missing:
            break;
        case ShredFileSystem::Kind::Folder:
            left = removeEmptied(entry, reported, report) || left;
            break;
        case ShredFileSystem::Kind::RegularFile:
            // Not shredded (or come since the walk): it stays, named unless it already is.
            if (!reported.contains(entry)) {
                report.failures.append({entry, ShredFailure::Kind::NotOverwritten});
            }
            left = true;
            break;
        default:
            // A link goes as a link, its target untouched; a FIFO or device holds no data.
            if (!fs.removeFile(entry)) {
                report.failures.append({entry, ShredFailure::Kind::LeftInPlace});
                left = true;
            }
            break;
        }
    }
    if (left) {
        return true;
    }
    if (!fs.removeEmptyFolder(folder)) {
        report.failures.append({folder, ShredFailure::Kind::LeftInPlace});
        return true;
    }
    return false;
}

std::unique_ptr<ShredFile> ShredWorker::openForOverwrite(const QString &path)
{
    ShredFileSystem &fs = *m_options.fileSystem;
    if (std::unique_ptr<ShredFile> file = fs.openForOverwrite(path)) {
        return file;
    }
    // A read-only file of the user's own is made writable first, as a forced shred does.
    if (fs.makeWritable(path)) {
        return fs.openForOverwrite(path);
    }
    return nullptr;
}

bool ShredWorker::secureDeleteFile(const QString &path, bool reportSteps, ShredReport &report)
{
    ShredFileSystem &fs = *m_options.fileSystem;
    const QString fileName = QFileInfo(path).fileName();
    const auto fail = [&](ShredFailure::Kind kind) {
        report.failures.append({path, kind});
        return false;
    };

    const qint64 length = fs.length(path);
    if (length < 0) {
        return fail(ShredFailure::Kind::NotOverwritten);
    }
    if (length == 0) {
        return fs.removeFile(path) || fail(ShredFailure::Kind::NotDeleted);
    }

    const int passes = std::max(1, m_options.level.passes);
    const qint64 chunks = shredChunkCount(length);
    const qint64 step = shredProgressStep(chunks);
    std::vector<char> buffer;
    for (int pass = 0; pass < passes; ++pass) {
        Q_EMIT statusChanged({ShredStatus::Kind::Overwriting, fileName, pass + 1, passes});
        const ShredPattern pattern = shredPatternFor(m_options.level.key, pass);
        std::unique_ptr<ShredFile> file = openForOverwrite(path);
        if (!file) {
            return fail(ShredFailure::Kind::NotOverwritten);
        }
        qint64 chunk = 0;
        while (chunk < chunks) {
            // A write ends at the next progress step, where the run pauses.
            const qint64 nextStep = ((chunk + step - 1) / step) * step;
            const qint64 end = std::min({chunks, chunk + kChunksPerWrite, nextStep + 1});
            const qint64 bytes = (end - chunk) * kShredChunk;
            buffer.resize(size_t(bytes));
            fillPattern(buffer, pattern);
            if (pattern == ShredPattern::Random && !fillRandom(buffer)) {
                return fail(ShredFailure::Kind::NotOverwritten);
            }
            if (!file->write(buffer.data(), bytes)) {
                return fail(ShredFailure::Kind::NotOverwritten);
            }
            // A quit waits for the file in hand: this is its progress.
            QuitWatch::progress();
            const qint64 last = end - 1;
            if (last % step == 0) {
                if (reportSteps) {
                    Q_EMIT progressChanged(double(pass * chunks + last) / double(chunks * passes));
                }
                sleep(std::chrono::milliseconds(10));
            }
            chunk = end;
        }
        // The pass is on the device before the next one, or the deletion, begins.
        if (!file->dataSync() || !file->close()) {
            return fail(ShredFailure::Kind::NotOverwritten);
        }
        if (passes > 1) {
            sleep(std::chrono::milliseconds(100));
        }
    }
    Q_EMIT statusChanged({ShredStatus::Kind::Deleting, fileName, 0, 0});
    sleep(std::chrono::milliseconds(200));
    return fs.removeFile(path) || fail(ShredFailure::Kind::NotDeleted);
}

} // namespace detail

} // namespace quillon
