#include "sharing/lanserver/handlers/file_list_handler.h"

#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

struct ListEntry {
    QString name;
    bool folder = false;
    qint64 size = 0;
    qint64 mtimeNs = 0; // for ordering files, newest first
    QString modified;
};

std::vector<ListEntry> listFolder(const QString &path)
{
    std::vector<ListEntry> entries;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return entries;
    const int dirFd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // A name that is not valid UTF-8 cannot be named back by a browser: not offered.
        if (QFile::encodeName(name) != QByteArrayView(entry->d_name))
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ListEntry item;
        item.name = name;
        if (S_ISDIR(st.st_mode))
            item.folder = true;
        else if (!S_ISREG(st.st_mode))
            continue; // links, sockets, devices
        item.size = qint64(st.st_size);
        item.mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        item.modified = isoLocalTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return entries;
}

class SaveSink final : public BodySink {
public:
    SaveSink(QString target) : m_target(std::move(target))
    {
        // Replace what a link inside the root points at, not the link itself.
        const QFileInfo info(m_target);
        if (info.isSymLink())
            m_target = info.canonicalFilePath().isEmpty() ? m_target : info.canonicalFilePath();
        const QString parent = QFileInfo(m_target).path();
        QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.quillon-save-XXXXXX"));
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_error = errnoText(errno);
        else
            m_tempPath = QFile::decodeName(pattern);
    }

    ~SaveSink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_tempPath.isEmpty())
            ::unlink(QFile::encodeName(m_tempPath).constData());
    }

    void feed(const char *data, size_t size) override
    {
        if (!m_error.isEmpty())
            return;
        if (!m_utf8.feed(data, size)) {
            m_error = QStringLiteral("The text is not valid UTF-8");
            return;
        }
        while (size > 0) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errnoText(errno);
                return;
            }
            data += written;
            size -= size_t(written);
        }
    }

    void finish(LanRequest &request) override
    {
        if (m_error.isEmpty() && !m_utf8.complete())
            m_error = QStringLiteral("The text is not valid UTF-8");
        if (m_error.isEmpty()) {
            struct stat st;
            const mode_t mode = ::stat(QFile::encodeName(m_target).constData(), &st) == 0 ? (st.st_mode & 07777)
                                                                                           : 0644;
            ::fchmod(m_fd, mode);
            if (::close(m_fd) != 0)
                m_error = errnoText(errno);
            m_fd = -1;
        }
        if (m_error.isEmpty()
            && ::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_target).constData()) != 0)
            m_error = errnoText(errno);
        if (m_error.isEmpty()) {
            m_tempPath.clear();
            sendJsonResponse(request, ordered_json{{"success", true}});
        } else {
            sendJsonResponse(request, ordered_json{{"success", false}, {"error", toJsonText(m_error)}});
        }
    }

private:
    QString m_target;
    QString m_tempPath;
    QString m_error;
    int m_fd = -1;
    Utf8Validator m_utf8;
};

} // namespace

void handleFileList(LanRequest &request, const QString &rootDir)
{
    const auto target = resolveSharedPath(rootDir, request.queryValue(QStringLiteral("dir")).value_or(QString()));
    if (!target) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return;
    }
    try {
        std::vector<ListEntry> entries = listFolder(*target);
        std::sort(entries.begin(), entries.end(), [](const ListEntry &a, const ListEntry &b) {
            if (a.folder != b.folder)
                return a.folder;
            if (!a.folder)
                return a.mtimeNs > b.mtimeNs;
            return a.name.toLower() < b.name.toLower();
        });
        ordered_json files = ordered_json::array();
        for (const ListEntry &entry : entries) {
            if (entry.folder) {
                files.push_back(ordered_json{{"name", toJsonText(entry.name)},
                                             {"type", "folder"},
                                             {"modified", toJsonText(entry.modified)}});
            } else {
                files.push_back(ordered_json{{"name", toJsonText(entry.name)},
                                             {"type", "file"},
                                             {"size", entry.size},
                                             {"modified", toJsonText(entry.modified)},
                                             {"sizeFormatted", toJsonText(formatBytes(entry.size))}});
            }
        }
        sendJsonResponse(request, ordered_json{{"files", files}});
    } catch (const std::exception &) {
        sendErrorResponse(request, 500, QStringLiteral("Failed to get file list"));
    }
}

std::unique_ptr<BodySink> handleSaveTextFile(LanRequest &request, const QString &rootDir)
{
    const auto file = request.queryValue(QStringLiteral("file"));
    if (!file) {
        sendJsonResponse(request, ordered_json{{"success", false}, {"error", "No file specified"}});
        return nullptr;
    }
    const auto target = resolveSharedPath(rootDir, *file);
    if (!target) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return nullptr;
    }
    // Only a file strictly inside the share can be saved: the temporary file goes beside the
    // target, so the share itself (or a link to it) as target would put it outside. Refused
    // before any of the body is taken.
    const QFileInfo info(*target);
    const QString real = info.exists() ? info.canonicalFilePath() : *target;
    const QString realRoot = QFileInfo(rootDir).canonicalFilePath();
    if (info.isDir() || *target == normalisedRoot(rootDir) || (!realRoot.isEmpty() && real == realRoot)) {
        sendJsonResponse(request, ordered_json{{"success", false}, {"error", toJsonText(errnoText(EISDIR))}});
        return nullptr;
    }
    return std::make_unique<SaveSink>(*target);
}

} // namespace quillon
