#pragma once

#include "aichat/providers/reply_stream.h"
#include "aichat/providers/sse_decoder.h"
#include "aichat/providers/streamed_exchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillon {

// The Qwen rules on the event lines of a compatible-mode answer: lines end at a line feed,
// "data: [DONE]" ends it, every other payload passes on the content of its first choice's
// delta, and a payload that cannot be read is logged and skipped. Text after the last line
// feed is not used. An error object in the stream ends the answer at once with its message,
// and a finish reason of "length" or "content_filter" marks the reply as stopped early.
class QwenStreamReader : public StreamReader {
public:
    // `secret`, the client's key, is masked in the failure texts (a provider may quote it).
    explicit QwenStreamReader(QString secret = {})
        : m_secret(std::move(secret))
    {
    }

    std::optional<QString> accept(const StreamedResponse &head) override;
    Output read(QByteArrayView block) override;
    QStringList end() override;
    // Reading stops at "[DONE]": a body that ends before it is cut short, and one without
    // any event fails as the other clients' do.
    std::optional<QString> incomplete() override;
    QString failureText(Failure kind, const QString &message) override;

    // The piece of one payload, or none; throws AIChatError when it cannot be read.
    static std::optional<QString> pieceOf(const QString &payload);
    // The same for a payload already read as an object.
    static std::optional<QString> pieceOf(const QJsonObject &event);

private:
    // The failure text of what the answer said, and its detail, with the key masked.
    QString failed(const QString &message, const QString &detail);

    QString m_secret;
    SseDecoder m_decoder;
    bool m_sawEvent = false;
    bool m_complete = false;
    QByteArray m_unstreamed; // the body, while it carried no event
    bool m_unstreamedTooLong = false;
    std::optional<QString> m_endFailure;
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
