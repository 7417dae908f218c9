#include "aichat/providers/qwen_service.h"

#include "aichat/providers/ai_chat_error.h"
#include "aichat/providers/openai_chat_client.h"
#include "aichat/providers/provider_stream_reader.h"

#include <QDebug>
#include <QJsonDocument>

#include <utility>

namespace quillon {

std::optional<QString> QwenStreamReader::accept(const StreamedResponse &head)
{
    if (head.statusCode >= 200 && head.statusCode <= 299)
        return std::nullopt;
    if (head.statusCode == 401)
        return AIChatError::textOf(QwenService::kInvalidKeyMessage);
    return AIChatError::textOf(QStringLiteral("Qwen API error: ") + statusFailureMessage(head));
}

std::optional<QString> QwenStreamReader::pieceOf(const QString &payload)
{
    return pieceOf(SseDecoder::jsonObject(payload));
}

std::optional<QString> QwenStreamReader::pieceOf(const QJsonObject &event)
{
    const QJsonValue choices = event.value(QStringLiteral("choices"));
    if (choices.isUndefined() || choices.isNull())
        return std::nullopt;
    if (!choices.isArray())
        throw AIChatError(QStringLiteral("choices is not a list"));
    const QJsonArray list = choices.toArray();
    if (list.isEmpty())
        return std::nullopt;
    if (!list.first().isObject())
        throw AIChatError(QStringLiteral("a choice is not an object"));
    const QJsonValue delta = list.first().toObject().value(QStringLiteral("delta"));
    if (delta.isUndefined() || delta.isNull())
        return std::nullopt;
    if (!delta.isObject())
        throw AIChatError(QStringLiteral("delta is not an object"));
    const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
    if (content.isUndefined() || content.isNull())
        return std::nullopt;
    if (!content.isString())
        throw AIChatError(QStringLiteral("content is not a text"));
    return content.toString();
}

StreamReader::Output QwenStreamReader::read(QByteArrayView block)
{
    Output out;
    if (!m_sawEvent && !m_unstreamedTooLong) {
        m_unstreamed.append(block.data(), block.size());
        if (m_unstreamed.size() > SseDecoder::kMaxLineBytes) {
            m_unstreamedTooLong = true;
            m_unstreamed.truncate(ProviderStreamReader::kQuotedAnswerLimit);
        }
    }
    m_decoder.append(block);
    while (std::optional<QString> line = m_decoder.takeLine()) {
        const std::optional<QString> payload = SseDecoder::dataPayload(*line);
        if (!payload)
            continue;
        if (SseDecoder::isDone(*payload)) {
            m_sawEvent = true;
            out.stop = true;
            m_decoder.clear();
            break;
        }
        try {
            const QJsonObject event = SseDecoder::jsonObject(*payload);
            m_sawEvent = true;
            if (const std::optional<QString> reported = ProviderStreamReader::streamError(event)) {
                // The answer failed: whatever follows, "[DONE]" included, does not make it whole.
                const QString said = ProviderStreamReader::providerMessage(event);
                out.failure = failed(*reported, said.isEmpty() ? *reported : said.left(500));
                m_decoder.clear();
                break;
            }
            if (std::optional<QString> piece = pieceOf(event))
                out.pieces.append(*piece);
            const QJsonArray choices = event.value(QStringLiteral("choices")).toArray();
            if (!choices.isEmpty()) {
                const QString finish = choices.first().toObject().value(QStringLiteral("finish_reason")).toString();
                if (const ReplyStop stop = ReplyStop::fromFinishReason(finish); stop.early())
                    m_stop = stop;
            }
        } catch (const AIChatError &e) {
            qDebug().noquote() << QStringLiteral("Error parsing JSON: ") + e.message();
        }
    }
    if (m_sawEvent)
        m_unstreamed = QByteArray();
    if (!out.stop && !out.failure && m_decoder.lineTooLong()) {
        m_failureDetail = SseDecoder::lineTooLongText();
        out.failure = AIChatError::textOf(SseDecoder::lineTooLongText());
        m_decoder.clear();
    }
    return out;
}

QStringList QwenStreamReader::end()
{
    if (m_sawEvent)
        return {};
    // No event at all: an error object, the non-streamed completion, or something else.
    const QByteArray body = std::exchange(m_unstreamed, {});
    if (!m_unstreamedTooLong) {
        const QJsonDocument doc = SseDecoder::jsonDocument(QByteArrayView(body));
        if (const auto error = ProviderStreamReader::errorOfUnstreamed(doc)) {
            m_endFailure = failed(error->message, error->detail);
            return {};
        }
        if (std::optional<QStringList> whole = OpenAiStreamReader::wholeCompletion(doc, m_stop)) {
            m_complete = true;
            return *whole;
        }
    }
    const QString line = ProviderStreamReader::firstLineOf(body);
    m_endFailure = failed(ProviderStreamReader::kNoEventText + QStringLiteral(": ") + line, line);
    return {};
}

QString QwenStreamReader::failed(const QString &message, const QString &detail)
{
    m_failureDetail = withoutSecret(detail, m_secret);
    return AIChatError::textOf(QStringLiteral("Qwen API error: ") + withoutSecret(message, m_secret));
}

std::optional<QString> QwenStreamReader::incomplete()
{
    if (m_endFailure)
        return m_endFailure;
    if (m_complete)
        return std::nullopt;
    m_failureDetail = ProviderStreamReader::kCutText;
    return AIChatError::textOf(QStringLiteral("Qwen API error: ") + ProviderStreamReader::kCutText);
}

QString QwenStreamReader::failureText(Failure kind, const QString &message)
{
    if (kind == Failure::Unexpected)
        return AIChatError::textOf(QStringLiteral("Unexpected error: ") + message);
    return AIChatError::textOf(QStringLiteral("Qwen API error: ") + message);
}

QwenService::QwenService(const QString &key, const QString &baseUrl, const QString &path, const QString &model)
    : m_key(key)
    , m_baseUrl(baseUrl)
    , m_path(path)
    , m_model(model)
    , m_manager(makeDirectNetworkManager())
{
}

QJsonArray QwenService::_buildMessages(const QString &text, const QList<QJsonObject> &history)
{
    QJsonArray messages;
    for (const QJsonObject &entry : history) {
        QJsonValue role = entry.value(QStringLiteral("role"));
        if (role.isUndefined() || role.isNull())
            role = QStringLiteral("user");
        QJsonValue content = entry.value(QStringLiteral("content"));
        if (content.isUndefined() || content.isNull())
            content = QString();
        messages.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
    }
    messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}});
    return messages;
}

QUrl QwenService::requestUrl() const
{
    if (m_path.isEmpty())
        return QUrl(m_baseUrl);
    QString base = m_baseUrl;
    if (base.endsWith(QLatin1Char('/')) && m_path.startsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + m_path);
}

std::unique_ptr<ReplyStream> QwenService::chatStream(const QString &text, const QList<QJsonObject> &history)
{
    auto stream = std::make_unique<ReplyStream>();
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = requestUrl();
    request.setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_key);
    request.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    request.setHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    request.setHeader(QStringLiteral("Connection"), QStringLiteral("keep-alive"));
    const QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("messages"), _buildMessages(text, history)},
        {QStringLiteral("stream"), true},
        {QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}}},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    runStreamedExchange(m_manager, std::move(request), m_timeouts, QPointer<ReplyStream>(stream.get()),
                        std::make_shared<QwenStreamReader>(m_key));
    return stream;
}

} // namespace quillon
