// The port scanner over loopback: a range of 20,000 ports on 127.0.0.1 (or the given count)
// with three listeners of its own, scanned the way the dialog does it, through the real
// connector. Prints the ports per second, the ports found and the peak of outstanding
// connection attempts.
//
//   bench_port_scan [ports] [first port]
//
// The range starts by default where the system's ephemeral ports start
// (/proc/sys/net/ipv4/ip_local_port_range), where a check's own source port can equal the
// port it tries; a port listed that is not one of the three fails the run.
#include "fakes/test_support.h"
#include "nettools/toolbox/port_scan_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillon;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = std::clamp(argc > 1 ? QByteArray(argv[1]).toInt() : 20000, 3, 60000);
    testing::ScopedSettings settings;

    int first = 65535 - count + 1;
    if (argc > 2) {
        first = QByteArray(argv[2]).toInt();
    } else {
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly)) {
            first = QString::fromLatin1(range.readAll()).split(QRegularExpression(QStringLiteral("\\s+"))).value(0).toInt();
        }
    }
    first = std::clamp(first, 1025, 65535 - count + 1);

    // The range starts where the three listeners found room, so all three lie inside it.
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    std::vector<int> bases;
    for (int b = first; b + count - 1 <= 65535; b += 997)
        bases.push_back(b);
    for (int b = first - 997; b > 1024; b -= 997)
        bases.push_back(b);
    int base = 0;
    for (const int tryBase : bases) {
        if (listeners.size() == 3)
            break;
        listeners.clear();
        for (const int offset : {count / 7, count / 2, count - 1}) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(tryBase + offset)))
                break;
            listeners.push_back(std::move(server));
        }
        base = tryBase;
    }
    if (listeners.size() < 3) {
        std::fprintf(stderr, "no room for three listeners on loopback\n");
        return 1;
    }

    int outstanding = 0;
    int peak = 0;
    PortScanRun::Seams seams = PortScanRun::Seams::real();
    const TcpConnect real = seams.connect;
    seams.connect = [&, real](const QString &host, int port, std::chrono::milliseconds limit,
                              std::shared_ptr<CancelToken> cancel) -> QCoro::Task<TcpConnectResult> {
        peak = std::max(peak, ++outstanding);
        const TcpConnect connect = real;
        const TcpConnectResult result = co_await connect(host, port, limit, std::move(cancel));
        --outstanding;
        co_return result;
    };
    seams.logEvent = [](const QString &) {};
    PortScanRun run(seams);
    run.setHostText(QStringLiteral("127.0.0.1"));
    run.setRangeMode(true);
    run.setStartPortText(QString::number(base));
    run.setEndPortText(QString::number(base + count - 1));

    QElapsedTimer wall;
    wall.start();
    QObject::connect(&run, &PortScanRun::changed, &app, [&] {
        if (run.done())
            app.quit();
    });
    QTimer::singleShot(0, &run, [&] { run._startPortScan(); });
    app.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    QStringList found;
    int ours = 0;
    for (int port : run.openPorts()) {
        const bool own = std::any_of(listeners.cbegin(), listeners.cend(),
                                     [port](const auto &l) { return l->serverPort() == port; });
        ours += own ? 1 : 0;
        found << QString::number(port) + (own ? QString() : QStringLiteral(" (not ours)"));
    }
    std::printf("ports scanned:        %d (%d to %d)\n", count, base, base + count - 1);
    std::printf("time:                 %.2f s\n", seconds);
    std::printf("ports per second:     %.0f\n", double(count) / seconds);
    std::printf("peak outstanding:     %d\n", peak);
    std::printf("open ports found:     %s\n", qPrintable(found.join(QStringLiteral(", "))));
    return run.errorText().isEmpty() && ours == 3 && run.openPorts().size() == 3 ? 0 : 1;
}
