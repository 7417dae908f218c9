#pragma once

#include "fakes/fake_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace quillon::fakes {

// The maker's service host as far as the residential location lists go: pool 1's
// "/floppydata/locations" (a JSON array of countries with cities) and pool 2's
// "/api/v3/proxy/list/status?plan_id=..." ({"countries": {code: count}} per plan).
// base() is the value for setting "resCountryListBase".
class FakeLocationService : public QObject {
    Q_OBJECT
public:
    static inline const QString kPool1Path = QStringLiteral("/floppydata/locations");
    static inline const QString kPool2Path = QStringLiteral("/api/v3/proxy/list/status");

    explicit FakeLocationService(QObject *parent = nullptr);
    bool listen() { return m_server.listen(); }
    QString base() const;

    // Pool 1's answer (200 with this JSON text by default).
    void setPool1Body(const QByteArray &json) { m_pool1 = FakeHttpResponse::json(json); }
    void setPool1Reply(const FakeHttpResponse &response) { m_pool1 = response; }
    // Pool 2's countries for one plan; a plan without an entry gets {"countries": {}}.
    void setPlanCountries(const QString &planId, const QJsonObject &countries) { m_plans.insert(planId, countries); }
    // Replaces pool 2's answer whatever the plan (a failure status, another body).
    void setPool2Reply(const FakeHttpResponse &response) { m_pool2Override = response; }

    int pool1Hits() const { return int(m_server.requestsTo(kPool1Path).size()); }
    int pool2Hits() const { return int(m_server.requestsTo(kPool2Path).size()); }
    // The plan of the last pool-2 request.
    QString lastPlan() const;
    FakeHttpServer &server() { return m_server; }

private:
    FakeHttpServer m_server;
    FakeHttpResponse m_pool1 = FakeHttpResponse::json("[]");
    QHash<QString, QJsonObject> m_plans;
    std::optional<FakeHttpResponse> m_pool2Override;
};

} // namespace quillon::fakes
