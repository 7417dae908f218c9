#include "aichat/providers/anthropic_client.h"

#include "core/settings/app_setting.h"

#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace quillon {

void AnthropicStreamReader::onPayload(const QString &event, const QJsonObject &payload, Output &out)
{
    // The payload names its own type; the event line says the same and may be missing.
    QString type = payload.value(QStringLiteral("type")).toString();
    if (type.isEmpty())
        type = event;
    if (type == QLatin1String("message_stop")) {
        out.stop = true;
        return;
    }
    if (type == QLatin1String("message_delta")) {
        // The reply's text stays; the token limit cut it short.
        m_stop = stopOf(payload.value(QStringLiteral("delta")).toObject().value(QStringLiteral("stop_reason")).toString());
        return;
    }
    if (type != QLatin1String("content_block_delta"))
        return;
    const QJsonObject delta = payload.value(QStringLiteral("delta")).toObject();
    if (delta.value(QStringLiteral("type")).toString() != QLatin1String("text_delta"))
        return;
    const QJsonValue text = delta.value(QStringLiteral("text"));
    if (text.isString())
        out.pieces.append(text.toString());
}

std::optional<QStringList> AnthropicStreamReader::readWhole(const QJsonDocument &doc)
{
    const QJsonObject message = doc.object();
    if (message.value(QStringLiteral("type")).toString() != QLatin1String("message"))
        return std::nullopt;
    QStringList pieces;
    for (const QJsonValue &block : message.value(QStringLiteral("content")).toArray()) {
        const QJsonObject object = block.toObject();
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (object.value(QStringLiteral("type")).toString() == QLatin1String("text") && text.isString()
            && !text.toString().isEmpty())
            pieces.append(text.toString());
    }
    m_stop = stopOf(message.value(QStringLiteral("stop_reason")).toString());
    return pieces;
}

ReplyStop AnthropicStreamReader::stopOf(const QString &reason)
{
    static const QStringList complete{QString(), QStringLiteral("end_turn"), QStringLiteral("stop_sequence"),
                                      QStringLiteral("tool_use")};
    if (complete.contains(reason))
        return {};
    if (reason == QLatin1String("max_tokens") || reason == QLatin1String("model_context_window_exceeded"))
        return {ReplyStop::Kind::Length, reason};
    // The model declined: its own words are the text, and no filter was involved.
    if (reason == QLatin1String("refusal"))
        return {ReplyStop::Kind::Refusal, reason};
    return {ReplyStop::Kind::Other, reason};
}

AnthropicClient::AnthropicClient(ProviderAccess access, ProviderRoute route, QString apiVersion,
                                 ClientTimeouts timeouts)
    : m_access(std::move(access))
    , m_route(route)
    , m_apiVersion(std::move(apiVersion))
    , m_transport(makeProviderTransport(route, timeouts))
{
}

QUrl AnthropicClient::messagesUrl(const QString &baseAddress)
{
    QString base = baseAddress;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.endsWith(QLatin1String("/v1")))
        return QUrl(base + QStringLiteral("/messages"));
    return QUrl(base + QStringLiteral("/v1/messages"));
}

qint64 AnthropicClient::cappedMaxTokens(qint64 maxTokens)
{
    const qint64 cap = std::max<qint64>(1, AppSetting::getUserIntConfig(kMaxTokensCapKey, kDefaultMaxTokensCap));
    if (maxTokens < 1)
        return cap;
    return std::min(maxTokens, cap);
}

std::unique_ptr<ReplyStream> AnthropicClient::chatStream(const QString &model, const QJsonArray &messages,
                                                         qint64 maxTokens, double temperature)
{
    auto stream = std::make_unique<ReplyStream>();
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = messagesUrl(m_access.baseAddress);
    request.setHeader(QStringLiteral("x-api-key"), m_access.key);
    request.setHeader(QStringLiteral("anthropic-version"), m_apiVersion);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("max_tokens"), cappedMaxTokens(maxTokens)},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("stream"), true},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    runStreamedExchange(m_transport, std::move(request), QPointer<ReplyStream>(stream.get()),
                        std::make_shared<AnthropicStreamReader>(m_access.key));
    return stream;
}

} // namespace quillon
