#include "core/platform/private_folder.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace quillon::private_folder {

bool make(const QString &path)
{
    constexpr QFileDevice::Permissions kOwnerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(folder).exists()) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        // Made narrow from the start, so its contents are never open to others for a moment.
        QDir().mkdir(folder, kOwnerOnly);
    }
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if ((info.permissions() & others) && info.ownerId() == ::getuid())
        QFile::setPermissions(folder, (info.permissions() & ~others) | kOwnerOnly);
    return true;
}

} // namespace quillon::private_folder
