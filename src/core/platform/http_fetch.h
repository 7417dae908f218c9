#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

namespace quillon {

// The outcome of one HTTP exchange, read completely.
struct HttpResult {
    int status = 0;                 // 0 when no HTTP reply arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool timedOut = false;          // the whole-request time limit ended it
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray rawHeader(const QByteArray &name) const;
    bool hasReply() const { return status != 0; }
};

// Sends one request and awaits the whole reply. A positive `timeout` limits the whole
// exchange (not only idle time): at the limit the request is aborted and `timedOut` set.
QCoro::Task<HttpResult> fetch(QNetworkAccessManager &manager, QNetworkRequest request,
                              QByteArray verb = QByteArrayLiteral("GET"), QByteArray body = {},
                              std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

} // namespace quillon
