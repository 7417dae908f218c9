// The WebDAV server of the stand-in host as a client on the network reaches it: each input is
// the raw bytes of one connection sent to its front on loopback, which takes the path, the
// Destination and the Host apart before lighttpd sees the request. The shared folder holds
// a file, a folder, a link inside and links to a file and a folder outside; nothing outside
// may ever change.
#include "fuzz_support.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quillon;

namespace {

std::unique_ptr<StandInHost> g_host;
std::unique_ptr<HostChannel> g_channel;
QString g_root;
QString g_outside;
quint16 g_port = 0;

QByteArray outsideState()
{
    QByteArray state;
    for (const QFileInfo &info : QDir(g_outside).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(info.filePath());
        state += info.fileName().toUtf8() + ':' + (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()) + '\n';
    }
    return state;
}

const QByteArray kOutside = "secret.txt:not shared\n\n";

// The folder as the seeds expect it; what an input deleted or changed comes back.
void restoreFolder()
{
    QDir().mkpath(g_root + QStringLiteral("/docs"));
    fuzz::ensureFile(g_root + QStringLiteral("/hello.txt"), "hello, world\n");
    fuzz::ensureFile(g_root + QStringLiteral("/page.html"), "<script>alert(1)</script>\n");
    fuzz::ensureFile(g_outside + QStringLiteral("/secret.txt"), "not shared\n");
    fuzz::ensureLink(g_root + QStringLiteral("/hello.txt"), g_root + QStringLiteral("/inside-link"));
    fuzz::ensureLink(g_outside + QStringLiteral("/secret.txt"), g_root + QStringLiteral("/outside-link"));
    fuzz::ensureLink(g_outside, g_root + QStringLiteral("/outside-folder"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    fuzz::makeShareFolders(g_root, g_outside);
    restoreFolder();
    StandInHost::Options options;
    options.dataDir = fuzz::scratchDir() + QStringLiteral("/host");
    g_host = std::make_unique<StandInHost>(options);
    g_channel = std::make_unique<HostChannel>(MethodChannel::kProxyChannelName, g_host.get());
    for (quint16 port = 18300; port < 18400 && g_port == 0; ++port) {
        if (!ShareServerProcess::portIsFree(port))
            continue;
        const ChannelMap args{{QStringLiteral("deviceName"), QStringLiteral("Fuzz - Quillon")},
                              {QStringLiteral("sharePath"), g_root},
                              {QStringLiteral("serverPort"), QString::number(port)},
                              {QStringLiteral("languageIsCN"), false}};
        if (QCoro::waitFor(g_channel->invoke(QStringLiteral("startWebdavServer"), args)).result() == QVariant(true))
            g_port = port;
    }
    if (g_port == 0) {
        fprintf(stderr, "the WebDAV server did not start\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    restoreFolder();
    fuzz::httpExchange(g_port, fuzz::bytes(data, size));
    QCoreApplication::processEvents();
    // Nothing outside the shared folder is ever changed through the server.
    if (const QByteArray state = outsideState(); state != kOutside) {
        fprintf(stderr, "outside the shared folder changed: %s\n", state.constData());
        abort();
    }
    return 0;
}
