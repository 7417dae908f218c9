// The LAN file server, as a browser on the network reaches it: each input is the raw bytes
// of one connection (request line, headers, body) sent to the real server on loopback. It
// exercises the paths and queries of every route, the Range header of downloads and the
// multipart bodies of uploads (their part and file names), against a small shared folder
// with a file, a folder, a link inside, a link outside and a dangling link.
#include "fuzz_support.h"
#include "sharing/lanserver/web_server_service.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <memory>

using namespace quillon;

namespace {

std::unique_ptr<WebServerService> g_server;
QString g_root;
QString g_outside;

// The folder as the seeds expect it; what an input deleted or changed comes back.
void restoreFolder()
{
    QDir().mkpath(g_root + QStringLiteral("/docs/deeper"));
    fuzz::ensureFile(g_root + QStringLiteral("/hello.txt"), "hello, world\n");
    fuzz::ensureFile(g_root + QStringLiteral("/docs/notes.md"), "# Notes\n\nsome text\n");
    fuzz::ensureFile(g_outside + QStringLiteral("/secret.txt"), "not shared\n");
    fuzz::ensureLink(g_root + QStringLiteral("/hello.txt"), g_root + QStringLiteral("/inside-link"));
    fuzz::ensureLink(g_outside + QStringLiteral("/secret.txt"), g_root + QStringLiteral("/outside-link"));
    fuzz::ensureLink(g_root + QStringLiteral("/gone.txt"), g_root + QStringLiteral("/dangling-link"));
    // Nothing outside the shared folder is ever changed through the server.
    QFile secret(g_outside + QStringLiteral("/secret.txt"));
    if (!secret.open(QIODevice::ReadOnly) || secret.readAll() != "not shared\n")
        abort();
}

QCoro::Task<bool> start(WebServerService &service)
{
    service.setBindAddress(QHostAddress::LocalHost);
    service.setHeaderDeadline(std::chrono::milliseconds(500));
    try {
        co_await service.start();
    } catch (const std::exception &e) {
        fprintf(stderr, "the LAN server did not start: %s\n", e.what());
        co_return false;
    }
    co_return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    fuzz::makeShareFolders(g_root, g_outside);
    restoreFolder();
    g_server = std::make_unique<WebServerService>(0, g_root, QStringLiteral("Fuzz"));
    if (!QCoro::waitFor(start(*g_server)) || g_server->boundPort() == 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    restoreFolder();
    fuzz::httpExchange(g_server->boundPort(), fuzz::bytes(data, size));
    QCoreApplication::processEvents(); // the server's log lines
    return 0;
}
