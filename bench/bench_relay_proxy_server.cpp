// RelayProxyServer on its own: a SOCKS5 download of 512 MiB from our loopback server with a
// few buffer limits, and 32 parallel 16 MiB downloads with one to four relay threads. Prints
// MB/s and the relay's byte counter.
#include "native/relay_proxy_server.h"
#include "fakes/loopback_stream.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quillon;
using fakes::BulkReader;
using fakes::BulkSource;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

double run(const BulkSource &source, int streams, qint64 bufferLimit, int threads)
{
    RelayProxyServer relay;
    relay.setBufferLimit(bufferLimit);
    relay.setThreadCount(threads);
    if (!relay.listen()) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(relay.errorString()));
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<BulkReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<BulkReader>(BulkReader::Route::Socks5, relay.port(), source.port(), false,
                                                       false));
    qint64 total = 0;
    for (auto &reader : readers) {
        const BulkReader::Result result = reader->wait();
        if (!result.error.isEmpty() || result.bytes != source.size()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            std::exit(1);
        }
        total += result.bytes;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("  %2d stream(s), buffer %5lld KiB, %d thread(s): %6lld MiB in %6.3f s = %8.1f MB/s (relayed down %lld)\n",
                streams, static_cast<long long>(bufferLimit / 1024), threads, static_cast<long long>(total / kMiB),
                seconds, total / 1e6 / seconds, static_cast<long long>(relay.bytesDown()));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BulkSource big(512 * kMiB);
    BulkSource small(16 * kMiB);
    std::printf("RelayProxyServer, SOCKS5 downloads from a loopback server:\n");
    for (const qint64 limit : {16 * 1024LL, 256 * 1024LL, 1024 * 1024LL})
        run(big, 1, limit, 1);
    for (const int threads : {1, 2, 4})
        run(small, 32, 256 * 1024, threads);
    return 0;
}
