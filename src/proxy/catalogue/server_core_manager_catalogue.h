#pragma once

#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

// ServerCoreManager, the proxy engine's toolbox of free functions, is one namespace declared
// by the room that defines each part: the server catalogue here, the builders of the core's
// configuration files in config/server_core_manager_{http,tun,start}.h.
//
// The server catalogue.
namespace ServerCoreManager {

// Server lists come from text settings written by the remote configuration (with built-in
// defaults) and from the user's relay and residential stores. Nothing is cached: every
// call reads its settings anew. Operations that need the user number wait for the account
// service (for a bounded time, see UserNumber) and are therefore tasks.

enum class ServerKind { Standard, Ipv6Only, Mobile, StaticResidential, DynamicResidential, UserRelay };
// The kind of a server id by its numeric value; an id that is not a number counts as 0.
ServerKind kindOfId(const QString &id);

// True when the interface language is Chinese (setting "app_language" contains "zh_").
bool isChineseUser();

// The standard catalogue (setting "tavorosrvlists"), in catalogue order, and the records
// of it whose "vip" is the text "0", "1" or "2".
QList<ServerEntry> getAllServersList();
QList<ServerEntry> getStandardServers();
QList<ServerEntry> getAdvancedServers();
QList<ServerEntry> getSuperServers();

// The relay catalogues, sorted by "sort" (stable).
QCoro::Task<QList<ServerEntry>> getOnlyIPV6Servers();
QCoro::Task<QList<ServerEntry>> getMobileServers();
QCoro::Task<QList<ServerEntry>> getStaticResidentialServers();
// The user's residential allocations followed by the catalogue's residential records.
QCoro::Task<QList<ServerEntry>> getDynamicResidentialServers();
// The user's own relays.
QList<ServerEntry> getKivoraServers();

// The record for an id, with "domain" added as its last key: the first record of the id's
// kind with that id, else the first record of the kind, else the first standard record;
// empty only when all of those lists are empty.
QCoro::Task<std::optional<ServerEntry>> getServerById(const QString &id);
// getServerById of setting "tavoroserver" (default "1").
QCoro::Task<std::optional<ServerEntry>> getCurrentServer();

// The host name the core connects to: suf itself when it contains ".", else suf with the
// user's instance number (two digits at least) in front of the chosen server domain.
QCoro::Task<QString> getServerDomain(const QString &suf, const QString &num);
QCoro::Task<QString> getServerDomainWithSrv(const ServerEntry &entry);
// The user number (never negative).
QCoro::Task<qint64> getUserIntId();

// Setting "usedDomain" when it exists, else getInitServerMainDomain().
QCoro::Task<QString> getServerMainDomain();
// The item of setting "srvdomains" that the user number picks.
QCoro::Task<QString> getInitServerMainDomain();
bool setServerMainDomain(const QString &domain);

// Server domains and account-API addresses with their numbered (translated) labels, in
// setting order.
QList<QPair<QString, QString>> getServerHostList();
QList<QPair<QString, QString>> getAuthAPIHostList();

} // namespace ServerCoreManager

} // namespace quillon
