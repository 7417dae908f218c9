#include "core/http_fetch.h"

#include <QCoro/QCoroNetworkReply>
#include <QPointer>
#include <QTimer>

namespace quillon {

QByteArray HttpResult::rawHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QCoro::Task<HttpResult> fetch(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray verb,
                              QByteArray body, std::chrono::milliseconds timeout)
{
    HttpResult result;
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QTimer timer;
    if (timeout.count() > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, reply, [reply, &result] {
            result.timedOut = true;
            reply->abort();
        });
        timer.start(timeout);
    }
    if (!reply->isFinished())
        co_await reply;
    timer.stop();

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.errorString = result.timedOut ? QStringLiteral("timed out") : reply->errorString();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    co_return result;
}

} // namespace quillon
