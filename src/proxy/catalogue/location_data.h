#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

// One country of residential pool 1, with its cities.
struct LocationDataDodezi {
    QString name;
    QString countryCode;
    QStringList cities;

    QJsonObject toJson() const;
    // `name` and `countryCode` must be texts; `cities` may be missing or null. Each city is
    // the text form of its value. Throws std::runtime_error on anything else.
    static LocationDataDodezi fromJson(const QJsonObject &object);

    bool operator==(const LocationDataDodezi &) const = default;
};

// One country of residential pool 2 with the number of exits the plan has there.
struct LocationDataPelmar {
    QString code;
    QString name;
    qint64 count = 0;

    QString toString() const;

    bool operator==(const LocationDataPelmar &) const = default;
};

} // namespace quillon
