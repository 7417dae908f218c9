#include "fakes/fake_location_service.h"

#include <QJsonDocument>

namespace quillon::fakes {

FakeLocationService::FakeLocationService(QObject *parent) : QObject(parent)
{
    m_server.route("GET", kPool1Path, [this](const FakeHttpRequest &) { return m_pool1; });
    m_server.route("GET", kPool2Path, [this](const FakeHttpRequest &request) {
        if (m_pool2Override)
            return *m_pool2Override;
        const QJsonObject countries = m_plans.value(request.query.queryItemValue(QStringLiteral("plan_id")));
        return FakeHttpResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("countries"), countries}})
                                          .toJson(QJsonDocument::Compact));
    });
}

QString FakeLocationService::base() const
{
    return m_server.url().toString(QUrl::StripTrailingSlash);
}

QString FakeLocationService::lastPlan() const
{
    const auto requests = m_server.requestsTo(kPool2Path);
    return requests.isEmpty() ? QString() : requests.last().query.queryItemValue(QStringLiteral("plan_id"));
}

} // namespace quillon::fakes
