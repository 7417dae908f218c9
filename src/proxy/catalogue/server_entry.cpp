#include "proxy/catalogue/server_entry.h"

#include <limits>

namespace quillon {

namespace {

std::string key8(const QString &key)
{
    return key.toStdString();
}

} // namespace

ServerEntry::ServerEntry()
    : m_json(nlohmann::ordered_json::object())
{
}

ServerEntry ServerEntry::fromJson(const nlohmann::ordered_json &json)
{
    ServerEntry entry;
    if (json.is_object())
        entry.m_json = json;
    return entry;
}

bool ServerEntry::isEmpty() const
{
    return m_json.empty();
}

bool ServerEntry::contains(const QString &key) const
{
    return m_json.contains(key8(key));
}

QStringList ServerEntry::keys() const
{
    QStringList out;
    for (auto it = m_json.begin(); it != m_json.end(); ++it)
        out.append(QString::fromStdString(it.key()));
    return out;
}

QString ServerEntry::text(const QString &key) const
{
    const auto it = m_json.find(key8(key));
    if (it == m_json.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

bool ServerEntry::isText(const QString &key) const
{
    const auto it = m_json.find(key8(key));
    return it != m_json.end() && it->is_string();
}

std::optional<qint64> ServerEntry::integer(const QString &key) const
{
    const auto it = m_json.find(key8(key));
    if (it == m_json.end())
        return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<qint64>();
    if (it->is_number_unsigned()) {
        const quint64 v = it->get<quint64>();
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

void ServerEntry::setText(const QString &key, const QString &value)
{
    m_json[key8(key)] = value.toStdString();
}

void ServerEntry::setInt(const QString &key, qint64 value)
{
    m_json[key8(key)] = value;
}

void ServerEntry::setBool(const QString &key, bool value)
{
    m_json[key8(key)] = value;
}

void ServerEntry::remove(const QString &key)
{
    m_json.erase(key8(key));
}

QVariantMap ServerEntry::toVariantMap() const
{
    QVariantMap out;
    for (auto it = m_json.begin(); it != m_json.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const auto &v = it.value();
        if (v.is_string())
            out.insert(key, QString::fromStdString(v.get<std::string>()));
        else if (v.is_boolean())
            out.insert(key, v.get<bool>());
        else if (v.is_number_unsigned())
            out.insert(key, QVariant::fromValue(v.get<quint64>()));
        else if (v.is_number_integer())
            out.insert(key, QVariant::fromValue(v.get<qint64>()));
        else if (v.is_number_float())
            out.insert(key, v.get<double>());
        else if (!v.is_null())
            out.insert(key, QString::fromStdString(v.dump()));
    }
    return out;
}

} // namespace quillon
