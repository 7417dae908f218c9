#include "fakes/qr_decode.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillon::testing {

QString decodeQr(const QImage &image)
{
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        return QStringLiteral("<zbarimg missing: install zbar-tools>");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(file))
        return QStringLiteral("<unsaved>");
    QProcess process;
    process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<error>");
    QByteArray out = process.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

} // namespace quillon::testing
