#pragma once

#include "proxy/catalogue/location_data.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace quillon {

// Residential pool 1: its countries with their cities, from the service's
// "/floppydata/locations", kept for 24 hours in "locations_pool01.json".
class LocationDataManagerDodezi {
public:
    static inline const QString kCacheFileName = QStringLiteral("locations_pool01.json");
    static inline const QString kTimestampSetting = QStringLiteral("location_data_last_update_timestamp");
    static inline const QString kPath = QStringLiteral("/floppydata/locations");

    // Never fails: the fresh cache, else a download, else the cache of any age, else an
    // empty list. A download is kept only when it is a valid list of locations.
    static QCoro::Task<QList<LocationDataDodezi>> loadLocations();
    // The codes of `locations`: priority countries first in their order, the others by the
    // pinyin of their Chinese names for a Chinese language, else by their names.
    static QStringList getSortedCountryCodes(const QList<LocationDataDodezi> &locations, const QString &language);
    static QStringList getCitiesByCountryCode(const QList<LocationDataDodezi> &locations, const QString &code);

    // The locations of a JSON array text; nothing (logged) when it is not one.
    static std::optional<QList<LocationDataDodezi>> parse(const QString &text);

    // The whole-request time limit of the download; tests shorten it (0 restores it).
};

} // namespace quillon
