#include "fakes/fake_file_server.h"

#include <algorithm>

namespace quillon::fakes {

namespace {

constexpr qint64 kBlock = 64 * 1024;
constexpr qint64 kMaxQueued = 4 * kBlock;
constexpr int kTickMs = 20;

const QByteArray &pattern()
{
    static const QByteArray block = [] {
        QByteArray b(kBlock, Qt::Uninitialized);
        for (qint64 i = 0; i < kBlock; ++i)
            b[i] = char('a' + i % 26);
        return b;
    }();
    return block;
}

} // namespace

struct FakeFileServer::Transfer {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool answered = false;
    FakeFileOptions options;
    qint64 sent = 0;
    qint64 allowance = 0; // rate-limited: bytes that may still go out in this tick
    std::unique_ptr<QTimer> ticker;
};

FakeFileServer::FakeFileServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto transfer = std::make_shared<Transfer>();
            transfer->socket = socket;
            Transfer *raw = transfer.get();
            m_transfers.append(transfer);
            connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { feed(raw); });
            connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
                if (raw->ticker)
                    raw->ticker->stop();
                if (raw->socket)
                    raw->socket->deleteLater();
                m_transfers.removeIf([raw](const std::shared_ptr<Transfer> &t) { return t.get() == raw; });
            });
        }
    });
}

FakeFileServer::~FakeFileServer()
{
    for (const auto &t : m_transfers) {
        if (t->ticker)
            t->ticker->stop();
        if (t->socket) {
            t->socket->disconnect(this);
            t->socket->abort();
            delete t->socket;
        }
    }
}

bool FakeFileServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeFileServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

int FakeFileServer::openTransfers() const
{
    return int(m_transfers.size());
}

void FakeFileServer::onReadyRead(Transfer *transfer)
{
    if (!transfer->socket)
        return;
    transfer->buffer += transfer->socket->readAll();
    if (transfer->answered)
        return;
    FakeHttpRequest request;
    if (!parseHttpRequest(transfer->buffer, request))
        return;
    transfer->answered = true;
    transfer->options = m_options;
    m_requests.append(request);
    Q_EMIT requestReceived(request.path);

    QByteArray head = "HTTP/1.1 " + QByteArray::number(transfer->options.status) + ' '
                      + reasonPhrase(transfer->options.status) + "\r\nContent-Type: application/octet-stream\r\n";
    if (transfer->options.sendLength)
        head += "Content-Length: " + QByteArray::number(transfer->options.size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    transfer->socket->write(head);
    if (transfer->options.bytesPerSecond > 0) {
        transfer->ticker = std::make_unique<QTimer>();
        transfer->ticker->setInterval(kTickMs);
        connect(transfer->ticker.get(), &QTimer::timeout, this, [this, transfer] {
            transfer->allowance = std::max<qint64>(1, transfer->options.bytesPerSecond * kTickMs / 1000);
            feed(transfer);
        });
        transfer->ticker->start();
    } else {
        feed(transfer);
    }
}

void FakeFileServer::feed(Transfer *transfer)
{
    QTcpSocket *socket = transfer->socket;
    if (!socket || !transfer->answered || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const FakeFileOptions &o = transfer->options;
    const qint64 end = o.stallAfter >= 0 ? std::min(o.size, o.stallAfter) : o.size;
    const bool limited = o.bytesPerSecond > 0;
    while (transfer->sent < end && socket->bytesToWrite() < kMaxQueued && (!limited || transfer->allowance > 0)) {
        qint64 chunk = std::min(kBlock, end - transfer->sent);
        if (limited)
            chunk = std::min(chunk, transfer->allowance);
        socket->write(pattern().constData(), chunk);
        transfer->sent += chunk;
        m_bytesSent += chunk;
        if (limited)
            transfer->allowance -= chunk;
    }
    if (transfer->sent >= o.size && socket->bytesToWrite() == 0) {
        if (transfer->ticker)
            transfer->ticker->stop();
        socket->disconnectFromHost();
    }
}

} // namespace quillon::fakes
