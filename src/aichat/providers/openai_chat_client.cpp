#include "aichat/providers/openai_chat_client.h"

#include <QJsonDocument>

namespace quillon {

void OpenAiStreamReader::onPayload(const QString &, const QJsonObject &payload, Output &out)
{
    const QJsonArray choices = payload.value(QStringLiteral("choices")).toArray();
    for (const QJsonValue &choice : choices) {
        // A finish reason ends the answer; the "[DONE]" line may still follow.
        const QJsonValue finish = choice.toObject().value(QStringLiteral("finish_reason"));
        if (finish.isString() && !finish.toString().isEmpty()) {
            markComplete();
            if (const ReplyStop stop = ReplyStop::fromFinishReason(finish.toString()); stop.early())
                m_stop = stop;
        }
        const QJsonObject delta = choice.toObject().value(QStringLiteral("delta")).toObject();
        const QJsonValue content = delta.value(QStringLiteral("content"));
        if (content.isString())
            out.pieces.append(content.toString());
    }
}

std::optional<QStringList> OpenAiStreamReader::wholeCompletion(const QJsonDocument &doc, ReplyStop &stop)
{
    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    QStringList pieces;
    bool whole = false;
    for (const QJsonValue &choice : choices) {
        const QJsonValue message = choice.toObject().value(QStringLiteral("message"));
        if (!message.isObject())
            continue;
        whole = true;
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (content.isString() && !content.toString().isEmpty())
            pieces.append(content.toString());
        const ReplyStop early = ReplyStop::fromFinishReason(choice.toObject().value(QStringLiteral("finish_reason")).toString());
        if (early.early())
            stop = early;
    }
    if (!whole)
        return std::nullopt;
    return pieces;
}

OpenAiChatClient::OpenAiChatClient(ProviderAccess access, ProviderRoute route, ClientTimeouts timeouts)
    : m_access(std::move(access))
    , m_route(route)
    , m_transport(makeProviderTransport(route, timeouts))
{
}

QUrl OpenAiChatClient::completionsUrl(const QString &baseAddress)
{
    QString base = baseAddress;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/chat/completions"));
}

std::unique_ptr<ReplyStream> OpenAiChatClient::chatStream(const QString &model, const QJsonArray &messages,
                                                          double temperature)
{
    auto stream = std::make_unique<ReplyStream>();
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = completionsUrl(m_access.baseAddress);
    request.setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_access.key);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    request.setHeader(QStringLiteral("HTTP-Referer"), kReferer);
    request.setHeader(QStringLiteral("X-Title"), kTitle);
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("stream"), true},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    runStreamedExchange(m_transport, std::move(request), QPointer<ReplyStream>(stream.get()),
                        std::make_shared<OpenAiStreamReader>(m_access.key));
    return stream;
}

} // namespace quillon
