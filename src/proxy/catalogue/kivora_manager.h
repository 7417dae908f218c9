#pragma once

#include "proxy/catalogue/relay_store_file.h"
#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillon {

// A stored user relay: an ordered map of text keys (plus the integer times).
using RelayEntry = ServerEntry;

// The user's own SOCKS5 relays, kept in "kivora_servers.json" of the data folder. Each hangs
// on a parent server of setting "kivoraSrvs" from which it takes its host and names. Ids
// start at 1000001. The relay password is stored encrypted under the device identifier and
// answered decrypted. Changes that cannot be saved throw ServerStoreError.
class KivoraManager {
public:
    static inline const QString kFileName = QStringLiteral("kivora_servers.json");
    static inline const QString kParentsKey = QStringLiteral("kivoraSrvs");
    static constexpr qint64 kLowestId = 1000000;
    static const QString kDefaultParents;

    struct ParentServer {
        QString id;
        QString suf;
        qint64 num = 1;
        QString nameen;
        QString namecn;
    };

    struct RelayFields {
        QString displayName;
        QString parentId;
        QString relayHost;
        QString relayPass;
        QString relayPort;
        QString relayUser;
    };

    static QList<RelayEntry> getAll();
    static QList<ParentServer> getParentServers();
    // One ServerEntry per relay whose parent is listed, in file order.
    static QList<ServerEntry> getAllForHash();
    static RelayEntry add(const RelayFields &relay);
    // False (nothing written) when no relay has the id.
    static bool update(const QString &id, const RelayFields &relay);
    // False (nothing written) when no relay has the id.
    static bool deleteById(const QString &id);
    static std::optional<RelayEntry> getById(const QString &id);
};

} // namespace quillon
