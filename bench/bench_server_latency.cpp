// The server picker's latency test against 60 loopback listeners through the real TCP
// connector: prints the total time, the slowest probe, and whether any two probes (connect
// through the end of the close) overlapped; the test runs them one after another.
#include "core/app_setting.h"
#include "core/settings_store.h"
#include "netaccel/server_selection_state.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillon;

namespace {

struct Probe {
    qint64 startNs = 0;
    qint64 connectedNs = 0;
    qint64 closedNs = -1;
};

// Wraps a connection so that the end of its close is recorded.
class TimedConnection : public LatencyConnection {
public:
    TimedConnection(std::unique_ptr<LatencyConnection> inner, Probe *probe, QElapsedTimer *clock)
        : m_inner(std::move(inner))
        , m_probe(probe)
        , m_clock(clock)
    {
    }
    QCoro::Task<void> close() override
    {
        co_await m_inner->close();
        m_probe->closedNs = m_clock->nsecsElapsed();
    }

private:
    std::unique_ptr<LatencyConnection> m_inner;
    Probe *m_probe;
    QElapsedTimer *m_clock;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore::instance().setFilePath(dir.filePath(QStringLiteral("settings.json")));

    constexpr int kServers = 60;
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QList<ServerEntry> servers;
    for (int i = 0; i < kServers; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "cannot listen on loopback: %s\n", qPrintable(server->errorString()));
            return 1;
        }
        // Accepted connections are dropped at once; the probe only needs the handshake.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [s = server.get()] {
            while (QTcpSocket *socket = s->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
            }
        });
        nlohmann::ordered_json json;
        json["id"] = std::to_string(i + 1);
        json["suf"] = "127.0.0.1";
        json["num"] = "1";
        json["namecn"] = "Bench " + std::to_string(i + 1);
        json["port"] = std::to_string(server->serverPort());
        json["vip"] = std::to_string(i % 3);
        servers.append(ServerEntry::fromJson(json));
        listeners.push_back(std::move(server));
    }

    QElapsedTimer clock;
    std::vector<Probe> probes;
    probes.reserve(kServers);
    int failures = 0;
    ServerSelectionState::Deps deps;
    const auto fixed = [](QList<ServerEntry> list) {
        return [list]() -> QCoro::Task<QList<ServerEntry>> { co_return QList<ServerEntry>(list); };
    };
    QList<ServerEntry> super, advanced, standard;
    for (const ServerEntry &s : std::as_const(servers))
        (s.text(QStringLiteral("vip")) == QLatin1String("2") ? super
         : s.text(QStringLiteral("vip")) == QLatin1String("1") ? advanced : standard).append(s);
    deps.superServers = fixed(super);
    deps.advancedServers = fixed(advanced);
    deps.standardServers = fixed(standard);
    for (auto *source : {&deps.kivoraServers, &deps.dynamicResidentialServers, &deps.mobileServers,
                         &deps.staticResidentialServers, &deps.ipv6OnlyServers})
        *source = fixed({});
    deps.serverDomain = [](QString suf, QString) -> QCoro::Task<QString> { co_return suf; };
    const ServerSelectionState::Connector real = ServerSelectionState::tcpConnector();
    deps.connect = [&](QString host, quint16 port, std::chrono::milliseconds timeout)
            -> QCoro::Task<std::unique_ptr<LatencyConnection>> {
        probes.push_back({clock.nsecsElapsed(), 0, -1});
        const std::size_t index = probes.size() - 1;
        std::unique_ptr<LatencyConnection> connection;
        try {
            connection = co_await real(host, port, timeout);
        } catch (...) {
            ++failures;
            probes[index].closedNs = clock.nsecsElapsed();
            throw;
        }
        probes[index].connectedNs = clock.nsecsElapsed();
        co_return std::make_unique<TimedConnection>(std::move(connection), &probes[index], &clock);
    };

    ServerSelectionState state({}, std::nullopt, false, deps);
    // The lists load (the automatic test is kept out by a recent test time), then the test.
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    bool loaded = false;
    QObject::connect(&state, &ServerSelectionState::loadFinished, &app, [&] { loaded = true; });
    state.start();
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    bool finished = false;
    QObject::connect(&state, &ServerSelectionState::testFinished, &app, [&] { finished = true; });
    clock.start();
    state._testLatency();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 totalNs = clock.nsecsElapsed();

    int overlaps = 0;
    qint64 slowestNs = 0;
    qint64 connectNs = 0;
    qint64 closeNs = 0;
    for (const Probe &p : probes) {
        connectNs += p.connectedNs - p.startNs;
        closeNs += p.closedNs - p.connectedNs;
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        slowestNs = std::max(slowestNs, probes[i].closedNs - probes[i].startNs);
        if (probes[i].closedNs < 0)
            ++overlaps; // never closed
        else if (i + 1 < probes.size() && probes[i + 1].startNs < probes[i].closedNs)
            ++overlaps;
    }
    int figures = 0;
    for (const ServerEntry &s : std::as_const(servers))
        figures += state.latency(s.text(QStringLiteral("id"))).value_or(-1) >= 0 ? 1 : 0;

    std::printf("server latency: %d loopback listeners, %zu probes in %.2f ms (%.3f ms per probe, slowest %.3f ms); "
                "figures %d, failures %d\n",
                kServers, probes.size(), totalNs / 1e6, totalNs / 1e6 / std::max<std::size_t>(1, probes.size()),
                slowestNs / 1e6, figures, failures);
    std::printf("server latency: connecting %.2f ms, recording and closing %.2f ms in all\n", connectNs / 1e6,
                closeNs / 1e6);
    std::printf("server latency: probes overlapping: %d (%s)\n", overlaps,
                overlaps == 0 ? "one after another" : "NOT SEQUENTIAL");
    SettingsStore::instance().setFilePath(dir.filePath(QStringLiteral("unused.json")));
    return overlaps == 0 && int(probes.size()) == kServers && figures == kServers ? 0 : 1;
}
