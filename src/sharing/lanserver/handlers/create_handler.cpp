#include "sharing/lanserver/handlers/create_handler.h"

#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

std::optional<QString> createFolders(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return QString::fromStdString(error.message());
    return std::nullopt;
}

} // namespace

void handleCreateFile(LanRequest &request, const QString &rootDir)
{
    if (request.method != "POST") {
        sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
        return;
    }
    const auto requested = requestedSharedPath(request, rootDir);
    if (!requested)
        return;
    const QString &target = requested->path;
    const QFileInfo info(target);
    if (info.isFile()) {
        sendErrorResponse(request, 409, QStringLiteral("File already exists"));
        return;
    }
    const QString parent = info.path();
    if (!QFileInfo(parent).isDir()) {
        if (const auto error = createFolders(parent)) {
            sendErrorResponse(request, 500, QStringLiteral("Create file failed: ") + *error);
            return;
        }
    }
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        sendErrorResponse(request, 500, QStringLiteral("Create file failed: ") + errnoText(errno));
        return;
    }
    ::close(fd);
    sendJsonResponse(request, ordered_json{{"success", true}, {"message", "File created successfully"}});
}

void handleCreateFolder(LanRequest &request, const QString &rootDir)
{
    if (request.method != "POST") {
        sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
        return;
    }
    const auto folder = request.queryValue(QStringLiteral("folder"));
    if (!folder) {
        sendErrorResponse(request, 400, QStringLiteral("No folder specified"));
        return;
    }
    const auto target = resolveSharedPath(rootDir, *folder);
    if (!target) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return;
    }
    if (QFileInfo(*target).isDir()) {
        sendErrorResponse(request, 409, QStringLiteral("Folder already exists"));
        return;
    }
    if (const auto error = createFolders(*target)) {
        sendErrorResponse(request, 500, QStringLiteral("Create folder failed: ") + *error);
        return;
    }
    sendJsonResponse(request, ordered_json{{"success", true}, {"message", "Folder created successfully"}});
}

} // namespace quillon
