#include "native/share/share_sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace quillon {

QString ShareSandbox::findTool(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return QFileInfo(name).isExecutable() ? name : QString();
    return QStandardPaths::findExecutable(name);
}

std::optional<QStringList> ShareSandbox::arguments(const Spec &spec)
{
    const QString shared = QFileInfo(spec.sharedFolder).canonicalFilePath();
    const QString own = QFileInfo(spec.privateFolder).canonicalFilePath();
    if (shared.isEmpty() || own.isEmpty() || spec.program.isEmpty())
        return std::nullopt;

    QStringList args;
    // Every namespace of its own: user (where the kernel allows it), process, IPC, host name,
    // cgroup and network; the media server keeps the host's network for its announcements.
    args << QStringLiteral("--unshare-all");
    if (spec.hostNetwork)
        args << QStringLiteral("--share-net");
    // The server is the first process of its namespace: a signal of the host reaches it, and
    // when it ends the namespace ends. It dies with the host's child, whatever ends that.
    args << QStringLiteral("--as-pid-1") << QStringLiteral("--die-with-parent") << QStringLiteral("--cap-drop")
         << QStringLiteral("ALL");
    // The system's programs and libraries, read-only; on a merged /usr the old top folders
    // are links into it, elsewhere they are folders of their own.
    args << QStringLiteral("--ro-bind") << QStringLiteral("/usr") << QStringLiteral("/usr");
    for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const QString path = QString::fromLatin1(top);
        const QFileInfo info(path);
        if (info.isSymLink())
            args << QStringLiteral("--symlink") << info.symLinkTarget().replace(QStringLiteral("/usr/"), QStringLiteral("usr/"))
                 << path;
        else if (info.isDir())
            args << QStringLiteral("--ro-bind") << path << path;
    }
    // Of /etc only what the loader and the clock read.
    for (const char *file : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/localtime"})
        args << QStringLiteral("--ro-bind-try") << QString::fromLatin1(file) << QString::fromLatin1(file);
    args << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--dev") << QStringLiteral("/dev")
         << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    // A program outside /usr (a test's stand-in) is there read-only at its own path.
    const QString program = QFileInfo(spec.program).canonicalFilePath();
    if (program.isEmpty())
        return std::nullopt;
    if (!program.startsWith(QLatin1String("/usr/")))
        args << QStringLiteral("--ro-bind") << program << program;
    // The share, then the server's own folder over it should one hold the other, then its
    // configuration read-only: a race that reaches the own folder cannot rewrite the
    // configuration the server reads at its next start.
    args << (spec.sharedWritable ? QStringLiteral("--bind") : QStringLiteral("--ro-bind")) << shared << shared;
    args << QStringLiteral("--bind") << own << own;
    for (const QString &file : spec.readOnlyFiles) {
        const QString real = QFileInfo(file).canonicalFilePath();
        if (real.isEmpty())
            return std::nullopt;
        args << QStringLiteral("--ro-bind") << real << real;
    }
    // Nothing else can be made anywhere: the sandbox's own root is read-only too.
    args << QStringLiteral("--remount-ro") << QStringLiteral("/");
    args << QStringLiteral("--chdir") << own;
    args << QStringLiteral("--json-status-fd") << QString::number(kStatusFd);
    args << QStringLiteral("--") << program;
    args << spec.arguments;
    return args;
}

ShareSandbox::Status ShareSandbox::readStatus(const QString &path)
{
    Status status;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return status;
    // One JSON object a line: the namespaces and the child's id first, its exit code last.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("child-pid")))
            status.childPid = object.value(QLatin1String("child-pid")).toInteger();
        if (object.contains(QLatin1String("exit-code")))
            status.exitCode = object.value(QLatin1String("exit-code")).toInt();
    }
    return status;
}

} // namespace quillon
