#pragma once

#include "aichat/providers/reply_stream.h"
#include "aichat/providers/sse_decoder.h"
#include "aichat/providers/streamed_exchange.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace quillon {

enum class Role { user, assistant };
// "user" or "assistant": what requests carry.
QString roleName(Role role);

struct ChatMessage {
    Role role = Role::user;
    QString content;

    // "user" reads as user; "assistant" and "system" as assistant. Throws AIChatError
    // ("Invalid role") for any other role, and when "content" is not a text.
    static ChatMessage fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

// The cloud-AI rules on the event lines of a run answer: every non-empty `response` text
// passes on; "data: [DONE]" marks the answer done, reading stops at the next block or at the
// end, and the lines still buffered then are read once more as the answer's rest.
class CloudAiStreamReader : public StreamReader {
public:
    std::optional<QString> accept(const StreamedResponse &head) override;
    Output read(QByteArrayView block) override;
    QStringList end() override;
    // A body that ends before "[DONE]" is cut short.
    std::optional<QString> incomplete() override;
    QString failureText(Failure kind, const QString &message) override;

    bool done() const { return m_done; }
    // The `response` text of one payload when it is a non-empty text; throws AIChatError
    // when the payload cannot be read.
    static std::optional<QString> pieceOf(const QString &payload);

private:
    SseDecoder m_decoder;
    bool m_done = false;
};

// The HTTP side of the cloud-AI client: a streamed POST whose events carry `response` texts.
// It has no base address and no default headers, and never goes through a proxy.
class NetworkService {
public:
    NetworkService();

    // The `response` texts of the answer. A status other than 200 fails the stream with
    // "Exception: HTTP error " + the status; a failure while reading with the HTTP client's text.
    std::unique_ptr<ReplyStream> postStream(const QString &url, const QString &apiKey, const QJsonObject &body);
    void setTimeouts(ClientTimeouts timeouts) { m_timeouts = timeouts; }

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
    ClientTimeouts m_timeouts = kAiStreamTimeouts;
};

// The client for models of kind cloudflare: a streamed run request of a cloud-AI text model.
class TextChatModel {
public:
    // Throws AIChatError "Account ID cannot be empty" / "API Key cannot be empty" when the
    // account id or the key is empty once trimmed. The address takes the account id untrimmed.
    TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseAddress, qint64 maxTokens,
                  const QString &modelName, double temperature);

    // Replaces the messages by the history maps (ChatMessage::fromJson); throws on the first
    // map that cannot be read, leaving the messages as they were.
    void loadMessages(const QList<QJsonObject> &history);
    // Appends the user's text and streams the reply; when the reply ends normally it is
    // appended as the assistant's message. Failures arrive as "Error in chat stream: " + text.
    std::unique_ptr<ReplyStream> chatStream(const QString &text);

    QList<ChatMessage> messages() const { return *m_messages; }
    QString baseUrl() const { return m_baseUrl; }
    QString modelName() const { return m_modelName; }
    NetworkService &networkService() { return m_network; }

private:
    QString m_accountId;
    QString m_apiKey;
    QString m_modelName;
    qint64 m_maxTokens;
    double m_temperature;
    QString m_baseUrl;
    // Shared with running replies, which append to it when they end; they hold it weakly.
    std::shared_ptr<QList<ChatMessage>> m_messages = std::make_shared<QList<ChatMessage>>();
    NetworkService m_network;
};

} // namespace quillon
