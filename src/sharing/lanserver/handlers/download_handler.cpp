#include "sharing/lanserver/handlers/download_handler.h"

#include "core/platform/zip_archive.h"
#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

// Read from each file at a time: small enough that what one step adds to the archive stays
// small, large enough that the system calls do not dominate.
constexpr qint64 kArchiveChunk = 64 * 1024;

std::runtime_error systemError(const QString &what, int error)
{
    return std::runtime_error((what + QStringLiteral(": ") + errnoText(error)).toStdString());
}

std::runtime_error stoppingError()
{
    return std::runtime_error("The server is stopping");
}

// The regular files below a folder, depth first in listing order, without following links,
// each with its path and its name in the archive. A folder is listed when the walk reaches it.
// Names stay the bytes the listing gave: one that is not UTF-8 is opened and stored as it is.
class ArchiveWalk {
public:
    struct File {
        QByteArray path;
        QByteArray entryName;
    };

    // Throws when the folder cannot be listed.
    explicit ArchiveWalk(const QString &folder) { enter(QFile::encodeName(folder), QByteArray()); }

    // The next file, or none at the end; throws when a folder on the way cannot be listed.
    std::optional<File> next()
    {
        while (!m_levels.empty()) {
            Level &level = m_levels.back();
            if (level.next == level.entries.size()) {
                m_levels.pop_back();
                continue;
            }
            const auto [name, isFolder] = level.entries[level.next++];
            const QByteArray path = level.path + '/' + name;
            const QByteArray entryName = level.prefix + name;
            if (isFolder)
                enter(path, entryName + '/'); // `level` is not used past here
            else
                return File{path, entryName};
        }
        return std::nullopt;
    }

private:
    struct Level {
        QByteArray path;
        QByteArray prefix;
        std::vector<std::pair<QByteArray, bool>> entries; // name, is folder
        size_t next = 0;
    };

    void enter(const QByteArray &folder, const QByteArray &prefix)
    {
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            throw systemError(QFile::decodeName(folder), errno);
        Level level{folder, prefix, {}, 0};
        const int dirFd = ::dirfd(dir);
        while (dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat st;
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                level.entries.emplace_back(QByteArray(entry->d_name), S_ISDIR(st.st_mode));
        }
        ::closedir(dir);
        m_levels.push_back(std::move(level));
    }

    std::vector<Level> m_levels;
};

const QFileDevice::Permissions kEntryPermissions
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther; // 0644

// Opens a file of the walk for reading and starts its entry.
void openArchiveEntry(ZipWriter &zip, QFile &source, const ArchiveWalk::File &file, const QDateTime &when)
{
    const QString shownPath = QFile::decodeName(file.path); // for messages only
    const int sourceFd = openRegularFile(file.path); // never waits on a pipe swapped in since the listing
    if (sourceFd < 0)
        throw systemError(shownPath, -sourceFd);
    if (!source.open(sourceFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(sourceFd);
        throw std::runtime_error((shownPath + QStringLiteral(": ") + source.errorString()).toStdString());
    }
    if (!zip.openEntryBytes(file.entryName, when, kEntryPermissions))
        throw std::runtime_error(QStringLiteral("Unable to add %1 to the archive (%2)")
                                     .arg(QFile::decodeName(file.entryName))
                                     .arg(zip.entryError())
                                     .toStdString());
}

// Moves one chunk of the open source into its entry; false once the source has ended (the
// entry is then closed, and so is the source).
bool copyArchiveChunk(ZipWriter &zip, QFile &source, QByteArray &buffer)
{
    const qint64 got = source.read(buffer.data(), buffer.size());
    if (got < 0)
        throw std::runtime_error((source.fileName() + QStringLiteral(": ") + source.errorString()).toStdString());
    if (got == 0) {
        source.close();
        zip.closeEntry();
        if (zip.entryError() != 0)
            throw std::runtime_error(
                QStringLiteral("Unable to write the archive (%1)").arg(zip.entryError()).toStdString());
        return false;
    }
    if (!zip.writeEntry(buffer.constData(), got))
        throw std::runtime_error(QStringLiteral("Unable to write the archive (%1)").arg(zip.entryError()).toStdString());
    return true;
}

// The bytes the ZIP writer has made and the connection has not taken yet.
class ArchiveOutput final : public QIODevice {
public:
    ArchiveOutput() { QIODevice::open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    bool isEmpty() const { return m_taken == m_bytes.size(); }

    qint64 take(char *out, qint64 size)
    {
        const qint64 n = std::min<qint64>(size, m_bytes.size() - m_taken);
        std::memcpy(out, m_bytes.constData() + m_taken, size_t(n));
        m_taken += n;
        if (m_taken == m_bytes.size()) {
            m_bytes.resize(0); // keeps its room for the next step
            m_taken = 0;
        }
        return n;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_bytes.append(data, size);
        return size;
    }

private:
    QByteArray m_bytes;
    qint64 m_taken = 0;
};

// A folder as a ZIP archive made while it is sent: each read deflates only as much of the
// files as it takes to have bytes to give, so a download holds a chunk or two in memory and
// writes nothing to disk, however large the folder and however many clients fetch it.
class FolderZipStream final : public LanBodyStream {
public:
    // Throws when the folder cannot be listed, the ZIP module not be loaded or the first file
    // not be read: then nothing has been sent and the request can still be answered.
    FolderZipStream(const QString &folder, const std::atomic<bool> &cancel, std::function<void(const QString &)> log)
        : m_walk(folder)
        , m_cancel(cancel)
        , m_log(std::move(log))
        , m_when(QDateTime::currentDateTime())
        , m_buffer(kArchiveChunk, Qt::Uninitialized)
    {
        QString loadError;
        const ZipModule *zips = zipModule(&loadError);
        if (!zips)
            throw std::runtime_error(loadError.toStdString());
        m_zip = zips->writer(&m_output);
        if (!m_zip->open())
            throw std::runtime_error(
                QStringLiteral("Unable to create the archive (%1)").arg(m_zip->zipError()).toStdString());
        fill();
    }

    qint64 read(char *out, qint64 size) noexcept override
    {
        if (m_failed)
            return -1;
        try {
            fill();
            return m_output.take(out, size);
        } catch (const std::exception &e) {
            m_failed = true;
            if (m_log)
                m_log(QStringLiteral("Download failed：") + QString::fromUtf8(e.what()));
            return -1;
        }
    }

private:
    // Makes archive bytes until some are waiting or the archive is finished.
    void fill()
    {
        while (m_output.isEmpty() && !m_finished) {
            if (m_cancel.load())
                throw stoppingError();
            if (m_source.isOpen()) {
                copyArchiveChunk(*m_zip, m_source, m_buffer);
            } else if (const auto file = m_walk.next()) {
                openArchiveEntry(*m_zip, m_source, *file, m_when);
            } else {
                m_zip->close();
                if (m_zip->zipError() != 0)
                    throw std::runtime_error(
                        QStringLiteral("Unable to finish the archive (%1)").arg(m_zip->zipError()).toStdString());
                m_finished = true;
            }
        }
    }

    ArchiveWalk m_walk;
    const std::atomic<bool> &m_cancel; // the server's, which outlives its connections
    std::function<void(const QString &)> m_log;
    const QDateTime m_when; // every entry's time: when the archive was begun
    QByteArray m_buffer;
    ArchiveOutput m_output;           // before the writer, which writes into it as it goes
    std::unique_ptr<ZipWriter> m_zip;
    QFile m_source;                   // the file whose entry is being written
    bool m_finished = false;
    bool m_failed = false;
};

QString lastSegment(const QString &value)
{
    const QStringList segments = value.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QStringLiteral("files") : segments.last();
}

} // namespace

void _addDirectoryToArchive(ZipWriter &zip, const QString &folder, const std::atomic<bool> &cancel)
{
    ArchiveWalk walk(folder);
    const QDateTime when = QDateTime::currentDateTime();
    QByteArray buffer(kArchiveChunk, Qt::Uninitialized);
    while (const auto file = walk.next()) {
        QFile source;
        openArchiveEntry(zip, source, *file, when);
        do {
            if (cancel.load())
                throw stoppingError();
        } while (copyArchiveChunk(zip, source, buffer));
    }
}

void handleDownload(LanRequest &request, const QString &rootDir, const std::atomic<bool> &cancel)
{
    if (const auto file = request.queryValue(QStringLiteral("file"))) {
        if (const auto opened = openSharedFileBeneath(rootDir, *file)) {
            sendFileStream(request, opened->fd, opened->size, contentTypeOfPath(opened->path),
                           contentDisposition(*file));
            return;
        }
    }
    const auto requested = requestedSharedPath(request, rootDir);
    if (!requested)
        return;
    const QString &target = requested->path;
    const QString &file = requested->file;
    struct stat st;
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) {
        sendErrorResponse(request, 404, QStringLiteral("File or folder not found"));
        return;
    }
    try {
        if (S_ISDIR(st.st_mode)) {
            auto archive = std::make_unique<FolderZipStream>(target, cancel, request.log);
            request.reply = LanReply{};
            request.reply.status = 200;
            request.reply.addHeader("Content-Type", "application/zip");
            request.reply.addHeader("Content-Disposition", contentDisposition(lastSegment(file) + QStringLiteral(".zip")));
            markAsSharedContent(request.reply);
            request.reply.stream = std::move(archive);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            // A pipe, socket or device is no file to send; opening a pipe would wait for a writer.
            sendErrorResponse(request, 404, QStringLiteral("File or folder not found"));
            return;
        }
        const int fd = openRegularFile(target);
        if (fd < 0)
            throw systemError(file, -fd);
        struct stat opened;
        ::fstat(fd, &opened);
        sendFileStream(request, fd, quint64(opened.st_size),
                       contentTypeOfPath(target), contentDisposition(file));
    } catch (const std::exception &e) {
        sendErrorResponse(request, 500, QStringLiteral("Download failed：") + QString::fromUtf8(e.what()));
    }
}

} // namespace quillon
