// Throughput of RelayProxyServer: one SOCKS5 tunnel on loopback carrying a bulk download,
// with the default and a small buffer limit. Prints MiB/s and the relay's byte counters.
#include "native/relay_proxy_server.h"
#include "bulk_download.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

using namespace quillon;

namespace {

double run(qint64 size, qint64 bufferLimit)
{
    RelayProxyServer relay;
    relay.setBufferLimit(bufferLimit);
    relay.listen();

    qint64 received = 0;
    const double seconds = bench::download(
        size, QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), relay.port()), &received);
    QTextStream(stdout) << "  buffer " << bufferLimit / 1024 << " KiB: " << received / (1024 * 1024) << " MiB in "
                        << seconds << " s = " << (received / (1024.0 * 1024.0)) / seconds << " MiB/s (relayed down "
                        << relay.bytesDown() << ")\n";
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "RelayProxyServer SOCKS5 download, 512 MiB:\n";
    run(512LL * 1024 * 1024, 256 * 1024);
    run(512LL * 1024 * 1024, 16 * 1024);
    return 0;
}
