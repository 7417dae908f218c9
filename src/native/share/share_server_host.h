#pragma once

#include "native/share/share_server_process.h"
#include "native/share/webdav_front.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace quillon {

// The host's two sharing servers, real servers of the system's packages run as child
// processes (ShareServerProcess), each in a sandbox that sees only the shared folder
// (ShareSandbox), from configurations written into a private folder of the host's data
// folder ("dlna", "webdav"): DLNA is minidlnad (the shared folder read-only as its media
// folder, the device name as XML text, a UUID made from the device identifier, the host's
// network for its announcements), WebDAV is lighttpd with mod_webdav (the shared folder
// read-write as its document root, dead properties in an SQLite file, no network at all) on
// a Unix socket of its folder, behind a WebdavFront on the port, which holds the sharing
// policy (the Host, links out of the share, the share's root, the content headers).
//
// A server runs while its child runs and its port accepts connections; a child that ends on
// its own is noticed at once (its front closes, the status says not running and why). A
// start answers false when bwrap or the program is missing, the sandbox cannot be made, the
// port is taken or the server does not come up; the status then says which (its `problem`
// and `problemDetail` keys). No server ever runs outside its sandbox.
//
// The configurations are written (atomically) on a thread of their own, never on the thread
// that answers the channel: a slow disk does not hold the window.
class ShareServerHost : public QObject {
    Q_OBJECT
public:
    enum class Kind { Dlna, Webdav };

    struct Options {
        // The sharing servers' programs and the sandbox's (a name on PATH or in the daemon
        // folders, or a path).
        QString dlnaProgram = QStringLiteral("minidlnad");
        QString webdavProgram = QStringLiteral("lighttpd");
        QString sandboxProgram = QStringLiteral("bwrap");
        // How long a sharing server may take to listen on its port.
        std::chrono::milliseconds startLimit{20000};
    };

    // Why a server is not running, as the status reply's `problem` says it (beside the
    // process's own codes).
    static inline const QString kSandboxMissing = QStringLiteral("sandbox_missing");
    static inline const QString kFolderUnusable = QStringLiteral("folder_unusable");
    static inline const QString kFrontFailed = QStringLiteral("front_failed");
    // Every code a status can carry: each has a text under "riroda_server.problem." in the
    // locale files.
    static QStringList problemCodes();

    // `dataDir` gives the host's folder at each start.
    ShareServerHost(Options options, std::function<QString()> dataDir, QObject *parent = nullptr);
    ~ShareServerHost() override;

    QCoro::Task<bool> start(Kind kind, QVariantMap args);
    QCoro::Task<bool> stop(Kind kind);
    // "success", "sharePath", "shareHost"; while not running after a failed start or an end
    // of its own also "problem" (a code) and "problemDetail" (the cause in the tool's words).
    QCoro::Task<QVariantMap> status(Kind kind);
    // Stops both and waits for them (the application is quitting).
    QCoro::Task<void> stopAll();

    // The server's own process as this machine sees it (0 when not running), and the
    // sandbox's process that the host started.
    qint64 serverProcessId(Kind kind) const;
    qint64 sandboxProcessId(Kind kind) const;

    // The device name as the DLNA server's configuration line carries it: XML text (the
    // server writes it into its description as it stands), cut at a whole character to the
    // length the server keeps.
    static QString dlnaFriendlyName(const QString &deviceName);
    // A UUID of the DLNA device, the same for the same device identifier.
    static QString dlnaDeviceUuid(const QString &deviceId);

private:
    struct Server {
        Kind kind;
        QString sharePath;
        std::unique_ptr<ShareServerProcess> process;
        std::unique_ptr<WebdavFront> front; // WebDAV only
        ShareServerProcess::Failure problem;
    };
    // What a start writes and runs: the configuration files and the sandboxed launch.
    struct Plan {
        ShareServerProcess::Launch launch;
        QList<std::pair<QString, QByteArray>> files;
        QStringList folders;
        QString failure; // set when the start cannot go on
        QString failureCode;
    };

    Server &server(Kind kind) { return kind == Kind::Dlna ? m_dlna : m_webdav; }
    const Server &server(Kind kind) const { return kind == Kind::Dlna ? m_dlna : m_webdav; }
    Plan plan(Kind kind, const QVariantMap &args, const QString &folder, quint16 port) const;
    // A start that cannot go on: why, for the status and the log; then what it started is
    // stopped (halt). Kept apart: a temporary in an awaited call's arguments is not safe with
    // every compiler's coroutines.
    void recordFailure(Server &server, const QString &code, const QString &detail);
    QCoro::Task<void> halt(Server &server);

    Options m_options;
    std::function<QString()> m_dataDir;
    std::unique_ptr<QThreadPool> m_writer;
    Server m_dlna{Kind::Dlna, {}, nullptr, nullptr, {}};
    Server m_webdav{Kind::Webdav, {}, nullptr, nullptr, {}};
};

} // namespace quillon
