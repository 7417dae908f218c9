#include "proxy/catalogue/location_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <stdexcept>

namespace quillon {

namespace {

// A JSON value as text, the way it is written in JSON (strings without quotes).
QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        return v.typeId() == QMetaType::LongLong ? QString::number(v.toLongLong()) : QString::number(v.toDouble());
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

} // namespace

QJsonObject LocationDataDodezi::toJson() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("countryCode"), countryCode},
            {QStringLiteral("cities"), QJsonArray::fromStringList(cities)}};
}

LocationDataDodezi LocationDataDodezi::fromJson(const QJsonObject &object)
{
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue code = object.value(QStringLiteral("countryCode"));
    if (!name.isString())
        throw std::runtime_error("name is not a text");
    if (!code.isString())
        throw std::runtime_error("countryCode is not a text");
    LocationDataDodezi location{name.toString(), code.toString(), {}};
    const QJsonValue cities = object.value(QStringLiteral("cities"));
    if (cities.isArray()) {
        for (const QJsonValue &city : cities.toArray())
            location.cities.append(jsonValueText(city));
    } else if (!cities.isUndefined() && !cities.isNull()) {
        throw std::runtime_error("cities is not a list");
    }
    return location;
}

QString LocationDataPelmar::toString() const
{
    return QStringLiteral("LocationDataPelmar(code: ") + code + QStringLiteral(", name: ") + name
        + QStringLiteral(", count: ") + QString::number(count) + QStringLiteral(")");
}

} // namespace quillon
