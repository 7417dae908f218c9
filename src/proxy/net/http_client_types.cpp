#include "proxy/net/http_client_types.h"

#include "proxy/net/cancel_token.h"

#include <coroutine>

namespace quillon {

namespace {

void deleteReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->disconnect();
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

// Awaits the next activity of a watchdog. The coroutine resumes from the event loop, once:
// several signals in a row must not resume it twice.
class NextActivity {
public:
    explicit NextActivity(ReplyWatchdog *watchdog)
        : m_watchdog(watchdog)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(
            m_watchdog, &ReplyWatchdog::activity, m_watchdog,
            [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}

private:
    ReplyWatchdog *m_watchdog;
};

} // namespace

QString HttpClientRequest::header(const QString &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

void HttpClientRequest::setHeader(const QString &name, const QString &value)
{
    removeHeader(name);
    headers.append({name, value});
}

void HttpClientRequest::removeHeader(const QString &name)
{
    headers.removeIf([&](const QPair<QString, QString> &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply, ClientTimeouts timeouts, CancelToken *cancel)
    : m_reply(reply)
    , m_timeouts(timeouts)
{
    m_connectTimer.setSingleShot(true);
    m_receiveTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &ReplyWatchdog::expire);
    connect(&m_receiveTimer, &QTimer::timeout, this, &ReplyWatchdog::expire);
    connect(reply, &QNetworkReply::requestSent, this, [this] {
        m_sent = true;
        progressed();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_sent = true;
        progressed();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        m_sent = true;
        progressed();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        // A long upload is progress, not a stalled connection.
        if (!m_sent && sent > 0 && m_connectTimer.isActive())
            m_connectTimer.start(m_timeouts.connect);
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_connectTimer.stop();
        m_receiveTimer.stop();
        Q_EMIT activity();
    });
    connect(reply, &QObject::destroyed, this, [this] {
        m_connectTimer.stop();
        m_receiveTimer.stop();
        Q_EMIT activity();
    });
    if (m_timeouts.connect.count() > 0)
        m_connectTimer.start(m_timeouts.connect);
    if (cancel) {
        connect(cancel, &CancelToken::cancelled, this, [this] {
            m_cancelled = true;
            if (m_reply && !m_reply->isFinished())
                m_reply->abort();
        });
        if (cancel->isCancelled()) {
            m_cancelled = true;
            QTimer::singleShot(0, this, [this] {
                if (m_reply && !m_reply->isFinished())
                    m_reply->abort();
            });
        }
    }
}

void ReplyWatchdog::progressed()
{
    m_connectTimer.stop();
    if (m_sent && m_timeouts.receive.count() > 0 && m_reply && !m_reply->isFinished())
        m_receiveTimer.start(m_timeouts.receive);
    Q_EMIT activity();
}

void ReplyWatchdog::expire()
{
    if (!m_reply || m_reply->isFinished())
        return;
    m_timedOut = true;
    m_reply->abort();
}

StreamedResponse::StreamedResponse(QNetworkReply *reply, std::unique_ptr<ReplyWatchdog> watchdog,
                                   HttpClientRequest sent)
    : request(std::move(sent))
    , m_reply(reply)
    , m_watchdog(std::move(watchdog))
{
    statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        contentLength = length.toLongLong();
    headers = joinedHeaders(*reply);
    isRedirect = statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307
                 || statusCode == 308;
    persistentConnection = header("connection").toLower() != "close";
}

StreamedResponse::StreamedResponse(StreamedResponse &&other) noexcept
{
    *this = std::move(other);
}

StreamedResponse &StreamedResponse::operator=(StreamedResponse &&other) noexcept
{
    if (this == &other)
        return *this;
    deleteReply(m_reply);
    statusCode = other.statusCode;
    contentLength = other.contentLength;
    headers = std::move(other.headers);
    isRedirect = other.isRedirect;
    persistentConnection = other.persistentConnection;
    reasonPhrase = std::move(other.reasonPhrase);
    request = std::move(other.request);
    m_reply = other.m_reply;
    other.m_reply.clear();
    m_watchdog = std::move(other.m_watchdog);
    return *this;
}

StreamedResponse::~StreamedResponse()
{
    deleteReply(m_reply);
}

QByteArray StreamedResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QCoro::Task<std::optional<QByteArray>> StreamedResponse::nextChunk()
{
    while (m_reply) {
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->readAll();
        if (m_reply->isFinished())
            break;
        co_await NextActivity(m_watchdog.get());
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> StreamedResponse::readAll()
{
    QByteArray all;
    while (auto piece = co_await nextChunk())
        all += *piece;
    co_return all;
}

bool StreamedResponse::failed() const
{
    if (!m_reply || !m_reply->isFinished())
        return false;
    if (m_watchdog && (m_watchdog->timedOut() || m_watchdog->cancelled()))
        return true;
    // Error statuses are answers, not failures of the body.
    const int e = m_reply->error();
    const bool statusError = (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
                             || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
    return e != QNetworkReply::NoError && !statusError;
}

QString StreamedResponse::errorString() const
{
    if (m_watchdog && m_watchdog->timedOut())
        return QStringLiteral("timed out");
    return m_reply ? m_reply->errorString() : QString();
}

void StreamedResponse::abort()
{
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

QNetworkRequest toNetworkRequest(const HttpClientRequest &request)
{
    QNetworkRequest out(request.url);
    for (const auto &h : request.headers)
        out.setRawHeader(h.first.toUtf8(), h.second.toUtf8());
    return out;
}

QList<QPair<QByteArray, QByteArray>> joinedHeaders(const QNetworkReply &reply)
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto &h : reply.rawHeaderPairs()) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto &o) {
            return o.first.compare(h.first, Qt::CaseInsensitive) == 0;
        });
        if (it == out.end())
            out.append({h.first, h.second});
        else
            it->second += ',' + h.second;
    }
    return out;
}

QCoro::Task<StreamedResponse> sendStreamed(QNetworkAccessManager &manager, const HttpClientRequest &request,
                                           ClientTimeouts timeouts, CancelToken *cancel)
{
    QNetworkReply *reply = manager.sendCustomRequest(toNetworkRequest(request), request.method, request.body);
    auto watchdog = std::make_unique<ReplyWatchdog>(reply, timeouts, cancel);
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await NextActivity(watchdog.get());
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        const bool timedOut = watchdog->timedOut();
        const QString message = timedOut               ? QStringLiteral("timed out")
                                : watchdog->cancelled() ? QStringLiteral("cancelled")
                                                        : reply->errorString();
        const auto code = timedOut ? QNetworkReply::TimeoutError : reply->error();
        deleteReply(reply);
        throw HttpClientException(message, code, timedOut);
    }
    co_return StreamedResponse(reply, std::move(watchdog), request);
}

QCoro::Task<HttpResult> fetchWithTimeouts(QNetworkAccessManager &manager, QNetworkRequest request,
                                          QByteArray verb, QByteArray body, ClientTimeouts timeouts,
                                          CancelToken *cancel)
{
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, &deleteReply);
    ReplyWatchdog watchdog(reply, timeouts, cancel);
    while (!reply->isFinished())
        co_await NextActivity(&watchdog);

    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        result.body = reply->readAll();
    result.error = reply->error();
    result.timedOut = watchdog.timedOut();
    result.errorString = result.timedOut          ? QStringLiteral("timed out")
                         : watchdog.cancelled() ? QStringLiteral("cancelled")
                                                : reply->errorString();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

} // namespace quillon
