// The stand-in host's relay side by side with a direct download from the same loopback web
// server and with reference relays, on two cores and on four (see server_bench_support.h):
//  - one 1 GiB stream, then 32 parallel 16 MiB streams, each directly, through the SOCKS5
//    port, through an HTTP CONNECT tunnel on the HTTP port, through the HTTP port as a plain
//    proxy (absolute-form GET) and through each reference relay;
//  - connection set-up: one connection after another, each ready (the tunnel answered, or for
//    a relay the connect returned) and done (a 1 KiB reply read to its end), through the
//    SOCKS5 port, a CONNECT tunnel, each reference relay and the reference SOCKS5 server.
// The host is started over the proxy channel like a real start. The origin is nginx with one
// worker (files written in full with bytes that do not repeat, so a read is a real read), else
// a server of ours. The references are started by this program on loopback, tuned as their
// users tune them for this load: nginx's stream module (one worker per core, 256 KiB proxy
// buffer) and HAProxy (one thread per core, 256 KiB buffers) as relays, and Dante as SOCKS5 server
// for the set-up figures. A reference that is missing or does not start is named, with no
// ratio to it. Every route's client is the same (BulkReader: a thread of its own, blocking
// reads of the same size); only its handshake differs. The routes take turns run by run, so
// that a busier moment of the machine falls on all of them; each ratio is the median of the
// runs' ratios to the direct (or reference) run of the same round.
// Goals: one stream at least 0.95 of direct; 32 streams at least each reference relay's MB/s;
// SOCKS5 and CONNECT done within 1.2 times each reference relay's, SOCKS5 within Dante's.
//
//   bench_socks_throughput [mebibytes of the single stream]    (default 1024)
#include "fakes/core_config_files.h"
#include "fakes/loopback_stream.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "server_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>

using namespace quillon;
using fakes::BulkReader;
using fakes::BulkSource;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kParallel = 32;
constexpr qint64 kParallelSize = 16 * kMiB;
constexpr qint64 kTinySize = 1024;

// Where the streams come from: a port and path for the big stream and for the small ones.
struct Origin {
    QString name;
    quint16 bigPort = 0;
    QByteArray bigPath;
    quint16 smallPort = 0;
    QByteArray smallPath;
    quint16 tinyPort = 0;
    QByteArray tinyPath;
};

// A file of `size` bytes written in full: a random mebibyte, each copy of it marked with
// its number, so no two blocks are alike and the file has no holes.
bool writeRealFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(kMiB, Qt::Uninitialized);
    QRandomGenerator generator(20260101);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 done = 0; done < size; done += kMiB) {
        const qint64 number = done / kMiB;
        std::memcpy(block.data(), &number, sizeof number);
        const qint64 length = std::min(kMiB, size - done);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return file.flush();
}

// nginx serving three files from a private folder with one worker process.
std::optional<Origin> startNginxOrigin(bench::NginxProcess &nginx, const QString &executable, qint64 bigSize)
{
    const QString root = nginx.path(QStringLiteral("www"));
    QDir().mkpath(root);
    for (const auto &[name, size] : {std::pair{QStringLiteral("big"), bigSize},
                                     std::pair{QStringLiteral("small"), kParallelSize},
                                     std::pair{QStringLiteral("tiny"), kTinySize}}) {
        if (!writeRealFile(root + u'/' + name, size))
            return std::nullopt;
    }
    const quint16 port = fakes::freeLoopbackPort();
    const QString main = QStringLiteral("worker_processes 1;\nevents { worker_connections 4096; }\n"
                                        "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n%1"
                                        "  server { listen 127.0.0.1:%2 reuseport; root %3; location / { } }\n}\n")
                             .arg(nginx.httpTempPaths(), QString::number(port), root);
    if (!nginx.start(executable, main, port))
        return std::nullopt;
    return Origin{QStringLiteral("nginx, one worker"), port, "/big", port, "/small", port, "/tiny"};
}

// A reference relay forwards its listening ports to the origin's ports.
struct ReferencePorts {
    quint16 big = 0;
    quint16 small = 0;
    quint16 tiny = 0;
};

// Three free loopback ports, distinct.
std::vector<quint16> threePorts()
{
    std::vector<quint16> ports;
    while (ports.size() < 3) {
        const quint16 port = fakes::freeLoopbackPort();
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    return ports;
}

// nginx's stream module with one worker per core of this run, forwarding three ports.
std::optional<ReferencePorts> startNginxReference(bench::NginxProcess &nginx, const QString &executable,
                                                  const QString &loadModule, const Origin &origin)
{
    const std::vector<quint16> ports = threePorts();
    const int workers = QThread::idealThreadCount();
    const QString main = bench::NginxProcess::streamRelayConfig(
        loadModule, workers, {{ports[0], origin.bigPort}, {ports[1], origin.smallPort}, {ports[2], origin.tinyPort}});
    if (!nginx.start(executable, main, ports[2]))
        return std::nullopt;
    return ReferencePorts{ports[0], ports[1], ports[2]};
}

// HAProxy with one thread per core of this run, forwarding three ports.
std::optional<ReferencePorts> startHaproxyReference(bench::HaproxyProcess &haproxy, const QString &executable,
                                                    const Origin &origin)
{
    const std::vector<quint16> ports = threePorts();
    if (!haproxy.start(executable, QThread::idealThreadCount(),
                       {{ports[0], origin.bigPort}, {ports[1], origin.smallPort}, {ports[2], origin.tinyPort}}))
        return std::nullopt;
    return ReferencePorts{ports[0], ports[1], ports[2]};
}

enum class Leg { big, small, tiny };

struct Route {
    const char *name;
    BulkReader::Route route;
    quint16 proxyPort;
    const ReferencePorts *relay = nullptr; // straight to a reference relay, which forwards to the origin
    bool reference = false;                // a reference: a relay above, or a reference SOCKS5 server

    // Where this route's client connects to (or asks its proxy for) to fetch from `origin`.
    quint16 target(const Origin &origin, Leg leg) const
    {
        if (relay)
            return leg == Leg::big ? relay->big : leg == Leg::small ? relay->small : relay->tiny;
        return leg == Leg::big ? origin.bigPort : leg == Leg::small ? origin.smallPort : origin.tinyPort;
    }
};

// Nine runs per route: on a busy machine single runs of one route differ by a fifth or more,
// and fewer runs leave medians of like routes a tenth apart.
constexpr int kRuns = 9;

// Bytes per second of one run of `streams` parallel downloads of `path` from `target`.
double throughput(const Route &route, quint16 target, const QByteArray &path, int streams, qint64 expected)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<BulkReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<BulkReader>(route.route, route.proxyPort, target, true, false, path));
    qint64 total = 0;
    for (auto &reader : readers) {
        const BulkReader::Result result = reader->wait();
        if (!result.error.isEmpty() || result.bytes != expected) {
            std::fprintf(stderr, "%s: %s (%lld of %lld bytes)\n", route.name, qPrintable(result.error),
                         static_cast<long long>(result.bytes), static_cast<long long>(expected));
            std::exit(1);
        }
        total += result.bytes;
    }
    return double(total) / (double(timer.nsecsElapsed()) / 1e9);
}

using bench::median;

// Every route's figure in every run (or round) that the routes took turns in.
struct Runs {
    std::vector<std::vector<double>> figures; // by route, then by run

    double median(std::size_t route) const { return bench::median(figures[route]); }
    // The median of the runs' ratios of route `of` to route `to` in the same run.
    double ratio(std::size_t of, std::size_t to) const
    {
        std::vector<double> ratios;
        for (std::size_t run = 0; run < figures[of].size(); ++run)
            ratios.push_back(figures[of][run] / figures[to][run]);
        return bench::median(ratios);
    }
};

// The indices of the routes to a reference.
std::vector<std::size_t> referenceRoutes(const std::vector<Route> &routes)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (routes[i].reference)
            found.push_back(i);
    return found;
}

// Route 0 is direct.
Runs compare(const char *title, const std::vector<Route> &routes, const Origin &origin, Leg leg,
             const QByteArray &path, int streams, qint64 size)
{
    Runs runs;
    runs.figures.resize(routes.size());
    for (int run = 0; run < kRuns; ++run)
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(run)) % routes.size();
            runs.figures[which].push_back(
                throughput(routes[which], routes[which].target(origin, leg), path, streams, size));
        }
    std::printf("%s (median of %d interleaved runs)\n", title, kRuns);
    const std::vector<std::size_t> references = referenceRoutes(routes);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto [low, high] = std::minmax_element(runs.figures[i].cbegin(), runs.figures[i].cend());
        std::printf("  %-30s %9.1f MB/s (runs %.1f to %.1f)   %5.2f of direct", routes[i].name, runs.median(i) / 1e6,
                    *low / 1e6, *high / 1e6, runs.ratio(i, 0));
        for (const std::size_t reference : references)
            if (reference != i)
                std::printf("   %5.2f of %s", runs.ratio(i, reference), routes[reference].name);
        std::printf("\n");
    }
    return runs;
}

// One connection after another: connect, hand-shake, ask for the tiny file, read it to its end.
struct SetUpTimes {
    double ready = 0; // microseconds until the tunnel answered (or the connect returned)
    double done = 0;  // microseconds until the whole reply was read
};

bool sendAllBytes(int fd, const QByteArray &data)
{
    for (qsizetype sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

std::optional<SetUpTimes> setUpOnce(const Route &route, quint16 target, const QByteArray &path)
{
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const bool viaProxy = route.route != BulkReader::Route::Direct;
    const sockaddr_in address = fakes::loopbackAddress(viaProxy ? route.proxyPort : target);
    std::optional<SetUpTimes> times;
    char buffer[16384];
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        bool ok = true;
        if (route.route == BulkReader::Route::Socks5) {
            QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
            request += char(target >> 8);
            request += char(target & 0xff);
            ok = sendAllBytes(fd, request);
            for (int got = 0; ok && got < 12;) {
                const ssize_t n = ::recv(fd, buffer + got, size_t(12 - got), 0);
                ok = n > 0;
                got += int(std::max<ssize_t>(n, 0));
            }
            ok = ok && buffer[1] == 0 && buffer[3] == 0;
        } else if (route.route == BulkReader::Route::HttpConnect) {
            const QByteArray authority = "127.0.0.1:" + QByteArray::number(target);
            ok = sendAllBytes(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
            QByteArray head;
            while (ok && !head.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                ok = n > 0;
                if (ok)
                    head.append(buffer, n);
            }
            ok = ok && head.startsWith("HTTP/1.1 200");
        }
        const double ready = double(timer.nsecsElapsed()) / 1e3;
        ok = ok && sendAllBytes(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        qint64 received = 0;
        for (ssize_t n = 1; ok && n > 0;) {
            n = ::recv(fd, buffer, sizeof buffer, 0);
            ok = n >= 0;
            received += std::max<ssize_t>(n, 0);
        }
        if (ok && received > kTinySize)
            times = SetUpTimes{ready, double(timer.nsecsElapsed()) / 1e3};
    }
    ::close(fd);
    return times;
}

constexpr int kSetUpRounds = 9;
constexpr int kSetUpsPerRound = 200;

// Per route the median of the rounds' medians of ready and of done, and the rounds' medians of done.
struct SetUpResult {
    std::vector<double> ready;
    Runs done;
};

SetUpResult compareSetUp(const std::vector<Route> &routes, const Origin &origin, const QByteArray &path)
{
    std::vector<std::vector<double>> ready(routes.size());
    SetUpResult result;
    result.done.figures.resize(routes.size());
    for (int round = 0; round < kSetUpRounds; ++round) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(round)) % routes.size();
            std::vector<double> roundReady;
            std::vector<double> roundDone;
            for (int k = 0; k < kSetUpsPerRound; ++k) {
                const std::optional<SetUpTimes> t =
                    setUpOnce(routes[which], routes[which].target(origin, Leg::tiny), path);
                if (!t) {
                    std::fprintf(stderr, "%s: a connection failed\n", routes[which].name);
                    std::exit(1);
                }
                roundReady.push_back(t->ready);
                roundDone.push_back(t->done);
            }
            ready[which].push_back(median(roundReady));
            result.done.figures[which].push_back(median(roundDone));
        }
    }
    std::printf("connection set-up, %d connections one after another per run (median of %d interleaved runs)\n",
                kSetUpsPerRound, kSetUpRounds);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        result.ready.push_back(median(ready[i]));
        std::printf("  %-30s ready %7.1f us  done %7.1f us", routes[i].name, result.ready.back(),
                    result.done.median(i));
        if (!routes[i].reference)
            for (const std::size_t reference : referenceRoutes(routes))
                std::printf("   done %5.2f of %s's", result.done.ratio(i, reference), routes[reference].name);
        std::printf("\n");
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> status = bench::runOnCoreSets(argc, argv))
        return *status;
    QCoreApplication app(argc, argv);
    // A reader that goes early ends a transfer with an error, not this program.
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList args = app.arguments();
    const qint64 bigSize = (args.size() > 1 && !args[1].startsWith(u'-') ? args[1].toLongLong() : 1024) * kMiB;

    // The origin: nginx when it is installed, else our own server.
    bench::NginxProcess nginx;
    std::unique_ptr<BulkSource> ownBig;
    std::unique_ptr<BulkSource> ownSmall;
    std::unique_ptr<BulkSource> ownTiny;
    std::optional<Origin> origin;
    const QString nginxPath = bench::NginxProcess::executable();
    if (!nginxPath.isEmpty())
        origin = startNginxOrigin(nginx, nginxPath, bigSize);
    if (!origin) {
        ownBig = std::make_unique<BulkSource>(bigSize, true);
        ownSmall = std::make_unique<BulkSource>(kParallelSize, true);
        ownTiny = std::make_unique<BulkSource>(kTinySize, true);
        origin = Origin{QStringLiteral("our loopback server (nginx not installed)"),
                        ownBig->port(), "/big", ownSmall->port(), "/small", ownTiny->port(), "/tiny"};
    }

    QTemporaryDir dir;
    StandInHost::Options options;
    options.dataDir = dir.path();
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    fakes::CoreConfigOptions files;
    files.key = QStringLiteral("bench-key");
    files.socksPort = fakes::freeLoopbackPort();
    do {
        files.httpPort = fakes::freeLoopbackPort();
    } while (files.httpPort == files.socksPort);
    const QString startPath = fakes::writeCoreConfigFiles(dir.path(), files).startPath;
    const ChannelMap startArgs{{QStringLiteral("appConfigPath"), startPath},
                               {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("httpPort"), qint64(files.httpPort)},
                               {QStringLiteral("socksPort"), qint64(files.socksPort)},
                               {QStringLiteral("macID"), files.key}};
    const ChannelReply reply = QCoro::waitFor(channel.invoke(QStringLiteral("startProxy"), startArgs));
    if (!reply.result().toMap().value(QStringLiteral("success")).toBool()) {
        std::fprintf(stderr, "the stand-in host refused the start: %s\n",
                     qPrintable(reply.result().toMap().value(QStringLiteral("error")).toString()));
        return 1;
    }

    // The references: nginx's stream module and HAProxy as relays, Dante as SOCKS5 server. One
    // that is missing or does not start is named, and nothing is compared with it.
    std::vector<QString> absent;
    bench::NginxProcess nginxReference;
    std::optional<ReferencePorts> nginxRelay;
    if (nginxPath.isEmpty()) {
        absent.push_back(QStringLiteral("nginx stream: nginx is not installed"));
    } else if (const std::optional<QString> loadModule = bench::NginxProcess::streamModuleLine(nginxPath); !loadModule) {
        absent.push_back(QStringLiteral("nginx stream: this nginx has no stream module (Debian: libnginx-mod-stream)"));
    } else if (!(nginxRelay = startNginxReference(nginxReference, nginxPath, *loadModule, *origin))) {
        absent.push_back(QStringLiteral("nginx stream: it did not start"));
    }
    bench::HaproxyProcess haproxy;
    std::optional<ReferencePorts> haproxyRelay;
    if (const QString haproxyPath = bench::HaproxyProcess::executable(); haproxyPath.isEmpty())
        absent.push_back(QStringLiteral("HAProxy: not installed (Debian: haproxy)"));
    else if (!(haproxyRelay = startHaproxyReference(haproxy, haproxyPath, *origin)))
        absent.push_back(QStringLiteral("HAProxy: it did not start"));
    bench::DanteProcess dante;
    quint16 dantePort = 0;
    if (const QString dantePath = bench::DanteProcess::executable(); dantePath.isEmpty()) {
        absent.push_back(QStringLiteral("Dante: not installed (Debian: dante-server)"));
    } else {
        const quint16 port = fakes::freeLoopbackPort();
        if (dante.start(dantePath, port))
            dantePort = port;
        else
            absent.push_back(QStringLiteral("Dante: it did not start"));
    }

    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().split(' ').value(0) : "?";
    const int cpus = QThread::idealThreadCount();
    std::printf("origin: %s; %d processor cores for this run, load average %s\n", qPrintable(origin->name), cpus,
                load.constData());
    if (nginxRelay)
        std::printf("reference relay: nginx's stream module, %d workers, proxy_buffer_size 256k\n", cpus);
    if (haproxyRelay)
        std::printf("reference relay: HAProxy, %d threads, tune.bufsize 262144\n", cpus);
    if (dantePort)
        std::printf("reference SOCKS5 server (connection set-up): Dante, no authentication\n");
    for (const QString &missing : absent)
        std::printf("reference missing: %s; no ratio to it\n", qPrintable(missing));
    std::printf("the references are driven by the same client as the relay's routes\n");

    std::vector<Route> routes = {
        {"direct", BulkReader::Route::Direct, 0},
        {"SOCKS5 port", BulkReader::Route::Socks5, files.socksPort},
        {"HTTP port, CONNECT tunnel", BulkReader::Route::HttpConnect, files.httpPort},
        {"HTTP port, plain proxy", BulkReader::Route::HttpForward, files.httpPort},
    };
    if (nginxRelay)
        routes.push_back({"nginx stream", BulkReader::Route::Direct, 0, &*nginxRelay, true});
    if (haproxyRelay)
        routes.push_back({"HAProxy", BulkReader::Route::Direct, 0, &*haproxyRelay, true});
    const QByteArray bigTitle = QStringLiteral("one stream of %1 MiB").arg(bigSize / kMiB).toUtf8();
    const Runs one = compare(bigTitle.constData(), routes, *origin, Leg::big, origin->bigPath, 1, bigSize);
    const QByteArray smallTitle =
        QStringLiteral("%1 parallel streams of %2 MiB").arg(kParallel).arg(kParallelSize / kMiB).toUtf8();
    const Runs many =
        compare(smallTitle.constData(), routes, *origin, Leg::small, origin->smallPath, kParallel, kParallelSize);

    std::vector<Route> setUpRoutes = {routes[1], routes[2]};
    for (std::size_t i = 4; i < routes.size(); ++i)
        setUpRoutes.push_back(routes[i]);
    if (dantePort)
        setUpRoutes.push_back({"Dante SOCKS5", BulkReader::Route::Socks5, dantePort, nullptr, true});
    const SetUpResult setUp = compareSetUp(setUpRoutes, *origin, origin->tinyPath);

    const std::string cores = bench::cpuListText(bench::pinnedCpus());
    const bench::Goal ofDirect = bench::Goal::atLeast(0.95);
    std::printf("socks throughput [cores %s]: one stream, of direct (goal %s): SOCKS5 %s, CONNECT %s, plain %s\n",
                cores.c_str(), ofDirect.text().c_str(), ofDirect.judged(one.ratio(1, 0)).c_str(),
                ofDirect.judged(one.ratio(2, 0)).c_str(), ofDirect.judged(one.ratio(3, 0)).c_str());
    const bench::Goal ofRelay = bench::Goal::atLeast(1.0);
    const std::vector<std::size_t> relays = referenceRoutes(routes);
    for (const std::size_t relay : relays)
        std::printf("socks throughput [cores %s]: %d streams, of %s (goal %s): SOCKS5 %s, CONNECT %s, plain %s "
                    "(%s %.2f of direct)\n",
                    cores.c_str(), kParallel, routes[relay].name, ofRelay.text().c_str(),
                    ofRelay.judged(many.ratio(1, relay)).c_str(), ofRelay.judged(many.ratio(2, relay)).c_str(),
                    ofRelay.judged(many.ratio(3, relay)).c_str(), routes[relay].name, many.ratio(relay, 0));
    if (relays.empty())
        std::printf("socks throughput [cores %s]: %d streams, of direct: SOCKS5 %.2f, CONNECT %.2f, plain %.2f; "
                    "no reference relay, no ratio to one\n",
                    cores.c_str(), kParallel, many.ratio(1, 0), many.ratio(2, 0), many.ratio(3, 0));
    // The relays only forward, with no handshake of their own: the proxy routes are held to 1.2
    // times their set-up. Dante speaks the same SOCKS5 handshake: the SOCKS5 port is held to it.
    const bench::Goal ofRelaySetUp = bench::Goal::atMost(1.2);
    const bench::Goal ofSocksServer = bench::Goal::atMost(1.0);
    for (std::size_t i = 2; i < setUpRoutes.size(); ++i) {
        if (setUpRoutes[i].relay)
            std::printf("socks set-up [cores %s]: done, of %s's (goal %s): SOCKS5 %s, CONNECT %s (%s done in "
                        "%.1f us)\n",
                        cores.c_str(), setUpRoutes[i].name, ofRelaySetUp.text().c_str(),
                        ofRelaySetUp.judged(setUp.done.ratio(0, i)).c_str(),
                        ofRelaySetUp.judged(setUp.done.ratio(1, i)).c_str(), setUpRoutes[i].name,
                        setUp.done.median(i));
        else
            std::printf("socks set-up [cores %s]: done, of %s's (goal %s): SOCKS5 %s (CONNECT %.2f; %s done in "
                        "%.1f us)\n",
                        cores.c_str(), setUpRoutes[i].name, ofSocksServer.text().c_str(),
                        ofSocksServer.judged(setUp.done.ratio(0, i)).c_str(), setUp.done.ratio(1, i),
                        setUpRoutes[i].name, setUp.done.median(i));
    }
    if (setUpRoutes.size() == 2)
        std::printf("socks set-up [cores %s]: done SOCKS5 %.1f us, CONNECT %.1f us; no reference, no ratio\n",
                    cores.c_str(), setUp.done.median(0), setUp.done.median(1));
    return 0;
}
