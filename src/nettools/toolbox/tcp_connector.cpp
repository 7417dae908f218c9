#include "nettools/toolbox/tcp_connector.h"

#include "proxy/net/cancel_token.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <utility>

namespace quillon {

void detail::Wake::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    if (auto handle = std::exchange(m_waiter, {}))
        QTimer::singleShot(0, [handle] { handle.resume(); });
}

namespace tcp_connector {

namespace {

// Wakes `wake` when the token is cancelled (at once when it already is).
void wakeOnCancel(detail::Wake &wake, const std::shared_ptr<CancelToken> &cancel)
{
    if (!cancel)
        return;
    if (cancel->isCancelled())
        wake.fire();
    else
        QObject::connect(cancel.get(), &CancelToken::cancelled, &wake, [&wake] { wake.fire(); });
}

QCoro::Task<TcpConnectResult> connectOnce(QString host, int port, std::chrono::milliseconds limit,
                                          std::shared_ptr<CancelToken> cancel, MonotonicClock clock,
                                          std::function<void(QAbstractSocket &)> prepare)
{
    TcpConnectResult result;
    if (cancel && cancel->isCancelled()) {
        result.error = QStringLiteral("cancelled");
        co_return result;
    }
    if (port < 1 || port > 65535) {
        result.error = QStringLiteral("invalid port %1").arg(port);
        co_return result;
    }
    const qint64 start = clock();
    detail::Wake wake;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limitTimer, &QTimer::timeout, &wake, [&] {
        timedOut = true;
        wake.fire();
    });
    QObject::connect(&socket, &QTcpSocket::connected, &wake, [&wake] { wake.fire(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &wake, [&wake] { wake.fire(); });
    wakeOnCancel(wake, cancel);
    limitTimer.start(limit);
    if (prepare)
        prepare(socket);
    socket.connectToHost(host, quint16(port));
    co_await wake;

    result.elapsedMs = clock() - start;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        // On loopback a connection whose source port the system picked equal to the port it
        // goes to meets itself (a simultaneous open) where nothing listens.
        if (socket.localPort() == socket.peerPort() && socket.localAddress() == socket.peerAddress())
            result.error = QStringLiteral("Connected to itself: nothing listens on port %1").arg(port);
        else
            result.connected = true;
    } else if (cancel && cancel->isCancelled()) {
        result.error = QStringLiteral("cancelled");
    } else if (timedOut) {
        result.error = QStringLiteral("Connection timed out after %1 ms").arg(limit.count());
    } else {
        result.error = socket.errorString();
    }
    socket.abort();
    co_return result;
}

} // namespace

MonotonicClock steadyClock()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

TcpConnect realConnect(MonotonicClock clock, std::function<void(QAbstractSocket &)> prepare)
{
    return [clock = std::move(clock), prepare = std::move(prepare)](const QString &host, int port,
                                                                    std::chrono::milliseconds limit,
                                                                    std::shared_ptr<CancelToken> cancel) {
        return connectOnce(host, port, limit, std::move(cancel), clock, prepare);
    };
}

Delay realDelay()
{
    return [](std::chrono::milliseconds pause, std::shared_ptr<CancelToken> cancel) -> QCoro::Task<> {
        detail::Wake wake;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &wake, [&wake] { wake.fire(); });
        wakeOnCancel(wake, cancel);
        timer.start(pause);
        co_await wake;
    };
}

HostResolver realResolver()
{
    return [](const QString &host, std::shared_ptr<CancelToken> cancel) -> QCoro::Task<QList<QHostAddress>> {
        const QHostAddress literal(host);
        if (!literal.isNull())
            co_return QList<QHostAddress>{literal};
        if (cancel && cancel->isCancelled())
            co_return QList<QHostAddress>{};
        detail::Wake wake;
        QList<QHostAddress> addresses;
        // The answer is dropped when this frame (and `wake` with it) is gone.
        const int id = QHostInfo::lookupHost(host, &wake, [&](const QHostInfo &info) {
            if (info.error() == QHostInfo::NoError)
                addresses = info.addresses();
            wake.fire();
        });
        wakeOnCancel(wake, cancel);
        co_await wake;
        if (cancel && cancel->isCancelled()) {
            QHostInfo::abortHostLookup(id);
            co_return QList<QHostAddress>{};
        }
        co_return addresses;
    };
}

} // namespace tcp_connector

} // namespace quillon
