#include "nettools/rules/port_rules.h"

#include <algorithm>

namespace quillon {

namespace {

const QChar kPartSeparator = QLatin1Char(':');
const QChar kRuleSeparator = QLatin1Char('|');

} // namespace

QString PortRule::toText() const
{
    return protocol + kPartSeparator + QString::number(port) + kPartSeparator + action;
}

const QStringList &PortRules::protocols()
{
    static const QStringList list{QStringLiteral("TCP"), QStringLiteral("UDP")};
    return list;
}

const QStringList &PortRules::actions()
{
    static const QStringList list{QStringLiteral("direct"), QStringLiteral("socks-out"), QStringLiteral("block")};
    return list;
}

std::optional<int> PortRules::parsePort(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Only ASCII digits: no sign, no blanks, no other scripts' digits.
    if (!std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return int(value);
}

std::optional<PortRule> PortRules::parsePiece(const QString &piece)
{
    const QStringList parts = piece.split(kPartSeparator);
    if (parts.size() != 3)
        return std::nullopt;
    const std::optional<int> port = parsePort(parts.at(1));
    if (!protocols().contains(parts.at(0)) || !port || !actions().contains(parts.at(2)))
        return std::nullopt;
    return PortRule{parts.at(0), *port, parts.at(2)};
}

QList<PortRule> PortRules::parse(const QString &text)
{
    QList<PortRule> rules;
    if (text.isEmpty())
        return rules;
    for (const QString &piece : text.split(kRuleSeparator)) {
        if (const auto rule = parsePiece(piece))
            rules << *rule;
    }
    return rules;
}

QString PortRules::format(const QList<PortRule> &rules)
{
    QStringList pieces;
    pieces.reserve(rules.size());
    for (const PortRule &rule : rules)
        pieces << rule.toText();
    return pieces.join(kRuleSeparator);
}

std::variant<PortRule, PortRules::Refusal> PortRules::check(const QList<PortRule> &rules, const QString &protocol,
                                                            const QString &typedPort, const QString &action)
{
    const QString typed = typedPort.trimmed();
    if (typed.isEmpty())
        return Refusal{Refusal::Kind::Error, QStringLiteral("Error"), QStringLiteral("Please enter a port number")};
    const std::optional<int> port = parsePort(typed);
    if (!port)
        return Refusal{Refusal::Kind::Error, QStringLiteral("Error"), QStringLiteral("Invalid port number (1-65535)")};
    const bool taken = std::any_of(rules.cbegin(), rules.cend(), [&](const PortRule &rule) {
        return rule.protocol == protocol && rule.port == *port;
    });
    if (taken)
        return Refusal{Refusal::Kind::Duplicate, QStringLiteral("Duplicate Rule"),
                       QStringLiteral("Rule for ") + protocol + kPartSeparator + QString::number(*port)
                           + QStringLiteral(" already exists")};
    return PortRule{protocol, *port, action};
}

} // namespace quillon
