// The stand-in host's relay side by side with a direct download from the same loopback web
// server: one 1 GiB stream, then 32 parallel 16 MiB streams, each directly, through the
// SOCKS5 port, through an HTTP CONNECT tunnel on the HTTP port and through the HTTP port as
// a plain proxy (absolute-form GET). The host is started over the proxy channel like a real
// start. The server is nginx with one worker when nginx is installed, else a server of ours
// (a thread per connection writing from memory). nginx serves files written in full with
// bytes that do not repeat (no holes, so a read is a real read). The routes take turns run
// by run, so that a busier moment of the machine falls on all of them; prints the median
// MB/s of five runs per route and its ratio to the direct median, and on its last line the
// ratios. The goals are at least 0.7 for one stream and 0.9 for 32 streams.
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

#include <sys/prctl.h>
#include <unistd.h>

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

// nginx serving two files from a private folder with one worker process.
class Nginx {
public:
    std::optional<Origin> start(const QString &executable, qint64 bigSize)
    {
        if (!m_dir.isValid())
            return std::nullopt;
        const QString root = m_dir.filePath(QStringLiteral("www"));
        QDir().mkpath(root);
        for (const auto &[name, size] : {std::pair{QStringLiteral("big"), bigSize},
                                         std::pair{QStringLiteral("small"), kParallelSize}}) {
            if (!writeRealFile(root + u'/' + name, size))
                return std::nullopt;
        }
        const quint16 port = fakes::freeLoopbackPort();
        QFile conf(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return std::nullopt;
        const QString dir = m_dir.path();
        conf.write(QStringLiteral("%1worker_processes 1;\ndaemon off;\npid %2/nginx.pid;\nerror_log %2/error.log;\n"
                                  "events { worker_connections 1024; }\n"
                                  "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                                  "  client_body_temp_path %2/body;\n  proxy_temp_path %2/proxy;\n"
                                  "  fastcgi_temp_path %2/fastcgi;\n  uwsgi_temp_path %2/uwsgi;\n"
                                  "  scgi_temp_path %2/scgi;\n"
                                  "  server { listen 127.0.0.1:%3; root %4; location / { } }\n}\n")
                       .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir,
                            QString::number(port), root)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // nginx goes when this program goes, also when it is killed.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(executable, {QStringLiteral("-p"), dir, QStringLiteral("-c"), conf.fileName()});
        if (!m_process.waitForStarted(5000))
            return std::nullopt;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(100))
                return Origin{QStringLiteral("nginx, one worker"), port, "/big", port, "/small"};
            QThread::msleep(50);
        }
        return std::nullopt;
    }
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

struct Route {
    const char *name;
    BulkReader::Route route;
    quint16 proxyPort;
};

constexpr int kRuns = 5;

// Bytes per second of one run of `streams` parallel downloads from `port`/`path`.
double throughput(const Route &route, quint16 port, const QByteArray &path, int streams, qint64 expected)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<BulkReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<BulkReader>(route.route, route.proxyPort, port, true, false, path));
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

// The ratio of each relay route to direct, medians of runs that take turns.
std::vector<double> compare(const char *title, const std::vector<Route> &routes, quint16 port, const QByteArray &path,
                            int streams, qint64 size, double goal)
{
    std::vector<std::vector<double>> rates(routes.size());
    for (int run = 0; run < kRuns; ++run)
        for (std::size_t i = 0; i < routes.size(); ++i) {
            const std::size_t which = (i + std::size_t(run)) % routes.size();
            rates[which].push_back(throughput(routes[which], port, path, streams, size));
        }
    std::printf("%s (median of %d interleaved runs)\n", title, kRuns);
    double direct = 0;
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (routes[i].route == BulkReader::Route::Direct)
            direct = median(rates[i]);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const double rate = median(rates[i]);
        const auto [low, high] = std::minmax_element(rates[i].cbegin(), rates[i].cend());
        std::printf("  %-30s %9.1f MB/s (runs %.1f to %.1f)   %5.2f of direct\n", routes[i].name, rate / 1e6,
                    *low / 1e6, *high / 1e6, rate / direct);
        if (routes[i].route != BulkReader::Route::Direct)
            ratios.push_back(rate / direct);
    }
    std::printf("  (goal: at least %.1f of direct)\n", goal);
    return ratios;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
        origin = nginx.start(nginxPath, bigSize);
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

    // The ratios need idle cores: the relay adds a thread to each transfer's pipeline.
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().split(' ').value(0) : "?";
    std::printf("origin: %s; %d processor cores, load average %s\n", qPrintable(origin->name),
                QThread::idealThreadCount(), load.constData());
    const std::vector<Route> routes = {
        {"direct", BulkReader::Route::Direct, 0},
        {"SOCKS5 port", BulkReader::Route::Socks5, files.socksPort},
        {"HTTP port, CONNECT tunnel", BulkReader::Route::HttpConnect, files.httpPort},
        {"HTTP port, plain proxy", BulkReader::Route::HttpForward, files.httpPort},
    };
    const QByteArray bigTitle = QStringLiteral("one stream of %1 MiB").arg(bigSize / kMiB).toUtf8();
    const std::vector<double> one = compare(bigTitle.constData(), routes, origin->bigPort, origin->bigPath, 1, bigSize, 0.7);
    const QByteArray smallTitle =
        QStringLiteral("%1 parallel streams of %2 MiB").arg(kParallel).arg(kParallelSize / kMiB).toUtf8();
    const std::vector<double> many =
        compare(smallTitle.constData(), routes, origin->smallPort, origin->smallPath, kParallel, kParallelSize, 0.9);
    std::printf("socks throughput: ratio to direct, one stream: SOCKS5 %.2f, CONNECT %.2f, plain %.2f; %d streams: "
                "SOCKS5 %.2f, CONNECT %.2f, plain %.2f\n",
                one[0], one[1], one[2], kParallel, many[0], many[1], many[2]);
    return 0;
}
