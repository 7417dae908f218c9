#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

// The confinement of a sharing server: a bubblewrap (bwrap) command line that runs the server
// in namespaces of its own. Its mount namespace holds the system's programs and libraries
// read-only, the server's private folder (its configuration files read-only on top), and the
// shared folder, read-write or read-only, at its own real path; nothing else of the machine's
// files is there, so no link, rename or race inside the share reaches anything outside it.
// The server is the first process of a process namespace of its own, keeps no capability
// (also when the host runs as root), and has no network unless it is given the host's.
class ShareSandbox {
public:
    struct Spec {
        QString program;             // the server's absolute path
        QStringList arguments;
        QString privateFolder;       // read-write, at its own path
        QStringList readOnlyFiles;   // of the private folder (its configuration)
        QString sharedFolder;        // bound at its real path
        bool sharedWritable = false;
        bool hostNetwork = false;    // else no network at all (only its own loopback)
    };

    // The file descriptor on which bwrap writes its status (the server's process id as the
    // host sees it, then its exit code); ShareServerProcess opens a file there.
    static constexpr int kStatusFd = 3;

    // bwrap's absolute path, or empty when it is not installed (`name` a name on PATH or a path).
    static QString findTool(const QString &name = QStringLiteral("bwrap"));
    // bwrap's arguments that run the server as `spec` says; none when the shared or private
    // folder cannot be resolved.
    static std::optional<QStringList> arguments(const Spec &spec);

    // What bwrap's status file says: the server's process id (0 until the sandbox has made
    // its namespaces and started it) and the exit code bwrap reports for it (128 + the signal
    // for a server that a signal ended), or none while it runs.
    struct Status {
        qint64 childPid = 0;
        std::optional<int> exitCode;
    };
    static Status readStatus(const QString &path);
};

} // namespace quillon
