#include "core/platform/platform_info.h"

#include <QFile>
#include <QMutex>
#include <QSysInfo>

namespace quillon {

namespace {
QMutex g_platformMutex;
std::optional<QString> g_osRelease;
std::optional<QString> g_model;
} // namespace

QString PlatformInfo::osRelease()
{
    {
        QMutexLocker lock(&g_platformMutex);
        if (g_osRelease)
            return *g_osRelease;
    }
    return QSysInfo::productVersion();
}

QString PlatformInfo::osName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString PlatformInfo::modelIdentifier()
{
    {
        QMutexLocker lock(&g_platformMutex);
        if (g_model)
            return *g_model;
    }
    QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(file.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("unknown");
}

void PlatformInfo::setOsReleaseOverride(std::optional<QString> release)
{
    QMutexLocker lock(&g_platformMutex);
    g_osRelease = std::move(release);
}

void PlatformInfo::setModelIdentifierOverride(std::optional<QString> model)
{
    QMutexLocker lock(&g_platformMutex);
    g_model = std::move(model);
}

} // namespace quillon
