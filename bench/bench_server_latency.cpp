// The server picker's latency test against 60 loopback listeners through the real TCP
// connector, in rounds that take turns: the test with the settings file on disk, the same
// with it on tmpfs (/dev/shm), and a bare non-blocking connect loop over the same listeners
// as the reference. Each probe stores its figure in the settings, so a settings write that
// lands inside a measurement shows as a gap between disk and tmpfs. Prints the median time
// per probe of each, the longest stall of the window's thread while the test runs (a 1 ms
// timer that is late by that much), whether any two probes overlapped (the test runs them
// one after another), and on its last line the ratio to the bare connect loop.
//
//   bench_server_latency [rounds] [folder on disk for the settings]   (default 15, the current folder)
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "netaccel/servers/server_selection_state.h"
#include "server_bench_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool onTmpfs(const QString &path)
{
    struct statfs info{};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && info.f_type == 0x01021994;
}

// Milliseconds per connection of a plain non-blocking connect, wait for it, close, over the
// same listeners: what a probe costs without the application around it.
double bareConnectMs(const std::vector<quint16> &ports)
{
    QElapsedTimer timer;
    timer.start();
    for (const quint16 port : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            ::poll(&waiting, 1, 6000);
        }
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        ::close(fd);
        if (error != 0)
            std::fprintf(stderr, "bare connect to port %u failed: %s\n", port, std::strerror(error));
    }
    return timer.nsecsElapsed() / 1e6 / double(std::max<std::size_t>(1, ports.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    const QString diskBase = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    QTemporaryDir diskDir(diskBase + QStringLiteral("/bench-settings-XXXXXX"));
    QTemporaryDir tmpfsDir(QStringLiteral("/dev/shm/bench-settings-XXXXXX"));
    if (!diskDir.isValid() || !tmpfsDir.isValid()) {
        std::fprintf(stderr, "cannot make the settings folders in %s and /dev/shm\n", qPrintable(diskBase));
        return 1;
    }
    if (onTmpfs(diskDir.path()) || !onTmpfs(tmpfsDir.path()))
        std::printf("server latency: WARNING: %s is %son tmpfs and /dev/shm is %son tmpfs\n", qPrintable(diskDir.path()),
                    onTmpfs(diskDir.path()) ? "" : "not ", onTmpfs(tmpfsDir.path()) ? "" : "not ");
    const QString diskSettings = diskDir.filePath(QStringLiteral("settings.json"));
    const QString tmpfsSettings = tmpfsDir.filePath(QStringLiteral("settings.json"));
    SettingsStore::instance().setFilePath(diskSettings);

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

    std::vector<quint16> ports;
    for (const auto &listener : listeners)
        ports.push_back(listener->serverPort());

    // A timer that should fire every millisecond: how late it is tells how long the window's
    // thread was kept from its events.
    QElapsedTimer tickClock;
    qint64 lastTickNs = -1;
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        if (lastTickNs >= 0)
            longestGapNs = std::max(longestGapNs, now - lastTickNs);
        lastTickNs = now;
    });
    tickClock.start();

    struct Run {
        double perProbeMs = 0;
        double slowestMs = 0;
        double stallMs = 0;
        int overlaps = 0;
        int failures = 0;
        bool complete = false;
    };
    const auto runTest = [&](const QString &settingsPath) {
        SettingsStore::instance().setFilePath(settingsPath);
        probes.clear();
        failures = 0;
        bool finished = false;
        const QMetaObject::Connection done = QObject::connect(&state, &ServerSelectionState::testFinished, &app,
                                                              [&] { finished = true; });
        lastTickNs = -1;
        longestGapNs = 0;
        ticker.start();
        clock.start();
        state._testLatency();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 totalNs = clock.nsecsElapsed();
        ticker.stop();
        QObject::disconnect(done);

        Run run;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            run.slowestMs = std::max(run.slowestMs, (probes[i].closedNs - probes[i].startNs) / 1e6);
            if (probes[i].closedNs < 0)
                ++run.overlaps; // never closed
            else if (i + 1 < probes.size() && probes[i + 1].startNs < probes[i].closedNs)
                ++run.overlaps;
        }
        int figures = 0;
        for (const ServerEntry &s : std::as_const(servers))
            figures += state.latency(s.text(QStringLiteral("id"))).value_or(-1) >= 0 ? 1 : 0;
        run.perProbeMs = totalNs / 1e6 / double(std::max<std::size_t>(1, probes.size()));
        run.stallMs = std::max<qint64>(0, longestGapNs - 1000000) / 1e6;
        run.failures = failures;
        run.complete = int(probes.size()) == kServers && figures == kServers;
        return run;
    };

    std::vector<double> disk, tmpfs, bare, diskSlowest, tmpfsSlowest;
    std::vector<double> stalls, idleStalls;
    int overlaps = 0;
    int failed = 0;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        // The three take turns, so that a busier moment of the machine falls on all of them.
        for (int which = 0; which < 3; ++which) {
            const int kind = (round + which) % 3;
            if (kind == 2) {
                bare.push_back(bareConnectMs(ports));
                // The same timer on an idle thread for as long as a test takes: what the
                // machine itself adds to a stall.
                lastTickNs = -1;
                longestGapNs = 0;
                ticker.start();
                QElapsedTimer idle;
                idle.start();
                while (idle.elapsed() < std::max<qint64>(20, qint64(kServers * median(disk.empty() ? bare : disk))))
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                ticker.stop();
                idleStalls.push_back(std::max<qint64>(0, longestGapNs - 1000000) / 1e6);
                // Let the listeners take and drop the bare connections before the next round.
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents();
                continue;
            }
            const Run run = runTest(kind == 0 ? diskSettings : tmpfsSettings);
            (kind == 0 ? disk : tmpfs).push_back(run.perProbeMs);
            (kind == 0 ? diskSlowest : tmpfsSlowest).push_back(run.slowestMs);
            stalls.push_back(run.stallMs);
            overlaps += run.overlaps;
            failed += run.failures;
            complete = complete && run.complete;
        }
    }
    const double diskMs = median(disk);
    const double tmpfsMs = median(tmpfs);
    const double bareMs = median(bare);

    std::printf("server latency: %d loopback listeners, %d rounds of %d probes each, medians per probe:\n", kServers,
                rounds, kServers);
    std::printf("  settings on disk  (%s): %.3f ms (slowest probe %.3f ms)\n", qPrintable(diskBase), diskMs,
                median(diskSlowest));
    std::printf("  settings on tmpfs (/dev/shm): %.3f ms (slowest probe %.3f ms)\n", tmpfsMs, median(tmpfsSlowest));
    std::printf("  bare non-blocking connect loop: %.3f ms\n", bareMs);
    std::printf("server latency: longest stall of the window's thread per test: median %.2f ms, worst %.2f ms "
                "(goal at most 2); the same timer on the idle thread: median %.2f ms, worst %.2f ms\n",
                median(stalls), *std::max_element(stalls.cbegin(), stalls.cend()), median(idleStalls),
                *std::max_element(idleStalls.cbegin(), idleStalls.cend()));
    std::printf("server latency: disk against tmpfs %s; failures %d\n",
                bench::Goal::atMost(1.2).withGoal(diskMs / tmpfsMs).c_str(), failed);
    std::printf("server latency: probes overlapping: %d (%s)\n", overlaps,
                overlaps == 0 ? "one after another" : "NOT SEQUENTIAL");
    std::printf("server latency: ratio to the bare connect loop %.2f (probe with settings on disk %.3f ms, bare "
                "connect %.3f ms)\n",
                diskMs / bareMs, diskMs, bareMs);
    SettingsStore::instance().setFilePath(tmpfsDir.filePath(QStringLiteral("unused.json")));
    return overlaps == 0 && complete ? 0 : 1;
}
