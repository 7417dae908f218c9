#include "aichat/providers/streamed_exchange.h"

#include <QNetworkProxy>

#include <QCoro/QCoroTimer>

namespace quillon {

std::shared_ptr<QNetworkAccessManager> makeDirectNetworkManager()
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    // A streamed answer must reach the reader as sent; redirects of a POST are not followed.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return manager;
}

QString statusFailureMessage(const StreamedResponse &head)
{
    QString message = QStringLiteral("Request failed with status code %1").arg(head.statusCode);
    if (!head.reasonPhrase.isEmpty())
        message += QStringLiteral(" (%1)").arg(head.reasonPhrase);
    return message;
}

namespace {

QCoro::Task<StreamedResponse> sendDirect(std::shared_ptr<QNetworkAccessManager> manager, HttpClientRequest request,
                                         ClientTimeouts timeouts, CancelToken *cancel)
{
    co_return co_await sendStreamed(*manager, request, timeouts, cancel);
}

// At most `limit` bytes of the body of a refused answer; whatever arrived when it breaks off.
QCoro::Task<QByteArray> readBounded(StreamedResponse &response, qsizetype limit)
{
    QByteArray body;
    while (body.size() < limit) {
        std::optional<QByteArray> block = co_await response.nextChunk();
        if (!block)
            break;
        body += *block;
    }
    body.truncate(limit);
    co_return body;
}

} // namespace

StreamTransport directTransport(std::shared_ptr<QNetworkAccessManager> manager, ClientTimeouts timeouts)
{
    return [manager = std::move(manager), timeouts](HttpClientRequest request, CancelToken *cancel) {
        return sendDirect(manager, std::move(request), timeouts, cancel);
    };
}

QString statusFailureMessage(const StreamedResponse &head, const QByteArray &body)
{
    QString message = statusFailureMessage(head);
    const QString said = QString::fromUtf8(body).trimmed();
    if (!said.isEmpty())
        message += QStringLiteral(": ") + said;
    return message;
}

QCoro::Task<> runStreamedExchange(std::shared_ptr<QNetworkAccessManager> manager, HttpClientRequest request,
                                  ClientTimeouts timeouts, QPointer<ReplyStream> out,
                                  std::shared_ptr<StreamReader> reader)
{
    return runStreamedExchange(directTransport(std::move(manager), timeouts), std::move(request), std::move(out),
                               std::move(reader));
}

QCoro::Task<> runStreamedExchange(StreamTransport transport, HttpClientRequest request, QPointer<ReplyStream> out,
                                  std::shared_ptr<StreamReader> reader)
{
    const auto running = [&out] { return out && out->isRunning(); };
    // Passes pieces on one by one: a consumer may cancel between two of them.
    const auto deliver = [&](const QStringList &pieces) {
        for (const QString &piece : pieces) {
            if (!running())
                return false;
            out->addPiece(piece);
        }
        return running();
    };
    // Start on the next turn of the event loop: the caller connects to the stream first, so
    // not even an immediate failure can pass unseen.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!running())
        co_return;

    std::optional<StreamedResponse> response;
    try {
        response.emplace(co_await transport(std::move(request), out->cancelToken()));
    } catch (const HttpClientException &e) {
        if (running())
            out->fail(reader->failureText(StreamReader::Failure::NoAnswer, e.message()), reader->failureDetail());
        co_return;
    } catch (const std::exception &e) {
        if (running())
            out->fail(reader->failureText(StreamReader::Failure::Unexpected, QString::fromUtf8(e.what())),
                      reader->failureDetail());
        co_return;
    }
    if (!running())
        co_return;

    try {
        if (const std::optional<QString> refused = reader->accept(*response)) {
            QString text = *refused;
            if (const qsizetype limit = reader->refusedBodyLimit(); limit > 0) {
                const QByteArray body = co_await readBounded(*response, limit);
                if (!running())
                    co_return;
                text = reader->refusedText(text, *response, body);
            }
            response->abort();
            out->fail(text, reader->failureDetail());
            co_return;
        }
        bool stopped = false;
        while (true) {
            std::optional<QByteArray> block = co_await response->nextChunk();
            if (!running())
                co_return;
            if (!block)
                break;
            const StreamReader::Output output = reader->read(*block);
            if (!deliver(output.pieces))
                co_return;
            if (output.failure) {
                response->abort();
                out->fail(*output.failure, reader->failureDetail());
                co_return;
            }
            if (output.stop) {
                stopped = true;
                response->abort();
                break;
            }
        }
        if (!stopped && response->failed()) {
            const QString text = reader->failureText(StreamReader::Failure::Body, response->errorString());
            out->fail(text, reader->failureDetail());
            co_return;
        }
        if (!deliver(reader->end()))
            co_return;
        if (!stopped) {
            if (const std::optional<QString> cut = reader->incomplete()) {
                out->fail(*cut, reader->failureDetail());
                co_return;
            }
        }
        out->finish(reader->replyStop());
    } catch (const std::exception &e) {
        if (running())
            out->fail(reader->failureText(StreamReader::Failure::Unexpected, QString::fromUtf8(e.what())),
                      reader->failureDetail());
    }
}

} // namespace quillon
