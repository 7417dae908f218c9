#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillon {

// One TUN port rule: traffic of a protocol to a port goes to an outbound of the core.
struct PortRule {
    QString protocol; // "TCP" or "UDP"
    int port = 0; // 1 to 65535
    QString action; // "direct", "socks-out" or "block"

    // "TCP:443:direct", the form the setting stores.
    QString toText() const;
    bool operator==(const PortRule &other) const = default;
};

// The port rules of setting "port_rules": the rules joined by "|", each written
// protocol:port:action. Parsing, checking a new rule and writing the text back.
class PortRules {
public:
    static inline const QString kSettingKey = QStringLiteral("port_rules");
    static inline const QString kNoRules = QStringLiteral("No port rules");

    static const QStringList &protocols();
    // The outbounds a rule may name, in the order the choosers offer them.
    static const QStringList &actions();

    // A stored piece as a rule; none unless it has exactly three parts with a known
    // protocol, a port from 1 to 65535 and a known action. The remote configuration can
    // write this setting, so anything else is dropped rather than shown or written back.
    static std::optional<PortRule> parsePiece(const QString &piece);
    // Every well-formed piece of the text, in order.
    static QList<PortRule> parse(const QString &text);
    // The setting's text for the rules; the empty text for none.
    static QString format(const QList<PortRule> &rules);

    // The port of a typed text: a whole number from 1 to 65535, leading zeros allowed;
    // none for anything else.
    static std::optional<int> parsePort(const QString &text);

    // Why a new rule is refused: the notice's title and message.
    struct Refusal {
        enum class Kind { Error, Duplicate };
        Kind kind = Kind::Error;
        QString title;
        QString message;
        bool operator==(const Refusal &other) const = default;
    };
    // The rule the generator makes of its choices and the typed port, or why not.
    static std::variant<PortRule, Refusal> check(const QList<PortRule> &rules, const QString &protocol,
                                                 const QString &typedPort, const QString &action);
};

} // namespace quillon
