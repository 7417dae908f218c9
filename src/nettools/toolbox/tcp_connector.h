#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace quillon {

class CancelToken;

// The outcome of one TCP connection attempt. `elapsedMs` is the time from the start of the
// attempt to its end, in whole milliseconds.
struct TcpConnectResult {
    bool connected = false;
    qint64 elapsedMs = 0;
    QString error; // why it did not connect; empty when it did
};

// The network seams of the connection checks, each real by default.
// A connection attempt to host and port that gives up when `limit` has passed since its start
// (name lookup included) or when `cancel` is cancelled. A connection made is closed at once.
using TcpConnect = std::function<QCoro::Task<TcpConnectResult>(
    const QString &host, int port, std::chrono::milliseconds limit, std::shared_ptr<CancelToken> cancel)>;
// Monotonic milliseconds.
using MonotonicClock = std::function<qint64()>;
// A pause that ends early when `cancel` is cancelled.
using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds, std::shared_ptr<CancelToken> cancel)>;
// The addresses of a host name (an address literal gives itself); empty when it has none.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(const QString &host, std::shared_ptr<CancelToken> cancel)>;

namespace tcp_connector {

MonotonicClock steadyClock();
// Connects with a QTcpSocket (no proxy); the attempt is timed with `clock`. A socket that
// connected to itself (its local address and port are its peer's) has found no listener and
// counts as not connected. `prepare` sees each socket before it connects (tests bind it).
TcpConnect realConnect(MonotonicClock clock = steadyClock(), std::function<void(QAbstractSocket &)> prepare = {});
Delay realDelay();
HostResolver realResolver();

} // namespace tcp_connector

namespace detail {

// A one-shot latch a coroutine can wait on: fire() wakes the waiter from the event loop (never
// inside the caller's own call), and a fire before the wait is not lost.
class Wake : public QObject {
public:
    using QObject::QObject;
    void fire();
    bool fired() const { return m_fired; }

    auto operator co_await()
    {
        struct Awaiter {
            Wake *wake;
            bool await_ready() const noexcept { return wake->m_fired; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { wake->m_waiter = handle; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool m_fired = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace detail

} // namespace quillon
