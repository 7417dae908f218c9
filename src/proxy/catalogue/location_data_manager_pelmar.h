#pragma once

#include "proxy/catalogue/location_data.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>
#include <string>

namespace quillon {

// Why the pool-2 list could not be had; what() is the text shown in the allocation dialog.
class LocationListError : public std::runtime_error {
public:
    explicit LocationListError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Residential pool 2: the countries open to a plan with the number of exits in each, from
// the service's "/api/v3/proxy/list/status", kept for 24 hours in "locations_pelmar.json".
class LocationDataManagerPelmar {
public:
    static inline const QString kCacheFileName = QStringLiteral("locations_pelmar.json");
    static inline const QString kTimestampSetting = QStringLiteral("location_data_pelmar_last_update_timestamp");
    // The plan whose countries the cache holds: another plan's list is never served from it.
    static inline const QString kPlanSetting = QStringLiteral("location_data_pelmar_plan_id");
    static inline const QString kPath = QStringLiteral("/api/v3/proxy/list/status");

    // The plan's countries in display order (names in `language`). Throws LocationListError
    // when the request fails or its answer cannot be read; a failed request never falls
    // back to a stale cache.
    static QCoro::Task<QList<LocationDataPelmar>> getProxyCountries(QString language, QString planId);

    // Priority countries first in their order, then by the pinyin of the names for a
    // Chinese language (tested as given), else by the names.
    static void sort(QList<LocationDataPelmar> &countries, const QString &language);
};

} // namespace quillon
