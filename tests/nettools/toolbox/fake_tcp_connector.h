// A scripted stand-in for the TCP connection attempts of the network checks: records every
// attempt, answers from a script, holds chosen attempts until released or cancelled, and
// counts how many are outstanding.
#pragma once

#include "nettools/toolbox/tcp_connector.h"
#include "proxy/net/cancel_token.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace quillon::testing {

class FakeTcpConnector {
public:
    struct Attempt {
        QString host;
        int port = 0;
        std::chrono::milliseconds limit{0};
        bool finished = false;
        bool aborted = false; // ended by a cancellation
    };

    // The answer of an attempt that is not held (refused by default).
    std::function<TcpConnectResult(const QString &host, int port)> answer = [](const QString &, int) {
        return TcpConnectResult{false, 0, QStringLiteral("Connection refused")};
    };
    // Attempts to hold until release() or their cancellation.
    std::function<bool(int port)> hold = [](int) { return false; };

    QList<std::shared_ptr<Attempt>> attempts;
    int outstanding = 0;
    int peak = 0;

    TcpConnect connector()
    {
        return [this](const QString &host, int port, std::chrono::milliseconds limit,
                      std::shared_ptr<CancelToken> cancel) { return attempt(this, host, port, limit, std::move(cancel)); };
    }

    void release(int port)
    {
        if (auto wake = m_holds.take(port))
            wake->fire();
    }
    void releaseAll()
    {
        const auto holds = m_holds;
        m_holds.clear();
        for (const auto &wake : holds)
            wake->fire();
    }
    QList<int> startedPorts() const
    {
        QList<int> ports;
        for (const auto &a : attempts)
            ports << a->port;
        return ports;
    }
    bool allFinished() const
    {
        return std::all_of(attempts.cbegin(), attempts.cend(), [](const auto &a) { return a->finished; });
    }

private:
    static QCoro::Task<TcpConnectResult> attempt(FakeTcpConnector *self, QString host, int port,
                                                 std::chrono::milliseconds limit, std::shared_ptr<CancelToken> cancel)
    {
        auto record = std::make_shared<Attempt>(Attempt{host, port, limit});
        self->attempts << record;
        self->peak = std::max(self->peak, ++self->outstanding);
        auto wake = std::make_shared<detail::Wake>();
        QObject::connect(cancel.get(), &CancelToken::cancelled, wake.get(), [wake] { wake->fire(); });
        if (cancel->isCancelled() || !self->hold(port))
            QTimer::singleShot(0, wake.get(), [wake] { wake->fire(); }); // from the event loop, as a socket answers
        else
            self->m_holds.insert(port, wake);
        co_await *wake;
        --self->outstanding;
        record->finished = true;
        if (cancel->isCancelled()) {
            record->aborted = true;
            co_return TcpConnectResult{false, 0, QStringLiteral("cancelled")};
        }
        co_return self->answer(host, port);
    }

    QHash<int, std::shared_ptr<detail::Wake>> m_holds;
};

} // namespace quillon::testing
