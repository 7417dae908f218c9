#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// What the remote configuration may set: what the settings table (SettingTable) allows for
// each name. A name the table does not hold is refused, as is a local-only one; an address
// that receives the user's credentials or serves the configuration is taken only as an https
// address within the maker's domains (maker_hosts::makerDomains()); a host that exported
// pages load script from only as https.
class RemoteConfigPolicy {
public:
    enum class Verdict {
        Accept,
        Unknown,       // no setting of this name is used by this version
        LocalOnly,     // never set remotely
        NotMakerHttps, // must be an https address within the maker's domains
        NotHttps,      // must be an https address
    };

    static Verdict judge(const QString &name, const QString &value);
    // Why an entry of that verdict is refused (for the log; never holds the value).
    static QString reason(Verdict verdict);
    // Whether `text` is an https address of a host within `domains`.
    static bool isMakerHttpsAddress(const QString &text, const QStringList &domains);
};

} // namespace quillon
