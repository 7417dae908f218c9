#pragma once

#include "proxy/catalogue/server_entry.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillon {

// Turns the raw fields of one relay server (a catalogue record or a stored residential
// allocation) into the ServerEntry the core receives: picks among "#"-separated alternatives
// by the user number, spreads users over consecutive relay ports and fills the user-name
// template.
class RelayRecordBuilder {
public:
    struct Fields {
        QString id;
        QString suf;
        QString num;
        QString nameEn;
        QString nameLocal;
        QString relayIndex;
        QString relayHost;
        QString basePort;
        QString portCount;
        QString userTemplate;
        QString relayPass;
        QString flag;
        QString sort;
    };

    // A uniformly distributed draw in 0..highest (inclusive); highest is never negative.
    using RandomDraw = std::function<qint64(qint64 highest)>;

    // userNumber: the user number that picks alternatives (never negative);
    // localNames: whether sort-1 records show nameLocal; rotating: random port offsets and
    // user suffixes instead of ones derived from the user number.
    // Empty, with the reason in *problem, when the record cannot be used: an instance count or
    // port count below 1, a relay port (after this user's offset) outside 1 to 65535, or a
    // relay host that is neither a valid host name nor an IP address.
    static std::optional<ServerEntry> build(const Fields &fields, qint64 userNumber, bool localNames,
                                            bool rotating, QString *problem);

    // A decimal integer with optional sign and surrounding blanks; empty when it is not one.
    static std::optional<qint64> parseDecimal(const QString &text);

    // The test seam of the random draws; an empty function restores the real generator.
    static void setRandomDrawForTesting(RandomDraw draw);
};

} // namespace quillon
