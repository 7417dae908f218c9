// The stand-in host's relay side by side with a direct download from the same loopback web
// server and with a reference relay, on two cores and on four (see server_bench_support.h):
//  - one 1 GiB stream, then 32 parallel 16 MiB streams, each directly, through the SOCKS5
//    port, through an HTTP CONNECT tunnel on the HTTP port, through the HTTP port as a plain
//    proxy (absolute-form GET) and through the reference relay;
//  - connection set-up: one connection after another, each ready (the tunnel answered, or for
//    the reference the connect returned) and done (a 1 KiB reply read to its end), through the
//    SOCKS5 port, a CONNECT tunnel and the reference relay.
// The host is started over the proxy channel like a real start. The origin is nginx with one
// worker (files written in full with bytes that do not repeat, so a read is a real read), else
// a server of ours; the reference relay is nginx's stream module with one worker per core,
// started by this program on loopback. Without nginx's stream module there is no reference and
// no ratio to it. Every route's client is the same (BulkReader: a thread of its own, blocking
// reads of the same size); only its handshake differs. The routes take turns run by run, so
// that a busier moment of the machine falls on all of them; each ratio is the median of the
// runs' ratios to the direct (or reference) run of the same round.
// Goals: one stream at least 0.95 of direct; 32 streams at least the reference relay's MB/s;
// SOCKS5 and CONNECT done within 1.2 times the reference relay's.
//
//   bench_socks_throughput [mebibytes of the single stream]    (default 1024)
#include "native/host_channel.h"
#include "native/stand_in_host.h"
#include "fakes/core_config_files.h"
#include "fakes/loopback_stream.h"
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

// The reference relay forwards its listening ports to the origin's ports.
struct ReferencePorts {
    QString name;
    quint16 big = 0;
    quint16 small = 0;
    quint16 tiny = 0;
};

// nginx's stream module with one worker per core of this run, forwarding three ports.
std::optional<ReferencePorts> startNginxReference(bench::NginxProcess &nginx, const QString &executable,
                                                  const QString &loadModule, const Origin &origin)
{
    std::vector<quint16> ports;
    while (ports.size() < 3) {
        const quint16 port = fakes::freeLoopbackPort();
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    const int workers = QThread::idealThreadCount();
    const QString main = bench::NginxProcess::streamRelayConfig(
        loadModule, workers, {{ports[0], origin.bigPort}, {ports[1], origin.smallPort}, {ports[2], origin.tinyPort}});
    if (!nginx.start(executable, main, ports[2]))
        return std::nullopt;
    return ReferencePorts{QStringLiteral("nginx stream module, %1 worker(s)").arg(workers), ports[0], ports[1],
                          ports[2]};
}

struct Route {
    const char *name;
    BulkReader::Route route;
    quint16 proxyPort;
    bool reference = false; // straight to the reference relay, which forwards to the origin
};

// Nine runs per route: on a busy machine single runs of one route differ by a fifth or more,
// and fewer runs leave medians of like routes a tenth apart.
constexpr int kRuns = 9;

// Bytes per second of one run of `streams` parallel downloads from `port`/`path`, or from
// `referencePort` (which forwards to `port`) for the reference relay.
double throughput(const Route &route, quint16 port, quint16 referencePort, const QByteArray &path, int streams,
                  qint64 expected)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<BulkReader>> readers;
    const quint16 target = route.reference ? referencePort : port;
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

// The medians of one comparison: each route's MB/s, and its runs' ratios to the direct run and
// to the reference run of the same round.
struct Comparison {
    std::vector<double> rate;
    std::vector<double> ofDirect;
    std::vector<double> ofReference; // empty without a reference
};

Comparison compare(const char *title, const std::vector<Route> &routes, quint16 port, quint16 referencePort,
                   const QByteArray &path, int streams, qint64 size)
{
    std::vector<std::vector<double>> rates(routes.size());
    for (int run = 0; run < kRuns; ++run)
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(run)) % routes.size();
            rates[which].push_back(throughput(routes[which], port, referencePort, path, streams, size));
        }
    std::printf("%s (median of %d interleaved runs)\n", title, kRuns);
    std::size_t direct = 0;
    std::optional<std::size_t> reference;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        if (routes[i].reference)
            reference = i;
        else if (routes[i].route == BulkReader::Route::Direct)
            direct = i;
    }
    Comparison result;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto [low, high] = std::minmax_element(rates[i].cbegin(), rates[i].cend());
        std::vector<double> ofDirect;
        std::vector<double> ofReference;
        for (int run = 0; run < kRuns; ++run) {
            ofDirect.push_back(rates[i][std::size_t(run)] / rates[direct][std::size_t(run)]);
            if (reference)
                ofReference.push_back(rates[i][std::size_t(run)] / rates[*reference][std::size_t(run)]);
        }
        result.rate.push_back(median(rates[i]));
        result.ofDirect.push_back(median(ofDirect));
        result.ofReference.push_back(reference ? median(ofReference) : 0);
        std::printf("  %-30s %9.1f MB/s (runs %.1f to %.1f)   %5.2f of direct", routes[i].name,
                    result.rate.back() / 1e6, *low / 1e6, *high / 1e6, result.ofDirect.back());
        if (reference && i != *reference)
            std::printf("   %5.2f of the reference", result.ofReference.back());
        std::printf("\n");
    }
    if (!reference)
        result.ofReference.clear();
    return result;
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

// Per route the median of the rounds' medians, and of each round's ratio of done to the
// reference's done in that round.
struct SetUpResult {
    std::vector<double> ready;
    std::vector<double> done;
    std::vector<double> doneOfReference;
};

SetUpResult compareSetUp(const std::vector<Route> &routes, quint16 tinyPort, quint16 referencePort,
                         const QByteArray &path, std::optional<std::size_t> reference)
{
    std::vector<std::vector<double>> ready(routes.size());
    std::vector<std::vector<double>> done(routes.size());
    for (int round = 0; round < kSetUpRounds; ++round) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(round)) % routes.size();
            std::vector<double> roundReady;
            std::vector<double> roundDone;
            for (int k = 0; k < kSetUpsPerRound; ++k) {
                const std::optional<SetUpTimes> t =
                    setUpOnce(routes[which], routes[which].reference ? referencePort : tinyPort, path);
                if (!t) {
                    std::fprintf(stderr, "%s: a connection failed\n", routes[which].name);
                    std::exit(1);
                }
                roundReady.push_back(t->ready);
                roundDone.push_back(t->done);
            }
            ready[which].push_back(median(roundReady));
            done[which].push_back(median(roundDone));
        }
    }
    SetUpResult result;
    std::printf("connection set-up, %d connections one after another per run (median of %d interleaved runs)\n",
                kSetUpsPerRound, kSetUpRounds);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        std::vector<double> ratio;
        if (reference)
            for (int round = 0; round < kSetUpRounds; ++round)
                ratio.push_back(done[i][std::size_t(round)] / done[*reference][std::size_t(round)]);
        result.ready.push_back(median(ready[i]));
        result.done.push_back(median(done[i]));
        result.doneOfReference.push_back(reference ? median(ratio) : 0);
        std::printf("  %-30s ready %7.1f us  done %7.1f us", routes[i].name, result.ready.back(), result.done.back());
        if (reference && i != *reference)
            std::printf("   done %5.2f of the reference's", result.doneOfReference.back());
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

    // The reference relay: nginx's stream module, when this nginx has it.
    bench::NginxProcess nginxReference;
    std::optional<ReferencePorts> reference;
    QString absence = QStringLiteral("nginx is not installed");
    if (!nginxPath.isEmpty()) {
        const std::optional<QString> loadModule = bench::NginxProcess::streamModuleLine(nginxPath);
        if (!loadModule)
            absence = QStringLiteral("this nginx has no stream module (Debian: libnginx-mod-stream)");
        else if (!(reference = startNginxReference(nginxReference, nginxPath, *loadModule, *origin)))
            absence = QStringLiteral("nginx's stream module did not start");
    }

    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().split(' ').value(0) : "?";
    std::printf("origin: %s; %d processor cores for this run, load average %s\n", qPrintable(origin->name),
                QThread::idealThreadCount(), load.constData());
    if (reference)
        std::printf("reference relay: %s, driven by the same client as the relay's routes\n",
                    qPrintable(reference->name));
    else
        std::printf("reference relay: none, %s: no ratio to a reference\n", qPrintable(absence));
    std::vector<Route> routes = {
        {"direct", BulkReader::Route::Direct, 0},
        {"SOCKS5 port", BulkReader::Route::Socks5, files.socksPort},
        {"HTTP port, CONNECT tunnel", BulkReader::Route::HttpConnect, files.httpPort},
        {"HTTP port, plain proxy", BulkReader::Route::HttpForward, files.httpPort},
    };
    if (reference)
        routes.push_back({"reference relay", BulkReader::Route::Direct, 0, true});
    const QByteArray bigTitle = QStringLiteral("one stream of %1 MiB").arg(bigSize / kMiB).toUtf8();
    const Comparison one = compare(bigTitle.constData(), routes, origin->bigPort, reference ? reference->big : 0,
                                   origin->bigPath, 1, bigSize);
    const QByteArray smallTitle =
        QStringLiteral("%1 parallel streams of %2 MiB").arg(kParallel).arg(kParallelSize / kMiB).toUtf8();
    const Comparison many = compare(smallTitle.constData(), routes, origin->smallPort,
                                    reference ? reference->small : 0, origin->smallPath, kParallel, kParallelSize);

    std::vector<Route> setUpRoutes = {routes[1], routes[2]};
    std::optional<std::size_t> setUpReference;
    if (reference) {
        setUpRoutes.push_back(routes.back());
        setUpReference = setUpRoutes.size() - 1;
    }
    const SetUpResult setUp = compareSetUp(setUpRoutes, origin->tinyPort, reference ? reference->tiny : 0,
                                           origin->tinyPath, setUpReference);

    const std::string cores = bench::cpuListText(bench::pinnedCpus());
    std::printf("socks throughput [cores %s]: one stream, of direct (goal >= 0.95): SOCKS5 %.2f %s, CONNECT %.2f %s, "
                "plain %.2f %s\n",
                cores.c_str(), one.ofDirect[1], bench::verdict(one.ofDirect[1] >= 0.95), one.ofDirect[2],
                bench::verdict(one.ofDirect[2] >= 0.95), one.ofDirect[3], bench::verdict(one.ofDirect[3] >= 0.95));
    if (reference) {
        std::printf("socks throughput [cores %s]: %d streams, of the reference relay (goal >= 1.00): SOCKS5 %.2f %s, "
                    "CONNECT %.2f %s, plain %.2f %s (reference %.2f of direct)\n",
                    cores.c_str(), kParallel, many.ofReference[1], bench::verdict(many.ofReference[1] >= 1.0),
                    many.ofReference[2], bench::verdict(many.ofReference[2] >= 1.0), many.ofReference[3],
                    bench::verdict(many.ofReference[3] >= 1.0), many.ofDirect.back());
        std::printf("socks set-up [cores %s]: done, of the reference relay's (goal <= 1.20): SOCKS5 %.2f %s, "
                    "CONNECT %.2f %s (reference done in %.1f us)\n",
                    cores.c_str(), setUp.doneOfReference[0], bench::verdict(setUp.doneOfReference[0] <= 1.2),
                    setUp.doneOfReference[1], bench::verdict(setUp.doneOfReference[1] <= 1.2), setUp.done.back());
    } else {
        std::printf("socks throughput [cores %s]: %d streams, of direct: SOCKS5 %.2f, CONNECT %.2f, plain %.2f; "
                    "no reference relay (%s), no ratio to it\n",
                    cores.c_str(), kParallel, many.ofDirect[1], many.ofDirect[2], many.ofDirect[3],
                    qPrintable(absence));
        std::printf("socks set-up [cores %s]: done SOCKS5 %.1f us, CONNECT %.1f us; no reference relay, no ratio\n",
                    cores.c_str(), setUp.done[0], setUp.done[1]);
    }
    return 0;
}
