#include "sharing/lanserver/handlers/delete_handler.h"

#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/response_utils.h"

#include <QFile>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace quillon {

void _deleteEntity(const QString &path)
{
    // remove_all does not follow links, neither the entry itself nor any met below a folder.
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    std::error_code error;
    std::filesystem::remove_all(target, error);
    if (error)
        throw std::runtime_error(error.message());
}

void handleDelete(LanRequest &request, const QString &rootDir)
{
    if (request.method != "POST") {
        sendErrorResponse(request, 405, QStringLiteral("Method Not Allowed"));
        return;
    }
    const auto requested = requestedSharedPath(request, rootDir, LinkMode::NoFollowLast);
    if (!requested)
        return;
    const QString &target = requested->path;
    if (target == normalisedRoot(rootDir)) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return;
    }
    // The entry itself, not what it points at: a link whose target has gone is still there,
    // and deleting it deletes the link.
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0) {
        sendErrorResponse(request, 404, QStringLiteral("File or folder not found"));
        return;
    }
    try {
        _deleteEntity(target);
        sendJsonResponse(request, ordered_json{{"success", true}, {"message", "Deleted successfully"}});
    } catch (const std::exception &e) {
        sendErrorResponse(request, 500, QStringLiteral("Delete failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace quillon
