// Shreds a freshly written file (1 GiB by default; another size in MiB as the first
// argument) at the levels low and medium with the real waits, and prints the throughput of
// each pass and of the whole file. The file lives in a private temporary folder, which is
// removed at the end.
//
//   bench_shredder [MiB]           the throughput figures
//   bench_shredder --quit [MiB]    quits the application during the first pass at level
//                                  medium: the event loop returns only once the file in hand
//                                  is done, and a hard link to it shows that none of its old
//                                  content is left
//   bench_shredder --shred PATH... shreds the given files and folders at level low, as the
//                                  page does, and prints what the report says of each (for
//                                  checks by hand on a scratch file system)
#include "notes/shredder/file_shredder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace quillon;

namespace {

bool writeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Every block written, so the file holds no holes.
    std::vector<char> block(1 << 20, 'q');
    for (qint64 left = bytes; left > 0; left -= qint64(block.size())) {
        const qint64 n = std::min<qint64>(left, qint64(block.size()));
        if (file.write(block.data(), n) != n) {
            return false;
        }
    }
    return file.flush() && ::fsync(file.handle()) == 0;
}

// Quits while the file is being overwritten, as the window's quit does.
int quitDuringAShred(QCoreApplication &app, const QString &folder, qint64 bytes)
{
    const QString path = folder + QStringLiteral("/victim.bin");
    const QString twin = folder + QStringLiteral("/twin.bin");
    if (!writeFile(path, bytes) || ::link(QFile::encodeName(path).constData(), QFile::encodeName(twin).constData()) != 0) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    auto *shredder = new FileShredder(&app);
    QElapsedTimer clock;
    qint64 quitAt = 0;
    QObject::connect(shredder, &FileShredder::statusChanged, [&](const ShredStatus &status) {
        if (status.kind == ShredStatus::Kind::Overwriting && status.current == 1 && quitAt == 0) {
            QTimer::singleShot(300, &app, [&] {
                quitAt = clock.nsecsElapsed();
                QCoreApplication::quit();
            });
        }
    });
    clock.start();
    shredder->start({{path}, {QStringLiteral("medium"), 3}, {}, {}});
    app.exec();
    const double afterQuit = double(clock.nsecsElapsed() - quitAt) / 1e9;
    const bool joined = FileShredder::busyWorkers() == 0;

    QFile left(twin);
    if (!left.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "could not read the hard link\n");
        return 1;
    }
    const std::vector<char> old(4096, 'q');
    qint64 oldBlocks = 0;
    std::vector<char> block(4096);
    while (true) {
        const qint64 n = left.read(block.data(), qint64(block.size()));
        if (n <= 0) {
            break;
        }
        oldBlocks += n == 4096 && std::equal(block.begin(), block.end(), old.begin()) ? 1 : 0;
    }
    std::printf("quit during pass 1 of 3: the event loop returned %.2f s after the quit; worker joined: %s; "
                "file %s; blocks of old content left: %lld\n",
                afterQuit, joined ? "yes" : "no", QFile::exists(path) ? "still there" : "deleted",
                static_cast<long long>(oldBlocks));
    return joined && !QFile::exists(path) && oldBlocks == 0 ? 0 : 1;
}

int shredPaths(const QStringList &paths)
{
    FileShredder shredder;
    QEventLoop loop;
    ShredReport report;
    QObject::connect(&shredder, &FileShredder::finished, [&](const ShredReport &r) {
        report = r;
        loop.quit();
    });
    shredder.start({paths, {QStringLiteral("low"), 1}, {}, {}});
    loop.exec();
    std::printf("files counted: %d, done: %d\n", report.count, report.done);
    if (!report.fatalError.isEmpty()) {
        std::printf("run ended: could not list %s\n", qPrintable(report.fatalError));
    }
    for (const ShredFailure &failure : std::as_const(report.failures)) {
        const char *what = failure.kind == ShredFailure::Kind::NotOverwritten ? "not overwritten, left in place"
                : failure.kind == ShredFailure::Kind::NotDeleted             ? "overwritten, not deleted"
                : failure.kind == ShredFailure::Kind::NotListed              ? "could not be listed, left as it was"
                                                                             : "could not be removed, left in place";
        std::printf("%s: %s\n", what, qPrintable(failure.path));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--shred") {
        QStringList paths;
        for (int i = 2; i < argc; ++i) {
            paths.append(QString::fromLocal8Bit(argv[i]));
        }
        return shredPaths(paths);
    }
    const bool quit = argc > 1 && QByteArray(argv[1]) == "--quit";
    if (quit) {
        --argc;
        ++argv;
    }
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 bytes = std::max<qint64>(1, mib) << 20;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const double mb = double(bytes) / 1e6;
    if (quit) {
        return quitDuringAShred(app, dir.path(), bytes);
    }

    for (const ShredLevel &level : {ShredLevel{QStringLiteral("low"), 1}, ShredLevel{QStringLiteral("medium"), 3}}) {
        const QString path = dir.filePath(QStringLiteral("victim.bin"));
        if (!writeFile(path, bytes)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        FileShredder shredder;
        QElapsedTimer clock;
        std::vector<qint64> marks; // pass starts, then the deletion's start
        QObject::connect(&shredder, &FileShredder::statusChanged, [&](const ShredStatus &status) {
            if (status.kind == ShredStatus::Kind::Overwriting || status.kind == ShredStatus::Kind::Deleting) {
                marks.push_back(clock.nsecsElapsed());
            }
        });
        QEventLoop loop;
        ShredReport report;
        QObject::connect(&shredder, &FileShredder::finished, [&](const ShredReport &r) {
            report = r;
            loop.quit();
        });
        clock.start();
        shredder.start({{path}, level, {}, {}});
        loop.exec();
        const qint64 totalNs = clock.nsecsElapsed();

        if (!report.failures.isEmpty() || QFile::exists(path)) {
            std::fprintf(stderr, "%s: the file was not shredded\n", qPrintable(level.key));
            QFile::remove(path);
            return 1;
        }
        std::printf("%s (%d pass%s, %.0f MB):\n", qPrintable(level.key), level.passes, level.passes > 1 ? "es" : "", mb);
        for (size_t i = 0; i + 1 < marks.size(); ++i) {
            // A pass's time includes its data sync and, with several passes, the 100 ms pause.
            const double s = double(marks[i + 1] - marks[i]) / 1e9;
            std::printf("  pass %zu: %.2f s, %.1f MB/s\n", i + 1, s, mb / s);
        }
        const double s = double(totalNs) / 1e9;
        std::printf("  overall: %.2f s, %.1f MB/s of file (%.1f MB/s written)\n", s, mb / s, mb * level.passes / s);
    }
    return 0;
}
