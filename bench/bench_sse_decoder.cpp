// Decodes a 20 MB event stream of 100,000 small events, delivered in blocks of random size,
// through the readers of the Qwen and cloud-AI clients (decoder, event lines, JSON payloads).
// Prints MB/s and pieces/s, and the time of each tenth of the stream: the figures of the last
// tenth match those of the first, so the cost of a block does not grow with what was already
// received. A last run feeds one line of 20 MB in small blocks, the worst case for line search.
//
//   build/bench/bench_sse_decoder [seed]

#include "aichat/providers/qwen_service.h"
#include "aichat/providers/sse_decoder.h"
#include "aichat/providers/text_chat_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>

using namespace quillon;

namespace {

constexpr int kEvents = 100000;
constexpr qsizetype kTargetBytes = 20 * 1024 * 1024;
constexpr int kSlices = 10;

QString pieceText(int i, int length)
{
    // Mixed ASCII and 3-byte characters, so that blocks also split characters.
    static const QString alphabet = QString::fromUtf8("abcdefghij klmnopqrst 你好世界 uvwxyz 0123456789 ");
    QString s;
    s.reserve(length);
    for (int k = 0; s.size() < length; ++k)
        s += alphabet.at((i * 7 + k) % alphabet.size());
    return s;
}

QByteArray line(const QJsonObject &payload)
{
    return "data: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray buildStream(const std::function<QByteArray(const QString &)> &event, int *pieceLength)
{
    // Size the pieces so that the whole stream comes to about 20 MB.
    const qsizetype overhead = event(QString()).size();
    const QString probe = pieceText(0, 100);
    const double bytesPerChar = double(probe.toUtf8().size()) / probe.size();
    *pieceLength = int((double(kTargetBytes) / kEvents - overhead) / bytesPerChar);
    QByteArray body;
    body.reserve(kTargetBytes + kTargetBytes / 10);
    for (int i = 0; i < kEvents; ++i)
        body += event(pieceText(i, *pieceLength));
    body += "data: [DONE]\n\n";
    return body;
}

QList<qsizetype> randomBlocks(qsizetype total, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<qsizetype> sizes;
    for (qsizetype at = 0; at < total;) {
        const qsizetype size = qMin<qsizetype>(1 + random.bounded(16384), total - at);
        sizes.append(size);
        at += size;
    }
    return sizes;
}

struct Run {
    double seconds = 0;
    qint64 pieces = 0;
    QList<double> sliceMs;
};

Run feed(StreamReader &reader, const QByteArray &body, const QList<qsizetype> &blocks)
{
    Run run;
    run.sliceMs.fill(0, kSlices);
    QElapsedTimer total, slice;
    total.start();
    qsizetype at = 0;
    for (qsizetype size : blocks) {
        const int index = int(at * kSlices / body.size());
        slice.start();
        const StreamReader::Output out = reader.read(QByteArrayView(body.constData() + at, size));
        run.sliceMs[index] += slice.nsecsElapsed() / 1e6;
        run.pieces += out.pieces.size();
        at += size;
        if (out.stop)
            break;
    }
    run.pieces += reader.end().size();
    run.seconds = total.nsecsElapsed() / 1e9;
    return run;
}

void report(const char *name, const QByteArray &body, qsizetype blocks, const Run &run)
{
    const double mb = body.size() / (1024.0 * 1024.0);
    std::printf("%-10s %6.1f MB in %6lld blocks: %7.3f s, %7.1f MB/s, %9.0f pieces/s (%lld pieces)\n", name, mb,
                static_cast<long long>(blocks), run.seconds, mb / run.seconds, run.pieces / run.seconds,
                static_cast<long long>(run.pieces));
    std::printf("           ms per tenth:");
    for (double ms : run.sliceMs)
        std::printf(" %6.1f", ms);
    std::printf("   last/first %.2f\n", run.sliceMs.first() > 0 ? run.sliceMs.last() / run.sliceMs.first() : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const quint32 seed = argc > 1 ? QByteArray(argv[1]).toUInt() : 20240501u;

    int qwenLength = 0;
    const QByteArray qwenBody = buildStream(
        [](const QString &text) {
            return line({{"id", "chatcmpl-1"},
                         {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}}}}});
        },
        &qwenLength);
    int cloudLength = 0;
    const QByteArray cloudBody =
        buildStream([](const QString &text) { return line({{"response", text}, {"p", "abcdefgh"}}); }, &cloudLength);

    std::printf("%d events, pieces of %d (Qwen) and %d (cloud-AI) characters, blocks of 1 to 16384 bytes, seed %u\n",
                kEvents, qwenLength, cloudLength, seed);

    const QList<qsizetype> qwenBlocks = randomBlocks(qwenBody.size(), seed);
    QwenStreamReader qwen;
    report("Qwen", qwenBody, qwenBlocks.size(), feed(qwen, qwenBody, qwenBlocks));

    const QList<qsizetype> cloudBlocks = randomBlocks(cloudBody.size(), seed + 1);
    CloudAiStreamReader cloud;
    report("cloud-AI", cloudBody, cloudBlocks.size(), feed(cloud, cloudBody, cloudBlocks));

    // Lines only, without the JSON of the payloads.
    {
        SseDecoder decoder;
        QElapsedTimer timer;
        timer.start();
        qint64 lines = 0;
        qsizetype at = 0;
        for (qsizetype size : qwenBlocks) {
            decoder.append(QByteArrayView(qwenBody.constData() + at, size));
            at += size;
            while (decoder.takeLine())
                ++lines;
        }
        const double s = timer.nsecsElapsed() / 1e9;
        std::printf("%-10s %6.1f MB: %7.3f s, %7.1f MB/s, %9.0f lines/s\n", "lines", qwenBody.size() / 1048576.0, s,
                    qwenBody.size() / 1048576.0 / s, lines / s);
    }

    // One event of 20 MB in blocks of at most 4 KiB: each block must cost the same while the
    // line is incomplete; decoding the finished line is timed on its own.
    {
        const QByteArray big = "data: {\"response\":\"" + QByteArray(kTargetBytes, 'x') + "\"}\n";
        SseDecoder decoder;
        QRandomGenerator random(seed + 2);
        QList<double> sliceMs(kSlices, 0);
        QElapsedTimer timer;
        qsizetype blocks = 0;
        double finalMs = 0;
        for (qsizetype at = 0; at < big.size();) {
            const qsizetype size = qMin<qsizetype>(1 + random.bounded(4096), big.size() - at);
            const bool last = at + size == big.size();
            timer.start();
            decoder.append(QByteArrayView(big.constData() + at, size));
            const bool complete = decoder.takeLine().has_value();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (last && complete)
                finalMs = ms;
            else
                sliceMs[int(at * kSlices / big.size())] += ms;
            at += size;
            ++blocks;
        }
        std::printf("%-10s %6.1f MB in %6lld blocks, ms per tenth:", "one line", big.size() / 1048576.0,
                    static_cast<long long>(blocks));
        for (double ms : sliceMs)
            std::printf(" %5.2f", ms);
        std::printf("   last/first %.2f; decoding the finished line %.1f ms\n",
                    sliceMs.first() > 0 ? sliceMs.last() / sliceMs.first() : 0.0, finalMs);
    }
    return 0;
}
