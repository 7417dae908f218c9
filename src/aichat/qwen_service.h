#pragma once

#include "aichat/reply_stream.h"
#include "aichat/sse_decoder.h"
#include "aichat/streamed_exchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillon {

// The Qwen rules on the event lines of a compatible-mode answer: "data: [DONE]" ends it,
// every other payload passes on the content of its first choice's delta, and a payload that
// cannot be read is logged and skipped. Text after the last line feed is not used.
class QwenStreamReader : public StreamReader {
public:
    std::optional<QString> accept(const StreamedResponse &head) override;
    Output read(QByteArrayView block) override;
    // Reading stops at "[DONE]": a body that ends before it is cut short.
    std::optional<QString> incomplete() override;
    QString failureText(Failure kind, const QString &message) override;

    // The piece of one payload, or none; throws AIChatError when it cannot be read.
    static std::optional<QString> pieceOf(const QString &payload);

private:
    SseDecoder m_decoder;
};

// The client for models of kind qwen: an OpenAI-style streamed chat completion in the Qwen
// compatible-mode form, sent directly (never through a proxy).
class QwenService {
public:
    static inline const QString kInvalidKeyMessage = QStringLiteral("Invalid Qwen API key. Please check your credentials.");

    QwenService(const QString &key, const QString &baseUrl, const QString &path, const QString &model);

    // The reply to `text` after `history` (maps with "role" and "content", oldest first).
    // Failures arrive as the stream's error: "Exception: " + "Invalid Qwen API key. …",
    // "Qwen API error: …" or "Unexpected error: …".
    std::unique_ptr<ReplyStream> chatStream(const QString &text, const QList<QJsonObject> &history);

    // Each history map as {role, content} (a missing role reads "user", a missing content ""),
    // then the new text as the user's.
    static QJsonArray _buildMessages(const QString &text, const QList<QJsonObject> &history);
    QUrl requestUrl() const;
    QString model() const { return m_model; }
    void setTimeouts(ClientTimeouts timeouts) { m_timeouts = timeouts; }

private:
    QString m_key;
    QString m_baseUrl;
    QString m_path;
    QString m_model;
    ClientTimeouts m_timeouts = kAiStreamTimeouts;
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

} // namespace quillon
