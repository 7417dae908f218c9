#include "core/platform/quillon_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace quillon {

QFunctionPointer loadModuleEntry(const char *builtPath, const QString &fileName, const char *entryPoint,
                                 QString *error)
{
    QStringList paths;
    if (builtPath && *builtPath)
        paths << QString::fromUtf8(builtPath);
    const QDir app(QCoreApplication::applicationDirPath());
    paths << app.filePath(fileName) << app.filePath(QStringLiteral("../lib/") + fileName);
    QString reasons;
    for (const QString &path : std::as_const(paths)) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary module(path);
        module.setLoadHints(QLibrary::PreventUnloadHint);
        if (QFunctionPointer entry = module.resolve(entryPoint))
            return entry;
        reasons += QStringLiteral("\n  ") + module.errorString();
    }
    if (error) {
        if (reasons.isEmpty())
            reasons = QStringLiteral("\n  not found in ") + paths.join(QStringLiteral(", "));
        *error = QStringLiteral("Cannot load the module %1:").arg(fileName) + reasons;
    }
    return nullptr;
}

} // namespace quillon
