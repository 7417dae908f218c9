#pragma once

#include "core/platform/http_fetch.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillon {

class CancelToken;

// A complete request of the application's HTTP clients. Header values are text so that a
// client can see (and clean) characters a wire header cannot carry.
struct HttpClientRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<QPair<QString, QString>> headers;
    QByteArray body;

    QString header(const QString &name) const;     // first match, case-insensitive
    void setHeader(const QString &name, const QString &value); // replaces every match
    void removeHeader(const QString &name);
};

// A response whose body was read completely and decoded as text.
struct HttpClientResponse {
    QString body;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // values of one name joined by ","
    QString reasonPhrase;
};

// A request that got no HTTP answer (refused, proxy failure, time-out, cancelled).
class HttpClientException : public std::runtime_error {
public:
    HttpClientException(const QString &message, QNetworkReply::NetworkError code, bool timedOut)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_code(code)
        , m_timedOut(timedOut)
    {
    }
    QString message() const { return m_message; }
    QNetworkReply::NetworkError code() const { return m_code; }
    bool timedOut() const { return m_timedOut; }

private:
    QString m_message;
    QNetworkReply::NetworkError m_code;
    bool m_timedOut;
};

// Zero means no limit. `connect` bounds the time until the request has been sent (name
// lookup, proxy hand-shake, TLS and the upload); `receive` bounds the silence afterwards.
struct ClientTimeouts {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds receive{0};
};

// Aborts a reply that exceeds its time-outs or whose token is cancelled, and reports every
// sign of progress through one signal so a coroutine can await "something happened".
class ReplyWatchdog : public QObject {
    Q_OBJECT
public:
    ReplyWatchdog(QNetworkReply *reply, ClientTimeouts timeouts, CancelToken *cancel = nullptr);

    bool timedOut() const { return m_timedOut; }
    bool cancelled() const { return m_cancelled; }

Q_SIGNALS:
    void activity();

private:
    void progressed();
    void expire();

    QPointer<QNetworkReply> m_reply;
    ClientTimeouts m_timeouts;
    QTimer m_connectTimer;
    QTimer m_receiveTimer;
    bool m_sent = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
};

// The head of a response whose body is read piece by piece as it arrives.
class StreamedResponse {
public:
    StreamedResponse() = default;
    StreamedResponse(QNetworkReply *reply, std::unique_ptr<ReplyWatchdog> watchdog, HttpClientRequest request);
    StreamedResponse(StreamedResponse &&other) noexcept;
    StreamedResponse &operator=(StreamedResponse &&other) noexcept;
    ~StreamedResponse();

    int statusCode = 0;
    std::optional<qint64> contentLength;
    QList<QPair<QByteArray, QByteArray>> headers; // values of one name joined by ","
    bool isRedirect = false;
    bool persistentConnection = true;
    QString reasonPhrase;
    HttpClientRequest request;

    QByteArray header(const QByteArray &name) const;
    // The next piece of the body, as soon as it arrives; none once the body ended.
    QCoro::Task<std::optional<QByteArray>> nextChunk();
    QCoro::Task<QByteArray> readAll();
    // Set when the body ended early (connection lost, time-out).
    bool failed() const;
    QString errorString() const;
    void abort();

private:
    // Guarded: the manager that owns the reply may go first.
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<ReplyWatchdog> m_watchdog;
};

// Sends a request on `manager` and answers once the response head arrived. Throws
// HttpClientException when no HTTP answer arrives. Cancelling `cancel` aborts the exchange,
// before the head (it then throws) or while the body is read (the body ends, failed).
QCoro::Task<StreamedResponse> sendStreamed(QNetworkAccessManager &manager, const HttpClientRequest &request,
                                           ClientTimeouts timeouts, CancelToken *cancel = nullptr);

// Sends a request and reads the whole reply (never throws; failures are in the result).
QCoro::Task<HttpResult> fetchWithTimeouts(QNetworkAccessManager &manager, QNetworkRequest request,
                                          QByteArray verb, QByteArray body, ClientTimeouts timeouts,
                                          CancelToken *cancel = nullptr);

// Builds the wire request: URL, header values as UTF-8.
QNetworkRequest toNetworkRequest(const HttpClientRequest &request);
// Header pairs with the values of one name joined by ",".
QList<QPair<QByteArray, QByteArray>> joinedHeaders(const QNetworkReply &reply);

} // namespace quillon
