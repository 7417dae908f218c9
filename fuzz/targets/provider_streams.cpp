// The readers of the AI providers' streamed answers, fed as the chat's exchange feeds them:
// the head (a status and a Content-Length), then the body in blocks, then the end. The
// first byte picks the client (OpenAI-compatible, Anthropic, Gemini, Qwen, cloud AI) and
// whether the head is refused, the second the block size; the rest is the body.
#include "aichat/providers/anthropic_client.h"
#include "aichat/providers/gemini_client.h"
#include "aichat/providers/openai_chat_client.h"
#include "aichat/providers/qwen_service.h"
#include "aichat/providers/text_chat_model.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

using namespace quillon;

namespace {

const QString kKey = QStringLiteral("sk-fuzz-secret");

std::unique_ptr<StreamReader> readerFor(int kind)
{
    switch (kind % 5) {
    case 0:
        return std::make_unique<OpenAiStreamReader>(kKey);
    case 1:
        return std::make_unique<AnthropicStreamReader>(kKey);
    case 2:
        return std::make_unique<GeminiStreamReader>(kKey);
    case 3:
        return std::make_unique<QwenStreamReader>(kKey);
    default:
        return std::make_unique<CloudAiStreamReader>();
    }
}

void checkText(const QString &text)
{
    // A provider may quote the key it refused; no text of ours passes it on.
    if (text.contains(kKey))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int kind = data[0];
    const qsizetype blockSize = 1 + data[1];
    const QByteArray body = fuzz::bytes(data + 2, size - 2);
    std::unique_ptr<StreamReader> reader = readerFor(kind);

    StreamedResponse head;
    head.statusCode = (kind / 5) % 4 == 3 ? 500 : 200;
    if ((kind / 20) % 2)
        head.contentLength = body.size() - (kind / 40) % 3;
    try {
        if (const std::optional<QString> refused = reader->accept(head)) {
            checkText(reader->refusedText(*refused, head, body.left(reader->refusedBodyLimit())));
            return 0;
        }
        for (qsizetype at = 0; at < body.size(); at += blockSize) {
            const StreamReader::Output out = reader->read(QByteArrayView(body).sliced(at, std::min(blockSize, body.size() - at)));
            for (const QString &piece : out.pieces)
                checkText(piece);
            if (out.failure)
                checkText(*out.failure);
            if (out.stop || out.failure)
                return 0;
        }
        reader->end();
        if (const std::optional<QString> cut = reader->incomplete())
            checkText(*cut);
    } catch (const std::exception &e) {
        // The exchange turns what a reader throws into a failure of the answer.
        checkText(reader->failureText(StreamReader::Failure::Unexpected, QString::fromUtf8(e.what())));
    }
    checkText(reader->failureText(StreamReader::Failure::Body, QStringLiteral("cut")));
    return 0;
}
