#pragma once

#include "aichat/providers/provider_stream_reader.h"
#include "aichat/providers/reply_stream.h"

#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillon {

// The chunks of a streamed Gemini content generation: for each candidate, the text of every
// part of its content, in order (parts without text, and the model's thought summaries, are
// left out); candidates without content or parts are skipped. An answer is complete, and
// reading ends, with the chunk in which a candidate gave its finish reason (a server may keep
// the connection open after it); it is also complete when its events arrived whole to the
// announced length. A finish reason other than "STOP" marks the reply as stopped early. A
// chunk without candidates whose promptFeedback gives a blockReason says that the prompt was
// blocked: the answer ends there, a reply stopped with that reason, however the body is framed.
class GeminiStreamReader : public ProviderStreamReader {
public:
    using ProviderStreamReader::ProviderStreamReader;

    // How a finishReason ended the reply.
    static ReplyStop stopOf(const QString &finishReason);

protected:
    void onPayload(const QString &event, const QJsonObject &payload, Output &out) override;
    bool wholeBodyIsComplete() const override { return true; }
    // The non-streamed form: a list of such chunks (or one chunk), read whole.
    std::optional<QStringList> readWhole(const QJsonDocument &doc) override;

private:
    // The promptFeedback.blockReason of a chunk without candidates; empty when it has none.
    static QString blockReasonOf(const QJsonObject &payload);
    // The pieces of one chunk; true when a candidate gave its finish reason (or the prompt
    // was blocked).
    bool readChunk(const QJsonObject &payload, QStringList &pieces);
};

// A client of the Gemini API: generate-content streamed as server-sent events
// (`alt=sse`), the key in "x-goog-api-key". Each dispatcher has its own, so that chats with
// different Gemini models never share a key or a model.
class GeminiClient {
public:
    // Joined to a base address that names no API version.
    static inline const QString kApiVersion = QStringLiteral("v1beta");
    // The most output tokens the Gemini models are documented to write; the model form's
    // default (409600) and anything else above it is sent as this.
    static constexpr qint64 kMaxOutputTokensCap = 65536;
    // `maxTokens` within 1 and the cap.
    static qint64 cappedMaxOutputTokens(qint64 maxTokens);

    explicit GeminiClient(ProviderAccess access, ClientTimeouts timeouts = kAiStreamTimeouts);

    // The reply of `model` to `contents` (objects with role and parts, oldest first).
    // Failures arrive as the stream's error, "Exception: " + what went wrong.
    std::unique_ptr<ReplyStream> chatStream(const QString &model, const QJsonArray &contents, double temperature,
                                            qint64 maxOutputTokens);

    // base [+ "/v1beta"] + "/models/" + model + ":streamGenerateContent?alt=sse".
    static QUrl streamUrl(const QString &baseAddress, const QString &model);
    const ProviderAccess &access() const { return m_access; }

private:
    ProviderAccess m_access;
    StreamTransport m_transport;
};

} // namespace quillon
