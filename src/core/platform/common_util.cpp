#include "core/platform/common_util.h"

#include "core/platform/private_folder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>

namespace quillon {

namespace {

QMutex g_seamMutex;
QStringList g_machineIdPaths = CommonUtil::defaultMachineIdPaths();

QString readMachineGuid(const QStringList &paths)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(file.readAll()).trimmed();
        if (!hex32.match(id).hasMatch() || id.count(QLatin1Char('0')) == 32)
            continue;
        // Present it like the platform's system GUIDs: 8-4-4-4-12 upper-case hex.
        const QString up = id.toUpper();
        return up.mid(0, 8) + QLatin1Char('-') + up.mid(8, 4) + QLatin1Char('-') + up.mid(12, 4)
               + QLatin1Char('-') + up.mid(16, 4) + QLatin1Char('-') + up.mid(20, 12);
    }
    return {};
}

} // namespace

QStringList CommonUtil::defaultMachineIdPaths()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

void CommonUtil::setMachineIdPaths(const QStringList &paths)
{
    QMutexLocker lock(&g_seamMutex);
    g_machineIdPaths = paths;
}

QString CommonUtil::getDeviceId()
{
    QStringList paths;
    {
        QMutexLocker lock(&g_seamMutex);
        paths = g_machineIdPaths;
    }
    const QString guid = readMachineGuid(paths);
    return guid.isEmpty() ? kNoDeviceId : guid;
}

QString CommonUtil::getMydataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw std::runtime_error("Unable to get application support directory");
    // It holds the notebooks, the caches and the sharing servers' configurations: only its
    // owner may enter it, as the settings folder.
    private_folder::make(dir);
    return dir;
}

QString CommonUtil::getTempFilePathDir()
{
    return QDir::tempPath();
}

QString CommonUtil::getResourcePathDir()
{
    QDir dir(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    dir.cdUp();
    return dir.absoluteFilePath(QStringLiteral("Resources"));
}

QString CommonUtil::getAppVersion()
{
    return QStringLiteral(QUILLON_VERSION);
}

bool CommonUtil::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace quillon
