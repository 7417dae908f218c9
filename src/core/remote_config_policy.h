#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// What the remote configuration may set. It may set any setting of any subsystem, except:
// - an address that receives the user's credentials, session tokens or API keys, or that
//   serves the configuration itself: only an https address within the maker's domains
//   (maker_hosts::makerDomains());
// - the user's own data and what opens the machine to others (custom models and their keys,
//   the encrypted settings, the listen address, sharing and its credentials, the LAN
//   servers' ports and folders, the maker-domain list itself): never;
// - a host that exported pages load script from: only https.
class RemoteConfigPolicy {
public:
    enum class Verdict {
        Accept,
        LocalOnly,     // never set remotely
        NotMakerHttps, // must be an https address within the maker's domains
        NotHttps,      // must be an https address
    };

    // Addresses holding several ";"-separated addresses, each judged alone.
    static const QStringList kCredentialAddressKeys;
    static const QStringList kCredentialAddressListKeys;
    static const QStringList kLocalOnlyKeys;
    static const QStringList kScriptHostKeys;

    static Verdict judge(const QString &name, const QString &value);
    // Why an entry of that verdict is refused (for the log; never holds the value).
    static QString reason(Verdict verdict);
    // Whether `text` is an https address of a host within `domains`.
    static bool isMakerHttpsAddress(const QString &text, const QStringList &domains);
};

} // namespace quillon
