#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace quillon {

// An argument map of a channel call that keeps its keys in insertion order: the native side
// reads some maps (the proxy start map) in the order they were written. Values are what the
// channel's codec carries: texts, integers, booleans, doubles, lists and nested maps.
class ChannelMap {
public:
    ChannelMap() = default;
    ChannelMap(std::initializer_list<std::pair<QString, QVariant>> entries);
    // Keys in the map's own (sorted) order.
    ChannelMap(const QVariantMap &map); // NOLINT: implicit on purpose, so QVariantMap args work
    // Keeps the object's key order; throws std::invalid_argument when it is not an object.
    static ChannelMap fromJson(const nlohmann::ordered_json &object);

    // Replaces the value in its place when the key exists, else appends it.
    void insert(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    QStringList keys() const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<QPair<QString, QVariant>> &entries() const { return m_entries; }

    QVariantMap toVariantMap() const;
    nlohmann::ordered_json toJson() const;

    bool operator==(const ChannelMap &other) const { return m_entries == other.m_entries; }

private:
    QList<QPair<QString, QVariant>> m_entries;
};

// An error the native side reports for a call (its code, message and optional details).
struct PlatformError {
    QString code;
    QString message;
    QVariant details;
};

// What one channel call gives back: a value, no answer at all (the native side completed the
// call without a value), or a platform error.
class ChannelReply {
public:
    enum class Kind { Value, NoAnswer, Error };

    static ChannelReply value(QVariant value);
    static ChannelReply noAnswer();
    static ChannelReply error(QString code, QString message, QVariant details = {});

    Kind kind() const { return m_kind; }
    bool hasValue() const { return m_kind == Kind::Value; }
    bool isNoAnswer() const { return m_kind == Kind::NoAnswer; }
    bool isError() const { return m_kind == Kind::Error; }
    const QVariant &result() const { return m_value; }
    const PlatformError &platformError() const { return m_error; }

private:
    Kind m_kind = Kind::NoAnswer;
    QVariant m_value;
    PlatformError m_error;
};

// A failure of a channel call that is not the native side's platform error: a method the
// host does not implement, an argument the codec cannot carry, or a reply of the wrong type.
class ChannelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The named method channel between the application and its native host. Calls are
// asynchronous; a reply is never delivered before invoke() has returned its task.
class MethodChannel {
public:
    explicit MethodChannel(QString name) : m_name(std::move(name)) {}
    virtual ~MethodChannel() = default;
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    const QString &name() const { return m_name; }

    // Throws ChannelFailure for calls that fail outside the native side's own error path.
    virtual QCoro::Task<ChannelReply> invoke(QString method, ChannelMap args = {}) = 0;
    // Ends when no call of this channel is under way any more, or after `limit`; answers
    // whether it is idle. The application waits for it before it quits, so no call is cut
    // off with the event loop. A channel that cannot tell is always idle.
    virtual QCoro::Task<bool> waitUntilIdle(std::chrono::milliseconds limit);
    // From now on a call answers at once with the error "quitting" and reaches no host: the
    // application quits, and a call begun now (a screen's timer can still fire in the loop's
    // last turn) would be cut off with the event loop. A channel that cannot refuse ignores it.
    virtual void refuseNewCalls() {}

    // The channel named "Vantrel.proxy" that every caller in the process shares. By default
    // it reaches the stand-in native host of this machine.
    static MethodChannel &proxyChannel();
    // Replaces the shared channel (tests); nullptr restores the default. Not owned.
    static void setProxyChannel(MethodChannel *channel);

    static inline const QString kProxyChannelName = QStringLiteral("Vantrel.proxy");

    // Throws ChannelFailure when a value holds a type the codec cannot carry.
    static void checkCodecValue(const QVariant &value, const QString &where);

private:
    QString m_name;
};

// Type checks of reply values, shared by the callers of the channel. Each throws
// ChannelFailure naming the method when the value is not of the expected type.
namespace channel_reply {
QVariantMap asMap(const QVariant &value, const QString &method);
bool asBool(const QVariant &value, const QString &method);
QString typeName(const QVariant &value);
} // namespace channel_reply

} // namespace quillon
