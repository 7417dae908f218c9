// The stand-in host's relay side by side with a direct download from the same loopback web
// server: one 1 GiB stream, then 32 parallel 16 MiB streams, each directly, through the
// SOCKS5 port, through an HTTP CONNECT tunnel on the HTTP port and through the HTTP port as
// a plain proxy (absolute-form GET). The host is started over the proxy channel like a real
// start. The server is nginx with one worker when nginx is installed, else a server of ours
// (a thread per connection writing from memory). nginx serves files written in full with
// bytes that do not repeat (no holes, so a read is a real read). The routes take turns run
// by run, so that a busier moment of the machine falls on all of them; prints the median
// MB/s of nine runs per route and its ratio to direct (the median of each run's ratio to the
// direct run of the same round), then the ratios.
//
// Beside the relay runs a reference relay, driven by the same client in the same way: nginx's
// stream module with four workers when nginx has it, else a minimal forwarder of this program
// (a thread per direction moving bytes through a kernel pipe with splice, the relay's buffer
// size). Every route uses one client (BulkReader: a thread of its own, blocking reads of the
// same size); only its handshake differs. The last line gives the relay (the geometric mean of
// its three routes) against direct and against the reference, so that what the machine's
// cores and load cost a relay on loopback is told apart from what this relay costs. The goals
// are at least 0.7 of direct for one stream and 0.9 for 32 streams.
//
//   bench_socks_throughput [mebibytes of the single stream]    (default 1024)
#include "native/host_channel.h"
#include "native/stand_in_host.h"
#include "fakes/core_config_files.h"
#include "fakes/loopback_stream.h"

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

// Where the streams come from: a port and path for the big stream and for the small ones.
struct Origin {
    QString name;
    quint16 bigPort = 0;
    QByteArray bigPath;
    quint16 smallPort = 0;
    QByteArray smallPath;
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

// An nginx process of its own in a private folder, ended with this program.
class Nginx {
public:
    // Starts nginx with `main` (the configuration's main context, without the lines every run
    // needs) and waits until `probePort` accepts.
    bool start(const QString &executable, const QString &main, quint16 probePort)
    {
        if (!m_dir.isValid())
            return false;
        QFile conf(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        const QString dir = m_dir.path();
        conf.write(QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/error.log;\n%3")
                       .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir, main)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // nginx goes when this program goes, also when it is killed.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(executable, {QStringLiteral("-p"), dir, QStringLiteral("-c"), conf.fileName()});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, probePort);
            if (probe.waitForConnected(100))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }
    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// nginx serving two files from a private folder with one worker process.
std::optional<Origin> startNginxOrigin(Nginx &nginx, const QString &executable, qint64 bigSize)
{
    const QString root = nginx.path(QStringLiteral("www"));
    QDir().mkpath(root);
    for (const auto &[name, size] :
         {std::pair{QStringLiteral("big"), bigSize}, std::pair{QStringLiteral("small"), kParallelSize}}) {
        if (!writeRealFile(root + u'/' + name, size))
            return std::nullopt;
    }
    const quint16 port = fakes::freeLoopbackPort();
    const QString dir = nginx.dir();
    const QString main = QStringLiteral("worker_processes 1;\nevents { worker_connections 1024; }\n"
                                        "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                                        "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                                        "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n"
                                        "  scgi_temp_path %1/scgi;\n"
                                        "  server { listen 127.0.0.1:%2; root %3; location / { } }\n}\n")
                             .arg(dir, QString::number(port), root);
    if (!nginx.start(executable, main, port))
        return std::nullopt;
    return Origin{QStringLiteral("nginx, one worker"), port, "/big", port, "/small"};
}

// The reference relay forwards its two listening ports to the origin's two ports.
struct ReferencePorts {
    QString name;
    quint16 big = 0;
    quint16 small = 0;
};

// nginx's stream module with four workers forwarding two ports, when this nginx has the module
// (built in, or as a loadable module where Debian puts it).
std::optional<ReferencePorts> startNginxReference(Nginx &nginx, const QString &executable, const Origin &origin)
{
    QProcess version;
    version.start(executable, {QStringLiteral("-V")});
    if (!version.waitForFinished(5000))
        return std::nullopt;
    const QByteArray configure = version.readAllStandardError() + version.readAllStandardOutput();
    QString loadModule;
    if (configure.contains("--with-stream=dynamic")) {
        const QString module = QStringLiteral("/usr/lib/nginx/modules/ngx_stream_module.so");
        if (!QFile::exists(module))
            return std::nullopt;
        loadModule = QStringLiteral("load_module %1;\n").arg(module);
    } else if (!configure.contains("--with-stream ") && !configure.endsWith("--with-stream")) {
        return std::nullopt;
    }
    const quint16 big = fakes::freeLoopbackPort();
    quint16 small = big;
    while (small == big)
        small = fakes::freeLoopbackPort();
    const QString main =
        QStringLiteral("%1worker_processes 4;\nevents { worker_connections 1024; }\nstream {\n"
                       "  server { listen 127.0.0.1:%2; proxy_pass 127.0.0.1:%3; }\n"
                       "  server { listen 127.0.0.1:%4; proxy_pass 127.0.0.1:%5; }\n}\n")
            .arg(loadModule, QString::number(big), QString::number(origin.bigPort), QString::number(small),
                 QString::number(origin.smallPort));
    if (!nginx.start(executable, main, small))
        return std::nullopt;
    return ReferencePorts{QStringLiteral("nginx stream, 4 workers"), big, small};
}

// The minimal reference relay: accepts on 127.0.0.1 and forwards each connection to one
// target port, a thread per direction moving the bytes through a kernel pipe of `pipeSize`
// bytes with blocking splice calls. When one side ends, its end is passed on (shutdown), as
// the relay does; the connection closes once both directions have ended.
class SpliceForwarder {
public:
    SpliceForwarder(quint16 targetPort, int pipeSize)
        : m_targetPort(targetPort)
        , m_pipeSize(pipeSize)
    {
        m_listenFd = fakes::listenOnLoopback(m_port);
        if (m_listenFd < 0) {
            std::fprintf(stderr, "reference forwarder: %s\n", std::strerror(errno));
            std::exit(1);
        }
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~SpliceForwarder()
    {
        ::shutdown(m_listenFd, SHUT_RDWR); // wakes the blocked accept
        m_acceptor.join();
        for (std::thread &t : m_connections)
            t.join();
        ::close(m_listenFd);
    }
    SpliceForwarder(const SpliceForwarder &) = delete;
    SpliceForwarder &operator=(const SpliceForwarder &) = delete;

    quint16 port() const { return m_port; }

private:
    void acceptLoop()
    {
        for (;;) {
            const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client)
    {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = fakes::loopbackAddress(m_targetPort);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
            if (upstream >= 0)
                ::close(upstream);
            ::close(client);
            return;
        }
        ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread up([this, client, upstream] { forward(client, upstream); });
        forward(upstream, client);
        up.join();
        ::close(upstream);
        ::close(client);
    }

    void forward(int from, int to)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) == 0) {
            ::fcntl(pipe[1], F_SETPIPE_SZ, m_pipeSize);
            for (;;) {
                const ssize_t in = ::splice(from, nullptr, pipe[1], nullptr, std::size_t(m_pipeSize), SPLICE_F_MOVE);
                if (in < 0 && errno == EINTR)
                    continue;
                if (in <= 0)
                    break;
                bool ok = true;
                for (ssize_t left = in; left > 0 && ok;) {
                    const ssize_t out = ::splice(pipe[0], nullptr, to, nullptr, std::size_t(left), SPLICE_F_MOVE);
                    if (out > 0)
                        left -= out;
                    else
                        ok = out < 0 && errno == EINTR;
                }
                if (!ok)
                    break;
            }
            ::close(pipe[0]);
            ::close(pipe[1]);
        }
        ::shutdown(to, SHUT_WR);
    }

    quint16 m_targetPort;
    int m_pipeSize;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The medians of one comparison, as ratios to direct.
struct Ratios {
    std::vector<double> relay; // the relay's routes, in the order given
    double reference = 0;

    // The relay as a whole: the geometric mean of its routes.
    double overall() const
    {
        double logSum = 0;
        for (double r : relay)
            logSum += std::log(r);
        return std::exp(logSum / double(relay.size()));
    }
};

// The ratio of each relay route and of the reference relay to direct, medians of runs that
// take turns.
Ratios compare(const char *title, const std::vector<Route> &routes, quint16 port, quint16 referencePort,
               const QByteArray &path, int streams, qint64 size, double goal)
{
    std::vector<std::vector<double>> rates(routes.size());
    for (int run = 0; run < kRuns; ++run)
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(run)) % routes.size();
            rates[which].push_back(throughput(routes[which], port, referencePort, path, streams, size));
        }
    std::printf("%s (median of %d interleaved runs)\n", title, kRuns);
    std::size_t direct = 0;
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (routes[i].route == BulkReader::Route::Direct && !routes[i].reference)
            direct = i;
    Ratios ratios;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const double rate = median(rates[i]);
        const auto [low, high] = std::minmax_element(rates[i].cbegin(), rates[i].cend());
        // Each run against the direct run of its own round, so that a slow drift of the
        // machine's load falls on both sides of a ratio.
        std::vector<double> ofDirect;
        for (int run = 0; run < kRuns; ++run)
            ofDirect.push_back(rates[i][std::size_t(run)] / rates[direct][std::size_t(run)]);
        const double ratio = median(ofDirect);
        std::printf("  %-30s %9.1f MB/s (runs %.1f to %.1f)   %5.2f of direct\n", routes[i].name, rate / 1e6,
                    *low / 1e6, *high / 1e6, ratio);
        if (routes[i].reference)
            ratios.reference = ratio;
        else if (i != direct)
            ratios.relay.push_back(ratio);
    }
    std::printf("  (goal: at least %.1f of direct)\n", goal);
    return ratios;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A reader that goes early ends a forwarder's transfer with an error, not this program.
    std::signal(SIGPIPE, SIG_IGN);
    const qint64 bigSize = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * kMiB;

    // The origin: nginx when it is installed, else our own server.
    Nginx nginx;
    std::unique_ptr<BulkSource> ownBig;
    std::unique_ptr<BulkSource> ownSmall;
    std::optional<Origin> origin;
    QString nginxPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (nginxPath.isEmpty())
        nginxPath = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (!nginxPath.isEmpty())
        origin = startNginxOrigin(nginx, nginxPath, bigSize);
    if (!origin) {
        ownBig = std::make_unique<BulkSource>(bigSize, true);
        ownSmall = std::make_unique<BulkSource>(kParallelSize, true);
        origin = Origin{QStringLiteral("our loopback server (nginx not installed)"), ownBig->port(), "/big",
                        ownSmall->port(), "/small"};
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
    const ChannelMap args{{QStringLiteral("appConfigPath"), startPath},
                          {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("httpPort"), qint64(files.httpPort)},
                          {QStringLiteral("socksPort"), qint64(files.socksPort)},
                          {QStringLiteral("macID"), files.key}};
    const ChannelReply reply = QCoro::waitFor(channel.invoke(QStringLiteral("startProxy"), args));
    if (!reply.result().toMap().value(QStringLiteral("success")).toBool()) {
        std::fprintf(stderr, "the stand-in host refused the start: %s\n",
                     qPrintable(reply.result().toMap().value(QStringLiteral("error")).toString()));
        return 1;
    }

    // The reference relay: nginx's stream module when this nginx has it, else our forwarder
    // with the relay's default buffer size as its pipe.
    Nginx nginxReference;
    std::optional<ReferencePorts> reference;
    if (!nginxPath.isEmpty())
        reference = startNginxReference(nginxReference, nginxPath, *origin);
    std::unique_ptr<SpliceForwarder> forwardBig;
    std::unique_ptr<SpliceForwarder> forwardSmall;
    if (!reference) {
        constexpr int kRelayBuffer = 256 * 1024;
        forwardBig = std::make_unique<SpliceForwarder>(origin->bigPort, kRelayBuffer);
        forwardSmall = std::make_unique<SpliceForwarder>(origin->smallPort, kRelayBuffer);
        reference = ReferencePorts{QStringLiteral("splice forwarder"), forwardBig->port(), forwardSmall->port()};
    }

    // The ratios need idle cores: the relay adds a thread to each transfer's pipeline.
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().split(' ').value(0) : "?";
    std::printf("origin: %s; %d processor cores, load average %s\n", qPrintable(origin->name),
                QThread::idealThreadCount(), load.constData());
    std::printf("reference relay: %s, driven by the same client as the relay's routes\n",
                qPrintable(reference->name));
    const std::vector<Route> routes = {
        {"direct", BulkReader::Route::Direct, 0},
        {"SOCKS5 port", BulkReader::Route::Socks5, files.socksPort},
        {"HTTP port, CONNECT tunnel", BulkReader::Route::HttpConnect, files.httpPort},
        {"HTTP port, plain proxy", BulkReader::Route::HttpForward, files.httpPort},
        {"reference relay", BulkReader::Route::Direct, 0, true},
    };
    const QByteArray bigTitle = QStringLiteral("one stream of %1 MiB").arg(bigSize / kMiB).toUtf8();
    const Ratios one =
        compare(bigTitle.constData(), routes, origin->bigPort, reference->big, origin->bigPath, 1, bigSize, 0.7);
    const QByteArray smallTitle =
        QStringLiteral("%1 parallel streams of %2 MiB").arg(kParallel).arg(kParallelSize / kMiB).toUtf8();
    const Ratios many = compare(smallTitle.constData(), routes, origin->smallPort, reference->small,
                                origin->smallPath, kParallel, kParallelSize, 0.9);
    std::printf("socks throughput: ratio to direct, one stream: SOCKS5 %.2f, CONNECT %.2f, plain %.2f; %d streams: "
                "SOCKS5 %.2f, CONNECT %.2f, plain %.2f\n",
                one.relay[0], one.relay[1], one.relay[2], kParallel, many.relay[0], many.relay[1], many.relay[2]);
    std::printf("relay throughput: one stream: relay/direct %.2f  relay/reference %.2f; %d streams: relay/direct %.2f  "
                "relay/reference %.2f (reference: %s, %.2f and %.2f of direct)\n",
                one.overall(), one.overall() / one.reference, kParallel, many.overall(),
                many.overall() / many.reference, qPrintable(reference->name), one.reference, many.reference);
    return 0;
}
