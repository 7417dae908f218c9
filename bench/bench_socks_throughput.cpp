// Throughput of a 200 MB download on loopback, directly and through the stand-in host's SOCKS5
// port (started over the proxy channel like a real start), and the ratio of the two.
//
//   bench_socks_throughput [megabytes]        (default 200)
#include "native/host_channel.h"
#include "native/stand_in_host.h"
#include "fakes/core_config_files.h"
#include "bulk_download.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace quillon;
using quillon::bench::download;

namespace {

void print(const char *what, qint64 bytes, double seconds)
{
    std::printf("  %-28s %8.1f MB in %7.3f s = %9.1f MB/s\n", what, bytes / 1e6, seconds, bytes / 1e6 / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 200) * 1000 * 1000;

    QTemporaryDir dir;
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    fakes::CoreConfigOptions files;
    files.key = QStringLiteral("bench-key");
    files.socksPort = fakes::freeLoopbackPort();
    do {
        files.httpPort = fakes::freeLoopbackPort();
    } while (files.httpPort == files.socksPort);
    const QString startPath = fakes::writeCoreConfigFiles(dir.path(), files).startPath;
    const ChannelMap args{{QStringLiteral("appConfigPath"), startPath},
                          {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("httpPort"), qint64(files.httpPort)},
                          {QStringLiteral("socksPort"), qint64(files.socksPort)},
                          {QStringLiteral("macID"), files.key}};
    const ChannelReply reply = QCoro::waitFor(channel.invoke(QStringLiteral("startProxy"), args));
    if (!reply.result().toMap().value(QStringLiteral("success")).toBool()) {
        std::fprintf(stderr, "the stand-in host refused the start: %s\n",
                     qPrintable(reply.result().toMap().value(QStringLiteral("error")).toString()));
        return 1;
    }

    std::printf("Download of %.0f MB on loopback:\n", size / 1e6);
    qint64 directBytes = 0;
    qint64 proxiedBytes = 0;
    const double direct = download(size, QNetworkProxy(QNetworkProxy::NoProxy), &directBytes);
    print("direct", directBytes, direct);
    const double proxied = download(
        size, QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), files.socksPort), &proxiedBytes);
    print("through the SOCKS5 port", proxiedBytes, proxied);
    if (directBytes != size || proxiedBytes != size) {
        std::fprintf(stderr, "incomplete transfer\n");
        return 1;
    }
    std::printf("  proxied / direct throughput: %.3f\n", direct / proxied);
    return 0;
}
