// One speed-test leg over loopback: a generated file of 1 GiB (or the given MiB) from the
// loopback file server, downloaded directly the way the speed test does it, counted and
// dropped. Prints the speed and the peak resident memory above the start.
//
//   bench_speed_test [mebibytes]        (default 1024)
#include "fakes/fake_file_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "nettools/toolbox/speed_test_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace quillon;

namespace {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1024 * 1024;

    testing::ScopedSettings settings;
    fakes::FakeFileServer files;
    if (!files.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    files.setOptions({size, true, 0, 200, -1});
    SpeedTestRun run(false);
    run.setAddress(files.url().toString());

    const qint64 startRss = statusKiB("VmRSS");
    const qint64 startPeak = statusKiB("VmHWM");
    QElapsedTimer wall;
    wall.start();
    testing::await(run.startSpeedTest());
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const qint64 peak = statusKiB("VmHWM");

    if (!run.errorText().isEmpty()) {
        std::fprintf(stderr, "the leg failed: %s\n", qPrintable(run.errorText()));
        return 1;
    }
    std::printf("speed test leg: %.1f MiB in %.2f s\n", double(size) / (1024 * 1024), seconds);
    std::printf("  measured speed      %10.1f Mbps\n", run.directSpeed());
    std::printf("  resident at start   %10.1f MiB\n", startRss / 1024.0);
    std::printf("  peak above start    %10.1f MiB (peak before the leg %.1f MiB)\n",
                (peak - std::max(startRss, startPeak)) / 1024.0, startPeak / 1024.0);
    return 0;
}
