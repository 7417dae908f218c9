#pragma once

// A bulk download on loopback for the throughput benchmarks.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quillon::bench {

// Sends `size` bytes to whoever connects, then closes; answers the seconds until the client
// has read them all.
inline double download(qint64 size, const QNetworkProxy &proxy, qint64 *received)
{
    const QByteArray block(1024 * 1024, 'x');
    QTcpServer source;
    source.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&source, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = source.nextPendingConnection();
        auto sent = std::make_shared<qint64>(0);
        auto feed = [s, sent, size, &block] {
            while (*sent < size && s->bytesToWrite() < 4 * block.size()) {
                const qint64 chunk = std::min<qint64>(block.size(), size - *sent);
                s->write(block.constData(), chunk);
                *sent += chunk;
            }
            if (*sent >= size && s->bytesToWrite() == 0)
                s->disconnectFromHost();
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, feed);
        feed();
    });

    QTcpSocket client;
    client.setProxy(proxy);
    *received = 0;
    QElapsedTimer timer;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { *received += client.readAll().size(); });
    QObject::connect(&client, &QTcpSocket::disconnected, [&] { QCoreApplication::exit(0); });
    QObject::connect(&client, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            std::fprintf(stderr, "client error: %s\n", qPrintable(client.errorString()));
            QCoreApplication::exit(1);
        }
    });
    timer.start();
    client.connectToHost(QStringLiteral("127.0.0.1"), source.serverPort());
    QCoreApplication::exec();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace quillon::bench
