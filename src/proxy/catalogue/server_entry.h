#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace quillon {

// One selectable server: a map of text keys to JSON values (texts, integers, booleans) that
// keeps its keys in the order they were first set, because the core and the stored files
// see them in that order. Setting an existing key changes its value in place.
class ServerEntry {
public:
    ServerEntry();
    // A JSON object; anything else gives an empty entry.
    static ServerEntry fromJson(const nlohmann::ordered_json &json);

    bool isEmpty() const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    // The value as text: texts as they are, integers in decimal, booleans as "true"/"false";
    // a missing key (or a value of another kind) gives the empty text.
    QString text(const QString &key) const;
    // True when the key holds a text value.
    bool isText(const QString &key) const;
    // The value as an integer: integers as they are, decimal texts parsed; else empty.
    std::optional<qint64> integer(const QString &key) const;

    void setText(const QString &key, const QString &value);
    void setInt(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void remove(const QString &key);

    const nlohmann::ordered_json &json() const { return m_json; }
    // The same values for the native channel (a QVariantMap, which does not keep the order).
    QVariantMap toVariantMap() const;

    bool operator==(const ServerEntry &other) const { return m_json == other.m_json; }

private:
    nlohmann::ordered_json m_json;
};

} // namespace quillon
