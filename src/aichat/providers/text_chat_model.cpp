#include "aichat/providers/text_chat_model.h"

#include "aichat/providers/ai_chat_error.h"
#include "aichat/providers/provider_stream_reader.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillon {

QString roleName(Role role)
{
    return role == Role::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
}

ChatMessage ChatMessage::fromJson(const QJsonObject &json)
{
    ChatMessage m;
    const QString role = json.value(QStringLiteral("role")).toString();
    if (role == QLatin1String("user"))
        m.role = Role::user;
    else if (role == QLatin1String("assistant") || role == QLatin1String("system"))
        m.role = Role::assistant;
    else
        throw AIChatError(QStringLiteral("Invalid role"));
    const QJsonValue content = json.value(QStringLiteral("content"));
    if (!content.isString())
        throw AIChatError(QStringLiteral("Invalid content"));
    m.content = content.toString();
    return m;
}

QJsonObject ChatMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("role"), roleName(role)}, {QStringLiteral("content"), content}};
}

std::optional<QString> CloudAiStreamReader::accept(const StreamedResponse &head)
{
    if (head.statusCode == 200)
        return std::nullopt;
    return AIChatError::textOf(QStringLiteral("HTTP error %1").arg(head.statusCode));
}

std::optional<QString> CloudAiStreamReader::pieceOf(const QString &payload)
{
    const QJsonObject event = SseDecoder::jsonObject(payload);
    const QJsonValue response = event.value(QStringLiteral("response"));
    if (!response.isString() || response.toString().isEmpty())
        return std::nullopt;
    return response.toString();
}

StreamReader::Output CloudAiStreamReader::read(QByteArrayView block)
{
    Output out;
    if (m_done) {
        // The answer said it was done; what follows is not read.
        out.stop = true;
        return out;
    }
    m_decoder.append(block);
    while (std::optional<QString> line = m_decoder.takeLine()) {
        const std::optional<QString> payload = SseDecoder::dataPayload(*line);
        if (!payload)
            continue;
        if (SseDecoder::isDone(*payload)) {
            m_done = true;
            break;
        }
        if (payload->isEmpty())
            continue;
        try {
            if (std::optional<QString> piece = pieceOf(*payload))
                out.pieces.append(*piece);
        } catch (const AIChatError &e) {
            qDebug().noquote() << QStringLiteral("Error parsing JSON: %1, data: %2").arg(e.message(), *payload);
        }
    }
    if (!m_done && m_decoder.lineTooLong()) {
        m_failureDetail = SseDecoder::lineTooLongText();
        out.failure = AIChatError::textOf(SseDecoder::lineTooLongText());
        m_decoder.clear();
    }
    return out;
}

QStringList CloudAiStreamReader::end()
{
    QStringList pieces;
    const QString rest = m_decoder.takeRest().trimmed();
    if (rest.isEmpty())
        return pieces;
    for (const QString &line : rest.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("data: ")))
            continue;
        const QString payload = line.mid(6).trimmed();
        if (payload.isEmpty() || SseDecoder::isDone(payload))
            continue;
        try {
            if (std::optional<QString> piece = pieceOf(payload))
                pieces.append(*piece);
        } catch (const AIChatError &e) {
            qDebug().noquote() << QStringLiteral("Error parsing remaining JSON: %1, data: %2").arg(e.message(), payload);
        }
    }
    return pieces;
}

std::optional<QString> CloudAiStreamReader::incomplete()
{
    if (m_done)
        return std::nullopt;
    m_failureDetail = ProviderStreamReader::kCutText;
    return AIChatError::textOf(ProviderStreamReader::kCutText);
}

QString CloudAiStreamReader::failureText(Failure kind, const QString &message)
{
    if (kind != Failure::NoAnswer)
        qDebug().noquote() << QStringLiteral("Stream processing error: ") + message;
    return message;
}

NetworkService::NetworkService()
    : m_manager(makeDirectNetworkManager())
{
}

std::unique_ptr<ReplyStream> NetworkService::postStream(const QString &url, const QString &apiKey,
                                                        const QJsonObject &body)
{
    auto stream = std::make_unique<ReplyStream>();
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = QUrl(url);
    request.setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + apiKey);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    runStreamedExchange(m_manager, std::move(request), m_timeouts, QPointer<ReplyStream>(stream.get()),
                        std::make_shared<CloudAiStreamReader>());
    return stream;
}

TextChatModel::TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseAddress,
                             qint64 maxTokens, const QString &modelName, double temperature)
    : m_accountId(accountId)
    , m_apiKey(apiKey)
    , m_modelName(modelName)
    , m_maxTokens(maxTokens)
    , m_temperature(temperature)
{
    if (accountId.trimmed().isEmpty())
        throw AIChatError(QStringLiteral("Account ID cannot be empty"));
    if (apiKey.trimmed().isEmpty())
        throw AIChatError(QStringLiteral("API Key cannot be empty"));
    m_baseUrl = baseAddress + QStringLiteral("/client/v4/accounts/") + accountId + QStringLiteral("/ai/run");
}

void TextChatModel::loadMessages(const QList<QJsonObject> &history)
{
    QList<ChatMessage> loaded;
    loaded.reserve(history.size());
    for (const QJsonObject &entry : history)
        loaded.append(ChatMessage::fromJson(entry));
    *m_messages = std::move(loaded);
}

std::unique_ptr<ReplyStream> TextChatModel::chatStream(const QString &text)
{
    m_messages->append(ChatMessage{Role::user, text});
    QJsonArray messages;
    for (const ChatMessage &m : *m_messages)
        messages.append(m.toJson());
    const QJsonObject body{
        {QStringLiteral("messages"), messages},
        {QStringLiteral("max_tokens"), m_maxTokens},
        {QStringLiteral("temperature"), m_temperature},
        {QStringLiteral("stream"), true},
    };
    std::unique_ptr<ReplyStream> inner = m_network.postStream(m_baseUrl + QLatin1Char('/') + m_modelName, m_apiKey, body);

    // The reply collected so far; appended to the messages when the reply ends normally
    // (before the end is passed on, so a consumer that reacts to it sees the whole list).
    auto reply = std::make_shared<QString>();
    std::weak_ptr<QList<ChatMessage>> target = m_messages;
    QObject::connect(inner.get(), &ReplyStream::piece, inner.get(), [reply](const QString &piece) { *reply += piece; });
    ReplyStream *source = inner.get();
    QObject::connect(inner.get(), &ReplyStream::finished, inner.get(), [reply, target, source] {
        if (source->state() != ReplyStream::State::Finished)
            return;
        if (auto list = target.lock())
            list->append(ChatMessage{Role::assistant, *reply});
    });
    auto stream = std::make_unique<ReplyStream>();
    stream->follow(std::move(inner), [](const QString &text) { return QStringLiteral("Error in chat stream: ") + text; });
    return stream;
}

} // namespace quillon
