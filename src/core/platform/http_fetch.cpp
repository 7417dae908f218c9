#include "core/platform/http_fetch.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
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
    // The timer belongs to the reply, not to this frame: the frame may be gone while the
    // timer's signal is still being emitted.
    QTimer *timer = nullptr;
    if (timeout.count() > 0) {
        timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply] {
            reply->setProperty("quillonTimedOut", true);
            reply->abort();
        });
        timer->start(timeout);
    }
    if (!reply->isFinished()) {
        co_await reply;
        // The reply resumes us from inside its own finished signal; step back to the event
        // loop before going on, so a caller that destroys the manager right after does not
        // delete the reply while it is still emitting.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (timer)
        timer->stop();
    result.timedOut = reply->property("quillonTimedOut").toBool();

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.errorString = result.timedOut ? QStringLiteral("timed out") : reply->errorString();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    co_return result;
}

} // namespace quillon
