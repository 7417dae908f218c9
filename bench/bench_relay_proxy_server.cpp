// Throughput of RelayProxyServer: one SOCKS5 tunnel on loopback carrying a bulk download,
// with the default and a small buffer limit. Prints MiB/s and the relay's byte counters.
#include "native/relay_proxy_server.h"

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
    const QByteArray block(1024 * 1024, 'x');
    QTcpServer source;
    source.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&source, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = source.nextPendingConnection();
        auto sent = std::make_shared<qint64>(0);
        auto feed = [s, sent, size, &block] {
            while (*sent < size && s->bytesToWrite() < 4 * block.size()) {
                s->write(block);
                *sent += block.size();
            }
            if (*sent >= size && s->bytesToWrite() == 0)
                s->disconnectFromHost();
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, feed);
        feed();
    });
    RelayProxyServer relay;
    relay.setBufferLimit(bufferLimit);
    relay.listen();

    QTcpSocket client;
    client.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), relay.port()));
    qint64 received = 0;
    QElapsedTimer timer;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll().size(); });
    QObject::connect(&client, &QTcpSocket::disconnected, [&] { QCoreApplication::exit(0); });
    timer.start();
    client.connectToHost(QStringLiteral("127.0.0.1"), source.serverPort());
    QCoreApplication::exec();
    const double seconds = timer.elapsed() / 1000.0;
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
