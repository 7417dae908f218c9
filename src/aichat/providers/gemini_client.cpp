#include "aichat/providers/gemini_client.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace quillon {

ReplyStop GeminiStreamReader::stopOf(const QString &finishReason)
{
    if (finishReason == QLatin1String("STOP"))
        return {};
    if (finishReason == QLatin1String("MAX_TOKENS"))
        return {ReplyStop::Kind::Length, finishReason};
    // The safety filters stop the text; the other stops name what the candidate ran into.
    static const QStringList filtered{QStringLiteral("SAFETY"), QStringLiteral("IMAGE_SAFETY")};
    if (filtered.contains(finishReason))
        return {ReplyStop::Kind::ContentFilter, finishReason};
    static const QStringList blocked{QStringLiteral("RECITATION"), QStringLiteral("BLOCKLIST"),
                                     QStringLiteral("PROHIBITED_CONTENT"), QStringLiteral("SPII")};
    if (blocked.contains(finishReason))
        return {ReplyStop::Kind::Blocked, finishReason};
    return {ReplyStop::Kind::Other, finishReason};
}

QString GeminiStreamReader::blockReasonOf(const QJsonObject &payload)
{
    if (!payload.value(QStringLiteral("candidates")).toArray().isEmpty())
        return {};
    return payload.value(QStringLiteral("promptFeedback")).toObject().value(QStringLiteral("blockReason")).toString();
}

bool GeminiStreamReader::readChunk(const QJsonObject &payload, QStringList &pieces)
{
    if (const QString blocked = blockReasonOf(payload); !blocked.isEmpty()) {
        // The prompt was refused: no candidate comes, and the answer ends here.
        m_stop = {ReplyStop::Kind::PromptBlocked, blocked};
        return true;
    }
    bool finished = false;
    const QJsonArray candidates = payload.value(QStringLiteral("candidates")).toArray();
    for (const QJsonValue &candidate : candidates) {
        const QJsonValue finish = candidate.toObject().value(QStringLiteral("finishReason"));
        if (finish.isString() && !finish.toString().isEmpty()) {
            finished = true;
            if (const ReplyStop stop = stopOf(finish.toString()); stop.early())
                m_stop = stop;
        }
        const QJsonValue content = candidate.toObject().value(QStringLiteral("content"));
        if (!content.isObject())
            continue;
        const QJsonArray parts = content.toObject().value(QStringLiteral("parts")).toArray();
        for (const QJsonValue &part : parts) {
            const QJsonObject object = part.toObject();
            const QJsonValue text = object.value(QStringLiteral("text"));
            if (!text.isString() || text.toString().isEmpty() || object.value(QStringLiteral("thought")).toBool())
                continue;
            pieces.append(text.toString());
        }
    }
    return finished;
}

void GeminiStreamReader::onPayload(const QString &, const QJsonObject &payload, Output &out)
{
    // The chunk with the finish reason is the last one: the answer ends with it.
    if (readChunk(payload, out.pieces))
        out.stop = true;
}

std::optional<QStringList> GeminiStreamReader::readWhole(const QJsonDocument &doc)
{
    QJsonArray chunks;
    if (doc.isArray())
        chunks = doc.array();
    else if (doc.isObject())
        chunks.append(doc.object());
    QStringList pieces;
    bool whole = false;
    for (const QJsonValue &chunk : chunks) {
        if (!chunk.toObject().value(QStringLiteral("candidates")).isArray() && blockReasonOf(chunk.toObject()).isEmpty())
            continue;
        whole = true;
        readChunk(chunk.toObject(), pieces);
    }
    if (!whole)
        return std::nullopt;
    return pieces;
}

qint64 GeminiClient::cappedMaxOutputTokens(qint64 maxTokens)
{
    if (maxTokens < 1)
        return kMaxOutputTokensCap;
    return std::min(maxTokens, kMaxOutputTokensCap);
}

GeminiClient::GeminiClient(ProviderAccess access, ClientTimeouts timeouts)
    : m_access(std::move(access))
    , m_transport(makeProviderTransport(ProviderRoute::Direct, timeouts))
{
}

QUrl GeminiClient::streamUrl(const QString &baseAddress, const QString &model)
{
    static const QRegularExpression versioned(QStringLiteral("/v\\d+[a-z0-9]*$"));
    QString base = baseAddress;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!versioned.match(base).hasMatch())
        base += QLatin1Char('/') + kApiVersion;
    // The API's own form "models/…" is accepted too.
    QString name = model.trimmed();
    if (name.startsWith(QLatin1String("models/")))
        name = name.mid(7);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
    return QUrl(base + QStringLiteral("/models/") + encoded + QStringLiteral(":streamGenerateContent?alt=sse"));
}

std::unique_ptr<ReplyStream> GeminiClient::chatStream(const QString &model, const QJsonArray &contents,
                                                      double temperature, qint64 maxOutputTokens)
{
    auto stream = std::make_unique<ReplyStream>();
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = streamUrl(m_access.baseAddress, model);
    request.setHeader(QStringLiteral("x-goog-api-key"), m_access.key);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    const QJsonObject generation{
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("maxOutputTokens"), cappedMaxOutputTokens(maxOutputTokens)},
    };
    const QJsonObject body{{QStringLiteral("contents"), contents}, {QStringLiteral("generationConfig"), generation}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    runStreamedExchange(m_transport, std::move(request), QPointer<ReplyStream>(stream.get()),
                        std::make_shared<GeminiStreamReader>(m_access.key));
    return stream;
}

} // namespace quillon
