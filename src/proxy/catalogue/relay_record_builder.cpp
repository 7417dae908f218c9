#include "proxy/catalogue/relay_record_builder.h"

#include "proxy/catalogue/remote_value_log.h"

#include "proxy/net/ip_literal.h"

#include <QRandomGenerator>
#include <QStringList>

#include <limits>

namespace quillon {

namespace {

RelayRecordBuilder::RandomDraw &randomDraw()
{
    static RelayRecordBuilder::RandomDraw draw;
    return draw;
}

qint64 drawUpTo(qint64 highest)
{
    if (const auto &draw = randomDraw())
        return draw(highest);
    if (highest >= std::numeric_limits<qint64>::max())
        return qint64(QRandomGenerator::global()->generate64() >> 1);
    return QRandomGenerator::global()->bounded(qint64(0), highest + 1);
}

// The non-empty pieces of a field with "#" alternatives; empty when the field has none.
QStringList alternatives(const QString &field)
{
    if (!field.contains(QLatin1Char('#')))
        return {};
    return field.split(QLatin1Char('#'), Qt::SkipEmptyParts);
}

// Piece k, or the first piece when k is out of range; the field itself without alternatives.
QString pieceAt(const QString &field, qsizetype k)
{
    const QStringList pieces = alternatives(field);
    if (pieces.isEmpty())
        return field;
    return k < pieces.size() ? pieces.at(k) : pieces.first();
}

qsizetype indexFor(qint64 userNumber, qsizetype count)
{
    return userNumber > 0 ? qsizetype(userNumber % count) : 0;
}

} // namespace

std::optional<qint64> RelayRecordBuilder::parseDecimal(const QString &text)
{
    QString s = text.trimmed();
    bool negative = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        negative = s.startsWith(QLatin1Char('-'));
        s.remove(0, 1);
    }
    if (s.isEmpty())
        return std::nullopt;
    for (const QChar c : std::as_const(s)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 v = (negative ? QLatin1Char('-') + s : s).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

void RelayRecordBuilder::setRandomDrawForTesting(RandomDraw draw)
{
    randomDraw() = std::move(draw);
}

std::optional<ServerEntry> RelayRecordBuilder::build(const Fields &f, qint64 h, bool localNames,
                                                     bool rotating, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::optional<ServerEntry> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };

    // The instance count divides the user number when the host name is built.
    if (const auto num = parseDecimal(f.num); num && *num < 1)
        return fail(QStringLiteral("instance count %1 is below 1").arg(*num));

    const qint64 sort = parseDecimal(f.sort).value_or(0);
    QString nameCn;
    if (sort == 1)
        nameCn = localNames ? f.nameLocal : f.nameEn;
    else
        nameCn = f.nameEn != f.nameLocal ? f.nameEn + QStringLiteral(" - ") + f.nameLocal : f.nameEn;

    // Host first: when it has alternatives, its index also picks the other fields.
    qsizetype k = 0;
    QString host = f.relayHost;
    bool hostPicked = false;
    if (const QStringList hosts = alternatives(f.relayHost); !hosts.isEmpty()) {
        k = indexFor(h, hosts.size());
        host = hosts.at(k);
        hostPicked = true;
    }
    QString user = f.userTemplate;
    if (const QStringList users = alternatives(f.userTemplate); !users.isEmpty()) {
        if (!hostPicked)
            k = indexFor(h, users.size());
        user = k < users.size() ? users.at(k) : users.first();
    }
    const QString relayIndex = pieceAt(f.relayIndex, k);
    const qint64 base = parseDecimal(pieceAt(f.basePort, k)).value_or(80);
    const qint64 count = parseDecimal(pieceAt(f.portCount, k)).value_or(1);
    if (count < 1)
        return fail(QStringLiteral("port count %1 is below 1").arg(count));

    qint64 port = base;
    if (count > 1 && h > 0) {
        const qint64 offset = rotating ? drawUpTo(count - 1) : h % count;
        if (__builtin_add_overflow(base, offset, &port))
            return fail(QStringLiteral("base port %1 plus offset %2 overflows").arg(base).arg(offset));
        nameCn += QLatin1Char('_') + QString::number(offset + 1);
    }
    // The core cannot connect to a port or host outside what TCP and DNS allow. The port is
    // checked after the user's offset, so a record can be usable for one user and not for
    // another.
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("relay port %1 is outside 1 to 65535").arg(port));
    if (!isValidHost(host))
        return fail(QStringLiteral("relay host \"%1\" is not a valid host name or address")
                        .arg(remote_value_log::excerpt(host)));

    if (user.contains(QLatin1String("%s"))) {
        user.replace(QLatin1String("%s"), QString::number(h));
        if (rotating)
            user += QString::number(drawUpTo(9999));
    }
    if (user.contains(QLatin1String("%d"))) {
        if (!rotating && count == std::numeric_limits<qint64>::max())
            return fail(QStringLiteral("port count %1 overflows").arg(count));
        const qint64 value = rotating ? drawUpTo(count) : h % (count + 1);
        user.replace(QLatin1String("%d"), QString::number(value));
    }

    ServerEntry e;
    e.setText(QStringLiteral("id"), f.id);
    e.setText(QStringLiteral("suf"), f.suf);
    e.setText(QStringLiteral("num"), f.num);
    e.setText(QStringLiteral("nameen"), f.nameEn);
    e.setInt(QStringLiteral("sort"), sort);
    e.setText(QStringLiteral("namecn"), nameCn);
    e.setInt(QStringLiteral("vip"), 0);
    e.setInt(QStringLiteral("notcp"), 1);
    e.setText(QStringLiteral("flag"), f.flag);
    e.setInt(QStringLiteral("type"), 4);
    e.setInt(QStringLiteral("kcptun"), 0);
    e.setInt(QStringLiteral("shake"), 0);
    e.setInt(QStringLiteral("port"), 443);
    e.setText(QStringLiteral("flagImg"), f.flag);
    e.setText(QStringLiteral("relayHost"), host);
    e.setText(QStringLiteral("relayIndex"), relayIndex);
    e.setText(QStringLiteral("relayPort"), QString::number(port));
    e.setText(QStringLiteral("relayUser"), user);
    e.setText(QStringLiteral("relayPass"), f.relayPass);
    return e;
}

} // namespace quillon
