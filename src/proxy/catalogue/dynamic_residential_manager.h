#pragma once

#include "proxy/catalogue/relay_store_file.h"
#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

// A stored residential allocation: an ordered map whose values are texts.
using ResidentialEntry = ServerEntry;

// The user's dynamic residential servers, one entry per allocated exit, kept in
// "dynamic_residential_servers.json" of the data folder and mirrored, after every change, in
// setting "dynamicResidentialServers". Ids start at 101000. Every read goes to the file;
// changes read the whole list, change it and write it back, so callers make them one at a
// time. Changes that cannot be saved throw ServerStoreError.
class DynamicResidentialManager {
public:
    static inline const QString kFileName = QStringLiteral("dynamic_residential_servers.json");
    static inline const QString kMirrorKey = QStringLiteral("dynamicResidentialServers");
    static inline const QString kDefaultPrefix = QStringLiteral("relay");
    static constexpr qint64 kFirstId = 101000;

    struct NewEntry {
        QString countryCode;
        QString countryName;
        QString displayName;
        QString relayHost;
        QString relayIndex;
        QString relayUser;
    };

    static QList<ResidentialEntry> getAll();
    // One ServerEntry per stored entry, ordered by "sort" and then newest id first. An entry
    // whose values cannot be used is left out with a log line.
    static QCoro::Task<QList<ServerEntry>> getAllForHash();
    static ResidentialEntry add(const NewEntry &entry);
    // Appends the entries with consecutive ids, in order, and saves once: when the store file
    // cannot be written, none of them is stored. (The settings mirror is written after the
    // file; should that fail, the file already holds them and the error is still raised.)
    static QList<ResidentialEntry> addAll(const QList<NewEntry> &entries);
    static void saveAll(const QList<ResidentialEntry> &entries);
    // Removes every entry with this id and saves (also when none matched).
    static void deleteById(const QString &id);
    // Removes every entry whose "flag" starts with the code and saves.
    static void deleteByCountry(const QString &code);
    static std::optional<ResidentialEntry> getById(const QString &id);
};

} // namespace quillon
