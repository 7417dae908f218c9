#include "notes/file_shredder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <openssl/rand.h>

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

bool ShredFileSystem::removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool ShredFileSystem::removeFolder(const QString &path)
{
    // Links inside are removed as links; their targets stay.
    return QDir(path).removeRecursively();
}

bool ShredFileSystem::walk(const QString &folder, QStringList *files)
{
    if (!QDir(folder).isReadable()) {
        return false;
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (lstatPath(path, &st) && S_ISREG(st.st_mode)) {
            files->append(path);
        }
    }
    return true;
}

// ---- FileShredder ----

FileShredder::FileShredder(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ShredStatus>();
    qRegisterMetaType<ShredReport>();
}

FileShredder::~FileShredder()
{
    stop();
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
    // The thread object goes on the event loop once the worker is done, whoever is left.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, [] { --g_liveThreads; });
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
            if (!fs.walk(path, &files)) {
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
        } else {
            QStringList files;
            if (!fs.walk(path, &files)) {
                report.fatalError = path;
                break;
            }
            QStringList unwritten;
            for (const QString &file : files) {
                if (m_stop->load()) {
                    report.stopped = true;
                    break;
                }
                const qsizetype before = report.failures.size();
                secureDeleteFile(file, single, report);
                for (qsizetype i = before; i < report.failures.size(); ++i) {
                    unwritten.append(report.failures.at(i).path);
                }
                report.failures.resize(before);
                fileDone();
            }
            if (report.stopped) {
                // What stayed in place goes unnamed as the folder stays.
                break;
            }
            if (!fs.removeFolder(path)) {
                report.fatalError = path;
                for (const QString &file : unwritten) {
                    report.failures.append({file, ShredFailure::Kind::NotOverwritten});
                }
                break;
            }
            for (const QString &file : unwritten) {
                report.failures.append({file, ShredFailure::Kind::DeletedUnwritten});
            }
        }
    }
    Q_EMIT finished(report);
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
        std::unique_ptr<ShredFile> file = fs.openForOverwrite(path);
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
            if (pattern == ShredPattern::Random
                    && RAND_bytes(reinterpret_cast<unsigned char *>(buffer.data()), int(bytes)) != 1) {
                return fail(ShredFailure::Kind::NotOverwritten);
            }
            if (!file->write(buffer.data(), bytes)) {
                return fail(ShredFailure::Kind::NotOverwritten);
            }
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
