#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillon {

// Who may change a setting. Every setting name the code reads or writes stands in
// SettingTable with one of these; the remote configuration stores only what its class allows
// and refuses every other name, so a new setting is never changed remotely by default.
enum class SettingClass {
    // The maker's configuration may set it: feature switches, texts, lists, versions, alerts.
    Remote,
    // Remote, but only as an https address (hosts that pages load script from).
    RemoteHttps,
    // An address that receives the user's credentials, tokens or keys, or that serves the
    // configuration itself: remotely only as an https address within the maker's domains.
    MakerHttps,
    // As MakerHttps, for a ";"-separated list of such addresses (each judged alone).
    MakerHttpsList,
    // Never set remotely: the user's data, choices and secrets, this machine's own state, what
    // opens the machine to others, what decides how local data is read or where the app's own
    // traffic goes.
    LocalOnly,
};

class SettingTable {
public:
    struct Entry {
        QString name;
        SettingClass settingClass;
    };
    // Settings whose names are made at run time: a fixed prefix and a part that varies (an
    // id). An empty prefix means the names are the ids themselves (a model's enable flag is
    // named after the model), so no name is recognised as one of them.
    struct Family {
        QString id;
        QString prefix;
        SettingClass settingClass;
    };

    static const QList<Entry> &entries();
    static const QList<Family> &families();

    // The class of `name`: an entry of that name, else a family whose non-empty prefix it
    // starts with. Empty for a name this version does not use.
    static std::optional<SettingClass> classOf(const QString &name);
    static const Family *family(const QString &id);
};

} // namespace quillon
