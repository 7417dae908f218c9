// The event-stream decoder the provider clients read their answers with: the body in
// blocks of the size the first byte picks, every complete line taken and read as a field
// and a JSON payload, then the rest. However the body is cut, the same lines come out, with
// lines ending at a line feed and with lines ending as the event-stream standard says (the
// first byte's top bit picks which).
#include "aichat/providers/sse_decoder.h"
#include "fuzz_support.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <exception>

using namespace quillon;

namespace {

QStringList decode(const QByteArray &body, SseDecoder::LineEnds ends, qsizetype blockSize, QString &rest, bool &tooLong)
{
    SseDecoder decoder(ends);
    QStringList lines;
    for (qsizetype at = 0; at < body.size(); at += blockSize) {
        decoder.append(QByteArrayView(body).sliced(at, std::min(blockSize, body.size() - at)));
        while (const std::optional<QString> line = decoder.takeLine()) {
            lines.append(*line);
            for (const auto spacing : {SseDecoder::Spacing::Exact, SseDecoder::Spacing::Optional}) {
                if (const std::optional<QString> payload = SseDecoder::dataPayload(*line, spacing)) {
                    try {
                        SseDecoder::jsonObject(*payload);
                    } catch (const std::exception &) {
                    }
                }
                SseDecoder::fieldValue(*line, u"event", spacing);
            }
        }
        if (decoder.lineTooLong()) {
            tooLong = true;
            return lines;
        }
    }
    rest = decoder.takeRest();
    if (decoder.bufferedBytes() != 0)
        abort();
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype blockSize = 1 + data[0] % 64;
    const SseDecoder::LineEnds ends = data[0] & 0x80 ? SseDecoder::LineEnds::Standard : SseDecoder::LineEnds::LineFeed;
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    QString rest;
    QString wholeRest;
    bool tooLong = false;
    bool wholeTooLong = false;
    const QStringList lines = decode(body, ends, blockSize, rest, tooLong);
    const QStringList whole = decode(body, ends, body.size() + 1, wholeRest, wholeTooLong);
    if (!tooLong && !wholeTooLong && (lines != whole || rest != wholeRest))
        abort();
    return 0;
}
