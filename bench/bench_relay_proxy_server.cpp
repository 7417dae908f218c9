// RelayProxyServer on its own, on two cores and on four (see server_bench_support.h): SOCKS5
// downloads from a loopback source (bytes written from memory by a thread per connection).
//  - one 512 MiB download with a few buffer limits, and 32 parallel 16 MiB downloads with one,
//    two and four relay threads and with the default count (its tuning figures);
//  - interleaved rounds of the default relay against direct (one stream; goal: at least 0.95
//    of direct) and against two reference relays, nginx's stream module (256 KiB proxy
//    buffer) and HAProxy (256 KiB buffers), each with one worker per core (32 streams; goal: at
//    least each reference), the medians of the rounds' ratios.
// A reference that is not installed or does not start is named as missing, with no ratio to it.
#include "fakes/core_config_files.h"
#include "fakes/loopback_stream.h"
#include "native/relay/relay_proxy_server.h"
#include "server_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace quillon;
using fakes::BulkReader;
using fakes::BulkSource;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kRounds = 5;

// MB/s of `streams` parallel downloads of `source` through `route` (the relay's port, or
// `target` directly for Direct).
double download(BulkReader::Route route, quint16 proxyPort, quint16 target, qint64 size, int streams)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<BulkReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<BulkReader>(route, proxyPort, target, false, false));
    qint64 total = 0;
    for (auto &reader : readers) {
        const BulkReader::Result result = reader->wait();
        if (!result.error.isEmpty() || result.bytes != size) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            std::exit(1);
        }
        total += result.bytes;
    }
    return double(total) / 1e6 / (double(timer.nsecsElapsed()) / 1e9);
}

void tuningRun(const BulkSource &source, int streams, qint64 bufferLimit, int threads)
{
    RelayProxyServer relay;
    relay.setBufferLimit(bufferLimit);
    relay.setThreadCount(threads);
    if (!relay.listen()) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(relay.errorString()));
        std::exit(1);
    }
    const double rate = download(BulkReader::Route::Socks5, relay.port(), source.port(), source.size(), streams);
    std::printf("  %2d stream(s), buffer %5lld KiB, %s thread(s): %8.1f MB/s (relayed down %lld MiB)\n", streams,
                static_cast<long long>(bufferLimit / 1024),
                threads ? QByteArray::number(threads).constData() : "default", rate,
                static_cast<long long>(relay.bytesDown() / kMiB));
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> status = bench::runOnCoreSets(argc, argv))
        return *status;
    QCoreApplication app(argc, argv);
    BulkSource big(512 * kMiB);
    BulkSource small(16 * kMiB);
    std::printf("RelayProxyServer, SOCKS5 downloads from a loopback source:\n");
    for (const qint64 limit : {16 * 1024LL, 256 * 1024LL, 1024 * 1024LL})
        tuningRun(big, 1, limit, 1);
    for (const int threads : {1, 2, 4, 0})
        tuningRun(small, 32, 256 * 1024, threads);

    // The reference relays, forwarding to the small source: nginx's stream module and HAProxy,
    // each with one worker (process or thread) per core.
    const int workers = QThread::idealThreadCount();
    struct Reference {
        const char *name;
        quint16 port = 0;
        QString absence;
    };
    bench::NginxProcess nginx;
    Reference nginxReference{"nginx stream", 0, QStringLiteral("nginx is not installed")};
    if (const QString executable = bench::NginxProcess::executable(); !executable.isEmpty()) {
        const std::optional<QString> loadModule = bench::NginxProcess::streamModuleLine(executable);
        const quint16 port = fakes::freeLoopbackPort();
        if (!loadModule)
            nginxReference.absence = QStringLiteral("this nginx has no stream module (Debian: libnginx-mod-stream)");
        else if (nginx.start(executable, bench::NginxProcess::streamRelayConfig(*loadModule, workers, {{port, small.port()}}),
                             port))
            nginxReference.port = port;
        else
            nginxReference.absence = QStringLiteral("nginx's stream module did not start");
    }
    bench::HaproxyProcess haproxy;
    Reference haproxyReference{"HAProxy", 0, QStringLiteral("HAProxy is not installed (Debian: haproxy)")};
    if (const QString executable = bench::HaproxyProcess::executable(); !executable.isEmpty()) {
        const quint16 port = fakes::freeLoopbackPort();
        if (haproxy.start(executable, workers, {{port, small.port()}}))
            haproxyReference.port = port;
        else
            haproxyReference.absence = QStringLiteral("HAProxy did not start");
    }
    std::vector<Reference *> references;
    for (Reference *reference : {&nginxReference, &haproxyReference}) {
        if (reference->port)
            references.push_back(reference);
        else
            std::printf("  reference relay %s: none, %s\n", reference->name, qPrintable(reference->absence));
    }

    RelayProxyServer relay;
    if (!relay.listen()) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(relay.errorString()));
        return 1;
    }
    std::vector<double> ofDirect;
    std::vector<std::vector<double>> ofReference(references.size());
    for (int round = 0; round < kRounds; ++round) {
        const bool relayFirst = round % 2 == 0;
        double viaRelay = 0, direct = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == relayFirst)
                viaRelay = download(BulkReader::Route::Socks5, relay.port(), big.port(), big.size(), 1);
            else
                direct = download(BulkReader::Route::Direct, 0, big.port(), big.size(), 1);
        }
        ofDirect.push_back(viaRelay / direct);
        // The relay and each reference take turns, the first moving on by one each round.
        const std::size_t sides = references.size() + 1;
        double many = 0;
        std::vector<double> reference(references.size());
        for (std::size_t turn = 0; turn < sides; ++turn) {
            const std::size_t which = (turn + std::size_t(round)) % sides;
            if (which == 0)
                many = download(BulkReader::Route::Socks5, relay.port(), small.port(), small.size(), 32);
            else
                reference[which - 1] =
                    download(BulkReader::Route::Direct, 0, references[which - 1]->port, small.size(), 32);
        }
        std::printf("  round %d: one stream relay %.0f MB/s, direct %.0f MB/s; 32 streams relay %.0f MB/s", round + 1,
                    viaRelay, direct, many);
        for (std::size_t i = 0; i < references.size(); ++i) {
            ofReference[i].push_back(many / reference[i]);
            std::printf(", %s %.0f MB/s", references[i]->name, reference[i]);
        }
        std::printf("\n");
    }
    const std::string cores = bench::cpuListText(bench::pinnedCpus());
    std::printf("relay proxy server [cores %s]: one stream, of direct: %s", cores.c_str(),
                bench::Goal::atLeast(0.95).withGoal(bench::median(ofDirect)).c_str());
    if (references.empty())
        std::printf("; 32 streams: no reference relay, no ratio");
    for (std::size_t i = 0; i < references.size(); ++i)
        std::printf("; 32 streams, of %s (%d workers): %s", references[i]->name, workers,
                    bench::Goal::atLeast(1.0).withGoal(bench::median(ofReference[i])).c_str());
    std::printf("\n");
    return 0;
}
