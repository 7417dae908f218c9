// Shreds a freshly written file (1 GiB by default; another size in MiB as the first
// argument) at the levels low and medium with the real waits, and prints the throughput of
// each pass and of the whole file. The file lives in a private temporary folder, which is
// removed at the end.
#include "notes/file_shredder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 bytes = std::max<qint64>(1, mib) << 20;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const double mb = double(bytes) / 1e6;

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
