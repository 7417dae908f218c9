#pragma once

#include "aichat/providers/provider_stream_reader.h"
#include "aichat/providers/reply_stream.h"

#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillon {

// The events of a streamed Anthropic message: the text of every content-block delta that is
// a text delta; every other event is skipped, and "message_stop" ends the answer.
class AnthropicStreamReader : public ProviderStreamReader {
public:
    using ProviderStreamReader::ProviderStreamReader;

    // How a stop_reason ended the reply: "end_turn", "stop_sequence", "tool_use" and none
    // complete it; "max_tokens" and "model_context_window_exceeded" stop it at a length
    // limit, "refusal" by the provider's filter; any other reason ("pause_turn", …) stops it
    // early under its own name.
    static ReplyStop stopOf(const QString &reason);

protected:
    void onPayload(const QString &event, const QJsonObject &payload, Output &out) override;
    // "event: error" fails the answer, whatever its data holds.
    bool isErrorEvent(const QString &event) const override { return event == QLatin1String("error"); }
    // A whole message (`type` "message" with its content blocks).
    std::optional<QStringList> readWhole(const QJsonDocument &doc) override;
};

// A client of the Anthropic Messages API: a streamed message posted to the base address +
// "/v1/messages" with the key in "x-api-key".
class AnthropicClient {
public:
    static inline const QString kApiVersion = QStringLiteral("2023-06-01");
    // The provider refuses a token limit above what its models can write (the catalogue's
    // default of 409600 among them). The default cap is the most any current Claude model
    // writes in one reply as the provider documents it, so only such limits are lowered; a
    // limit the chosen model cannot write is refused with the provider's own message, never
    // cut short in silence. The setting can move the cap when the provider raises it.
    static inline const QString kMaxTokensCapKey = QStringLiteral("anthropic_max_tokens_cap");
    static constexpr qint64 kDefaultMaxTokensCap = 128000;

    AnthropicClient(ProviderAccess access, ProviderRoute route, QString apiVersion = kApiVersion,
                    ClientTimeouts timeouts = kAiStreamTimeouts);

    // The reply of `model` to `messages` (objects with role and content, oldest first); no
    // system text. Failures arrive as the stream's error, "Exception: " + what went wrong.
    std::unique_ptr<ReplyStream> chatStream(const QString &model, const QJsonArray &messages, qint64 maxTokens,
                                            double temperature);

    // The base address + "/v1/messages"; a base that already ends in "/v1" gets "/messages".
    static QUrl messagesUrl(const QString &baseAddress);
    // `maxTokens` within 1 and the cap of the settings.
    static qint64 cappedMaxTokens(qint64 maxTokens);
    const ProviderAccess &access() const { return m_access; }
    ProviderRoute route() const { return m_route; }

private:
    ProviderAccess m_access;
    ProviderRoute m_route;
    QString m_apiVersion;
    StreamTransport m_transport;
};

} // namespace quillon
