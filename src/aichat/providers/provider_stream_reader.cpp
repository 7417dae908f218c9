#include "aichat/providers/provider_stream_reader.h"

#include "aichat/providers/ai_chat_error.h"
#include "proxy/net/proxy_client_adapter.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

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
    const QJsonDocument doc = SseDecoder::jsonDocument(QByteArrayView(body));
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
    if (m_endFailure)
        return m_endFailure;
    if ((m_complete || (wholeBodyIsComplete() && m_announced && m_sawEvent)) && bodyIsWhole())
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

std::optional<ProviderStreamReader::Unstreamed> ProviderStreamReader::errorOfUnstreamed(const QJsonDocument &doc)
{
    QJsonObject object;
    if (doc.isObject())
        object = doc.object();
    else if (doc.isArray() && doc.array().size() == 1 && doc.array().first().isObject())
        object = doc.array().first().toObject();
    else
        return std::nullopt;
    const QString said = providerMessage(object);
    std::optional<QString> reported = streamError(object);
    if (!reported && said.isEmpty())
        return std::nullopt;
    if (!reported) {
        const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        reported = QStringLiteral("Stream error: ") + bounded(json, kQuotedAnswerLimit);
    }
    return Unstreamed{*reported, said.isEmpty() ? *reported : bounded(said, 500)};
}

QString ProviderStreamReader::firstLineOf(const QByteArray &body)
{
    for (const QByteArray &line : body.left(kQuotedAnswerLimit).split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            return bounded(text, 200);
    }
    return kEmptyAnswerText;
}

void ProviderStreamReader::failWith(const QString &message, const QString &detail, Output &out)
{
    setDetail(detail);
    out.failure = failed(message);
}

bool ProviderStreamReader::dispatch(const QString &payload, Output &out)
{
    if (SseDecoder::isDone(payload)) {
        m_sawEvent = m_eventRead = true;
        m_complete = true;
        out.stop = true;
        return true;
    }
    QJsonParseError error;
    const QJsonDocument doc = SseDecoder::jsonDocument(QStringView(payload), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    m_sawEvent = m_eventRead = true;
    const QJsonObject object = doc.object();
    if (const std::optional<QString> reported = streamError(object)) {
        const QString said = providerMessage(object);
        failWith(*reported, said.isEmpty() ? *reported : bounded(said, 500), out);
        return true;
    }
    onPayload(m_event, object, out);
    if (out.stop)
        m_complete = true;
    if (out.failure)
        failWith(*out.failure, *out.failure, out);
    return true;
}

void ProviderStreamReader::flushData(Output &out)
{
    if (m_data.isEmpty())
        return;
    const QStringList lines = std::exchange(m_data, {});
    m_dataBytes = 0;
    if (dispatch(lines.join(QLatin1Char('\n')), out))
        return;
    // Not one payload: a server that leaves out the blank lines between events sends one
    // object per line, and a line that cannot be read is skipped. The first line was tried
    // on its own already.
    qDebug().noquote() << QStringLiteral("Error parsing JSON: the event's data is not a JSON object");
    for (qsizetype i = 1; i < lines.size() && !out.stop && !out.failure; ++i) {
        if (!dispatch(lines.at(i), out))
            qDebug().noquote() << QStringLiteral("Error parsing JSON: the event's data is not a JSON object");
    }
}

StreamReader::Output ProviderStreamReader::read(QByteArrayView block)
{
    Output out;
    m_received += block.size();
    if (!m_sawEvent && !m_unstreamedTooLong) {
        m_unstreamed.append(block.data(), block.size());
        if (m_unstreamed.size() > SseDecoder::kMaxLineBytes) {
            m_unstreamedTooLong = true;
            m_unstreamed.truncate(kQuotedAnswerLimit);
        }
    }
    m_decoder.append(block);
    while (!out.stop && !out.failure) {
        const std::optional<QString> line = m_decoder.takeLine();
        if (!line) {
            if (m_decoder.lineTooLong())
                failWith(SseDecoder::lineTooLongText(), SseDecoder::lineTooLongText(), out);
            break;
        }
        if (line->isEmpty()) {
            // A blank line ends an event; its name does not carry over to the next one.
            flushData(out);
            if (!out.stop && !out.failure && isErrorEvent(m_event) && !m_eventRead)
                failWith(QStringLiteral("Stream error: ") + m_event, m_event, out);
            m_event.clear();
            m_eventRead = false;
            continue;
        }
        // Lines come as they are: only the empty line above ends an event, and "event" or
        // "data" without a colon is that field with the empty value.
        const SseDecoder::Field field = SseDecoder::field(*line);
        if (field.name == u"event") {
            m_event = field.value.trimmed().toString();
            continue;
        }
        if (field.name != u"data")
            continue;
        const std::optional<QString> payload = field.value.trimmed().toString();
        if (isErrorEvent(m_event)) {
            // Whatever it holds (an object without an error in it, text, even the end
            // marker), the answer failed.
            m_sawEvent = m_eventRead = true;
            const QJsonObject object = SseDecoder::jsonDocument(QStringView(*payload)).object();
            const QString said = object.isEmpty() ? *payload : providerMessage(object);
            const QString reported = streamError(object).value_or(QStringLiteral("Stream error: ")
                                                                  + bounded(*payload, kQuotedAnswerLimit));
            failWith(reported, said.isEmpty() ? reported : bounded(said, 500), out);
            continue;
        }
        if (m_data.isEmpty() && dispatch(*payload, out))
            continue; // a whole object, or the end marker, on its own line
        if (SseDecoder::isDone(*payload)) {
            // The end marker after data that was never whole: what it holds is read first.
            flushData(out);
            if (!out.stop && !out.failure)
                dispatch(*payload, out);
            continue;
        }
        m_data.append(*payload);
        m_dataBytes += payload->size();
        if (m_dataBytes > SseDecoder::kMaxLineBytes)
            failWith(kEventTooLongText, kEventTooLongText, out);
    }
    if (m_sawEvent)
        m_unstreamed = QByteArray();
    if (out.stop || out.failure) {
        m_decoder.clear();
        m_data.clear();
        m_dataBytes = 0;
    }
    return out;
}

QStringList ProviderStreamReader::end()
{
    Output out;
    // An event that the body ended without its blank line.
    flushData(out);
    if (out.failure) {
        m_endFailure = out.failure;
        return out.pieces;
    }
    if (out.stop)
        m_complete = true;
    if (!m_sawEvent)
        m_endFailure = judgeUnstreamed(out.pieces);
    return out.pieces;
}

std::optional<QString> ProviderStreamReader::judgeUnstreamed(QStringList &pieces)
{
    const QByteArray body = std::exchange(m_unstreamed, {});
    if (!m_unstreamedTooLong && bodyIsWhole()) {
        const QJsonDocument doc = SseDecoder::jsonDocument(QByteArrayView(body));
        if (const std::optional<Unstreamed> error = errorOfUnstreamed(doc)) {
            setDetail(error->detail);
            return failed(error->message);
        }
        if (std::optional<QStringList> whole = readWhole(doc)) {
            pieces += *whole;
            m_sawEvent = true;
            m_complete = true;
            return std::nullopt;
        }
    }
    const QString line = firstLineOf(body);
    setDetail(line);
    return failed(kNoEventText + QStringLiteral(": ") + line);
}

QString ProviderStreamReader::failureText(Failure kind, const QString &message)
{
    setDetail(kind == Failure::Body ? kCutText + QStringLiteral(": ") + message : message);
    return failed(message);
}

} // namespace quillon
