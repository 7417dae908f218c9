#pragma once

#include "aichat/providers/provider_stream_reader.h"
#include "aichat/providers/reply_stream.h"

#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillon {

// The chunks of a streamed chat completion: the delta text of every choice; "data: [DONE]"
// ends the answer, and an answer is complete once that line or a finish reason arrived. A
// finish reason of "length" or "content_filter" marks the reply as stopped early.
class OpenAiStreamReader : public ProviderStreamReader {
public:
    using ProviderStreamReader::ProviderStreamReader;

    // The pieces of a non-streamed chat completion (an object whose choices carry a whole
    // `message`) and how it stopped; none for any other document.
    static std::optional<QStringList> wholeCompletion(const QJsonDocument &doc, ReplyStop &stop);

protected:
    void onPayload(const QString &event, const QJsonObject &payload, Output &out) override;
    std::optional<QStringList> readWhole(const QJsonDocument &doc) override { return wholeCompletion(doc, m_stop); }
};

// A client of the OpenAI chat-completions API (and of the providers that speak it): a
// streamed completion posted to the base address + "/chat/completions" with the key as a
// bearer token.
class OpenAiChatClient {
public:
    // Sent with every request: who is asking (providers such as OpenRouter show them).
    static inline const QString kReferer = QStringLiteral("https://parlavo.vantrel.net");
    static inline const QString kTitle = QStringLiteral("Parlavo");

    OpenAiChatClient(ProviderAccess access, ProviderRoute route, ClientTimeouts timeouts = kAiStreamTimeouts);

    // The reply of `model` to `messages` (objects with role and content, oldest first).
    // Failures arrive as the stream's error, "Exception: " + what went wrong.
    std::unique_ptr<ReplyStream> chatStream(const QString &model, const QJsonArray &messages, double temperature);

    static QUrl completionsUrl(const QString &baseAddress);
    const ProviderAccess &access() const { return m_access; }
    ProviderRoute route() const { return m_route; }

private:
    ProviderAccess m_access;
    ProviderRoute m_route;
    StreamTransport m_transport;
};

} // namespace quillon
