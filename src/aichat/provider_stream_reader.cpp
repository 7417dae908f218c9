#include "aichat/provider_stream_reader.h"

#include "aichat/ai_chat_error.h"
#include "proxy/net/proxy_client_adapter.h"

#include <QDebug>
#include <QJsonDocument>

namespace quillon {

namespace {

QCoro::Task<StreamedResponse> sendThroughLocalProxy(std::shared_ptr<ProxyClientAdapter> adapter,
                                                    HttpClientRequest request, CancelToken *cancel)
{
    co_return co_await adapter->send(std::move(request), cancel);
}

QString bounded(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QChar(0x2026);
}

} // namespace

StreamTransport makeProviderTransport(ProviderRoute route, ClientTimeouts timeouts)
{
    if (route == ProviderRoute::LocalProxy) {
        auto adapter = std::make_shared<ProxyClientAdapter>();
        return [adapter](HttpClientRequest request, CancelToken *cancel) {
            return sendThroughLocalProxy(adapter, std::move(request), cancel);
        };
    }
    return directTransport(makeDirectNetworkManager(), timeouts);
}

QString withoutSecret(QString text, const QString &secret)
{
    // A very short "key" is no secret worth masking, and masking it would garble the text.
    if (secret.trimmed().size() < 4)
        return text;
    return text.replace(secret, QStringLiteral("***"));
}

ProviderStreamReader::ProviderStreamReader(QString secret)
    : m_secret(std::move(secret))
{
}

QString ProviderStreamReader::failed(const QString &message) const
{
    return AIChatError::textOf(withoutSecret(message, m_secret));
}

void ProviderStreamReader::setDetail(const QString &detail)
{
    m_failureDetail = withoutSecret(detail, m_secret);
}

QString ProviderStreamReader::providerMessage(const QJsonObject &object)
{
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isString())
        return error.toString().trimmed();
    const QString nested = error.toObject().value(QStringLiteral("message")).toString().trimmed();
    if (!nested.isEmpty())
        return nested;
    return object.value(QStringLiteral("message")).toString().trimmed();
}

std::optional<QString> ProviderStreamReader::accept(const StreamedResponse &head)
{
    if (head.statusCode >= 200 && head.statusCode <= 299) {
        // A compressed body reaches us inflated, so only a plain one can be counted.
        const QByteArray encoding = head.header("content-encoding").trimmed().toLower();
        if (encoding.isEmpty() || encoding == "identity")
            m_announced = head.contentLength;
        return std::nullopt;
    }
    setDetail(QStringLiteral("HTTP %1").arg(head.statusCode));
    return failed(statusFailureMessage(head));
}

QString ProviderStreamReader::refusedText(const QString &, const StreamedResponse &head, const QByteArray &body)
{
    QString text = statusFailureMessage(head, body);
    if (body.size() >= kQuotedAnswerLimit)
        text += QChar(0x2026);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QString said = doc.isObject() ? providerMessage(doc.object()) : QString();
    const QString status = QStringLiteral("HTTP %1").arg(head.statusCode);
    setDetail(said.isEmpty() ? status : bounded(said, 500) + QStringLiteral(" (") + status + QLatin1Char(')'));
    return failed(text);
}

bool ProviderStreamReader::bodyIsWhole() const
{
    return !m_announced || m_received >= *m_announced;
}

std::optional<QString> ProviderStreamReader::incomplete()
{
    if ((m_complete || (wholeBodyIsComplete() && m_announced)) && bodyIsWhole())
        return std::nullopt;
    setDetail(kCutText);
    return failed(kCutText);
}

std::optional<QString> ProviderStreamReader::streamError(const QJsonObject &payload)
{
    const QJsonValue error = payload.value(QStringLiteral("error"));
    const bool reported = (!error.isUndefined() && !error.isNull())
                          || payload.value(QStringLiteral("type")).toString() == QLatin1String("error");
    if (!reported)
        return std::nullopt;
    const QString json = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return QStringLiteral("Stream error: ") + bounded(json, kQuotedAnswerLimit);
}

StreamReader::Output ProviderStreamReader::read(QByteArrayView block)
{
    Output out;
    m_received += block.size();
    m_decoder.append(block);
    while (!out.stop && !out.failure) {
        const std::optional<QString> line = m_decoder.takeLine();
        if (!line) {
            if (m_decoder.lineTooLong()) {
                setDetail(SseDecoder::lineTooLongText());
                out.failure = failed(SseDecoder::lineTooLongText());
            }
            break;
        }
        if (line->isEmpty()) {
            // A blank line ends an event; its name does not carry over to the next one.
            m_event.clear();
            continue;
        }
        if (const std::optional<QString> name = SseDecoder::fieldValue(*line, u"event", SseDecoder::Spacing::Optional)) {
            m_event = *name;
            continue;
        }
        const std::optional<QString> payload = SseDecoder::dataPayload(*line, SseDecoder::Spacing::Optional);
        if (!payload)
            continue;
        if (SseDecoder::isDone(*payload)) {
            m_complete = true;
            out.stop = true;
            break;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(payload->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qDebug().noquote() << QStringLiteral("Error parsing JSON: ")
                                      + (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                 : QStringLiteral("not an object"));
            continue;
        }
        const QJsonObject object = doc.object();
        if (const std::optional<QString> reported = streamError(object)) {
            const QString said = providerMessage(object);
            setDetail(said.isEmpty() ? *reported : bounded(said, 500));
            out.failure = failed(*reported);
            break;
        }
        onPayload(m_event, object, out);
        if (out.stop)
            m_complete = true;
        if (out.failure) {
            setDetail(*out.failure);
            out.failure = failed(*out.failure);
        }
    }
    if (out.stop || out.failure)
        m_decoder.clear();
    return out;
}

QString ProviderStreamReader::failureText(Failure kind, const QString &message)
{
    setDetail(kind == Failure::Body ? kCutText + QStringLiteral(": ") + message : message);
    return failed(message);
}

} // namespace quillon
