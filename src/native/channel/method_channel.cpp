#include "native/channel/method_channel.h"

#include <QMetaType>

namespace quillon {

namespace {

QVariant variantFromJson(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return {};
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        return QVariant::fromValue(qint64(value.get<std::int64_t>()));
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QVariant::fromValue(qint64(value.get<std::uint64_t>()));
    case nlohmann::ordered_json::value_t::number_float:
        return value.get<double>();
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        QVariantList list;
        for (const auto &item : value)
            list.append(variantFromJson(item));
        return list;
    }
    case nlohmann::ordered_json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), variantFromJson(it.value()));
        return map;
    }
    default:
        throw std::invalid_argument("a JSON value the channel cannot carry");
    }
}

nlohmann::ordered_json jsonFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto array = nlohmann::ordered_json::array();
        for (const QVariant &item : value.toList())
            array.push_back(jsonFromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        auto object = nlohmann::ordered_json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = jsonFromVariant(it.value());
        return object;
    }
    default:
        throw ChannelFailure("a value of type " + std::string(value.typeName())
                             + " cannot be written as JSON");
    }
}

} // namespace

ChannelMap::ChannelMap(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

ChannelMap::ChannelMap(const QVariantMap &map)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        m_entries.append({it.key(), it.value()});
}

ChannelMap ChannelMap::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("a channel map must be a JSON object");
    ChannelMap out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.m_entries.append({QString::fromStdString(it.key()), variantFromJson(it.value())});
    return out;
}

void ChannelMap::insert(const QString &key, const QVariant &value)
{
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

bool ChannelMap::remove(const QString &key)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key) {
            m_entries.removeAt(i);
            return true;
        }
    }
    return false;
}

bool ChannelMap::contains(const QString &key) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return true;
    return false;
}

QVariant ChannelMap::value(const QString &key, const QVariant &defaultValue) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return entry.second;
    return defaultValue;
}

QStringList ChannelMap::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        out.append(entry.first);
    return out;
}

QVariantMap ChannelMap::toVariantMap() const
{
    QVariantMap out;
    for (const auto &entry : m_entries)
        out.insert(entry.first, entry.second);
    return out;
}

nlohmann::ordered_json ChannelMap::toJson() const
{
    auto object = nlohmann::ordered_json::object();
    for (const auto &entry : m_entries)
        object[entry.first.toStdString()] = jsonFromVariant(entry.second);
    return object;
}

ChannelReply ChannelReply::value(QVariant value)
{
    ChannelReply reply;
    if (!value.isValid() || value.isNull()) {
        // A null value is no answer: that is how the codec carries an empty reply.
        reply.m_kind = Kind::NoAnswer;
        return reply;
    }
    reply.m_kind = Kind::Value;
    reply.m_value = std::move(value);
    return reply;
}

ChannelReply ChannelReply::noAnswer()
{
    return {};
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details)
{
    ChannelReply reply;
    reply.m_kind = Kind::Error;
    reply.m_error = {std::move(code), std::move(message), std::move(details)};
    return reply;
}

QCoro::Task<bool> MethodChannel::waitUntilIdle(std::chrono::milliseconds)
{
    co_return true;
}

void MethodChannel::checkCodecValue(const QVariant &value, const QString &where)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return;
    case QMetaType::QStringList:
        return;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            checkCodecValue(item, where);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            checkCodecValue(it.value(), where + QLatin1Char('.') + it.key());
        return;
    }
    default:
        throw ChannelFailure(QStringLiteral("%1: the channel cannot carry a value of type %2")
                                 .arg(where, QString::fromLatin1(value.typeName()))
                                 .toStdString());
    }
}

namespace channel_reply {

QString typeName(const QVariant &value)
{
    return value.isValid() ? QString::fromLatin1(value.typeName()) : QStringLiteral("nothing");
}

QVariantMap asMap(const QVariant &value, const QString &method)
{
    if (value.typeId() != QMetaType::QVariantMap)
        throw ChannelFailure(QStringLiteral("the reply of %1 is not a map but %2")
                                 .arg(method, typeName(value))
                                 .toStdString());
    return value.toMap();
}

bool asBool(const QVariant &value, const QString &method)
{
    if (value.typeId() != QMetaType::Bool)
        throw ChannelFailure(QStringLiteral("the reply of %1 is not a bool but %2")
                                 .arg(method, typeName(value))
                                 .toStdString());
    return value.toBool();
}

} // namespace channel_reply

} // namespace quillon
