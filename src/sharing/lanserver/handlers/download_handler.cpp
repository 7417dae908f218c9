#include "sharing/lanserver/handlers/download_handler.h"

#include "core/zip_archive.h"
#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

constexpr qint64 kCopyChunk = 1024 * 1024;

std::runtime_error systemError(const QString &what, int error)
{
    return std::runtime_error((what + QStringLiteral(": ") + errnoText(error)).toStdString());
}

void addFolder(ZipWriter &zip, const QString &folder, const QString &prefix, const QDateTime &when,
               const std::atomic<bool> &cancel, QByteArray &buffer)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw systemError(folder, errno);
    std::vector<std::pair<QString, bool>> entries; // name, is folder
    const int dirFd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            entries.emplace_back(QFile::decodeName(entry->d_name), S_ISDIR(st.st_mode));
    }
    ::closedir(dir);

    for (const auto &[name, isFolder] : entries) {
        if (cancel.load())
            throw std::runtime_error("The server is stopping");
        const QString path = folder + QLatin1Char('/') + name;
        const QString entryName = prefix + name;
        if (isFolder) {
            addFolder(zip, path, entryName + QLatin1Char('/'), when, cancel, buffer);
            continue;
        }
        const int sourceFd = openRegularFile(path); // never waits on a pipe swapped in since the listing
        if (sourceFd < 0)
            throw systemError(path, -sourceFd);
        QFile source;
        if (!source.open(sourceFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(sourceFd);
            throw std::runtime_error((path + QStringLiteral(": ") + source.errorString()).toStdString());
        }
        if (!zip.openEntry(entryName, when,
                           QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
            throw std::runtime_error(QStringLiteral("Unable to add %1 to the archive (%2)")
                                         .arg(entryName)
                                         .arg(zip.entryError())
                                         .toStdString());
        for (;;) {
            const qint64 got = source.read(buffer.data(), buffer.size());
            if (got < 0)
                throw std::runtime_error((path + QStringLiteral(": ") + source.errorString()).toStdString());
            if (got == 0)
                break;
            if (!zip.writeEntry(buffer.constData(), got))
                throw std::runtime_error(QStringLiteral("Unable to write the archive (%1)")
                                             .arg(zip.entryError())
                                             .toStdString());
            if (cancel.load())
                throw std::runtime_error("The server is stopping");
        }
        zip.closeEntry();
        if (zip.entryError() != 0)
            throw std::runtime_error(
                QStringLiteral("Unable to write the archive (%1)").arg(zip.entryError()).toStdString());
    }
}

QString lastSegment(const QString &value)
{
    const QStringList segments = value.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QStringLiteral("files") : segments.last();
}

// Builds the archive of `folder` in a temporary file that has no name any more; answers its
// descriptor, positioned nowhere in particular, and its size.
std::pair<int, quint64> buildArchive(const QString &folder, const std::atomic<bool> &cancel)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillon-zip-XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw systemError(QStringLiteral("Unable to create a temporary file"), errno);
    ::unlink(pattern.constData());
    try {
        QFile device;
        if (!device.open(fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle))
            throw std::runtime_error(device.errorString().toStdString());
        QString loadError;
        const ZipModule *zips = zipModule(&loadError);
        if (!zips)
            throw std::runtime_error(loadError.toStdString());
        const std::unique_ptr<ZipWriter> writer = zips->writer(&device);
        ZipWriter &zip = *writer;
        if (!zip.open())
            throw std::runtime_error(QStringLiteral("Unable to create the archive (%1)").arg(zip.zipError()).toStdString());
        QByteArray buffer(kCopyChunk, Qt::Uninitialized);
        addFolder(zip, folder, QString(), QDateTime::currentDateTime(), cancel, buffer);
        zip.close();
        if (zip.zipError() != 0)
            throw std::runtime_error(QStringLiteral("Unable to finish the archive (%1)").arg(zip.zipError()).toStdString());
        device.close();
        struct stat st;
        if (::fstat(fd, &st) != 0)
            throw systemError(QStringLiteral("Unable to read the archive"), errno);
        return {fd, quint64(st.st_size)};
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace

void _addDirectoryToArchive(ZipWriter &zip, const QString &folder, const std::atomic<bool> &cancel)
{
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    addFolder(zip, folder, QString(), QDateTime::currentDateTime(), cancel, buffer);
}

void handleDownload(LanRequest &request, const QString &rootDir, const std::atomic<bool> &cancel)
{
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
            const auto [fd, size] = buildArchive(target, cancel);
            sendFileStream(request, fd, size, QStringLiteral("application/zip"),
                           contentDisposition(lastSegment(file) + QStringLiteral(".zip")));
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
                       getContentType(extensionOf(target).toLower()), contentDisposition(file));
    } catch (const std::exception &e) {
        sendErrorResponse(request, 500, QStringLiteral("Download failed：") + QString::fromUtf8(e.what()));
    }
}

} // namespace quillon
