#pragma once

#include "proxy/core_listen_settings.h"
#include "proxy/server_entry.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

// The proxy engine's static toolbox: the server catalogue and every configuration file that
// the native proxy core reads. Each group of operations is implemented in its own source
// file (server_core_manager_<group>.cpp).
class ServerCoreManager {
public:
    // ---- Server catalogue (server_core_manager_catalogue.cpp) ----
    // Server lists come from text settings written by the remote configuration (with built-in
    // defaults) and from the user's relay and residential stores. Nothing is cached: every
    // call reads its settings anew. Operations that need the user number wait for the account
    // service (for a bounded time, see UserNumber) and are therefore tasks.

    enum class ServerKind { Standard, Ipv6Only, Mobile, StaticResidential, DynamicResidential, UserRelay };
    // The kind of a server id by its numeric value; an id that is not a number counts as 0.
    static ServerKind kindOfId(const QString &id);

    // True when the interface language is Chinese (setting "app_language" contains "zh_").
    static bool isChineseUser();

    // The standard catalogue (setting "tavorosrvlists"), in catalogue order, and the records
    // of it whose "vip" is the text "0", "1" or "2".
    static QList<ServerEntry> getAllServersList();
    static QList<ServerEntry> getStandardServers();
    static QList<ServerEntry> getAdvancedServers();
    static QList<ServerEntry> getSuperServers();

    // The relay catalogues, sorted by "sort" (stable).
    static QCoro::Task<QList<ServerEntry>> getOnlyIPV6Servers();
    static QCoro::Task<QList<ServerEntry>> getMobileServers();
    static QCoro::Task<QList<ServerEntry>> getStaticResidentialServers();
    // The user's residential allocations followed by the catalogue's residential records.
    static QCoro::Task<QList<ServerEntry>> getDynamicResidentialServers();
    // The user's own relays.
    static QList<ServerEntry> getKivoraServers();

    // The record for an id, with "domain" added as its last key: the first record of the id's
    // kind with that id, else the first record of the kind, else the first standard record;
    // empty only when all of those lists are empty.
    static QCoro::Task<std::optional<ServerEntry>> getServerById(const QString &id);
    // getServerById of setting "tavoroserver" (default "1").
    static QCoro::Task<std::optional<ServerEntry>> getCurrentServer();

    // The host name the core connects to: suf itself when it contains ".", else suf with the
    // user's instance number (two digits at least) in front of the chosen server domain.
    static QCoro::Task<QString> getServerDomain(const QString &suf, const QString &num);
    static QCoro::Task<QString> getServerDomainWithSrv(const ServerEntry &entry);
    // The user number (never negative).
    static QCoro::Task<qint64> getUserIntId();

    // Setting "usedDomain" when it exists, else getInitServerMainDomain().
    static QCoro::Task<QString> getServerMainDomain();
    // The item of setting "srvdomains" that the user number picks.
    static QCoro::Task<QString> getInitServerMainDomain();
    static bool setServerMainDomain(const QString &domain);

    // Server domains and account-API addresses with their numbered (translated) labels, in
    // setting order.
    static QList<QPair<QString, QString>> getServerHostList();
    static QList<QPair<QString, QString>> getAuthAPIHostList();



    // ---- HTTP filter configuration and rule files (server_core_manager_http.cpp) ----
    // Files go into the data folder (CommonUtil::getMydataDirectory). Every file is replaced
    // atomically; a file that cannot be written raises std::runtime_error to the caller.

    // Writes http_<httpPort>.conf (building Default.acl and the rule databases first) and
    // answers its path. The listening address and port are those of `listen`; without it,
    // those the current settings decide.
    static QString buildAllHttpConfig(const CoreListenSettings &listen);
    static QString buildAllHttpConfig() { return buildAllHttpConfig(CoreListenSettings::current()); }
    // Makes sure the four rule databases exist in defdb/, unpacking the bundled archive when
    // any is missing. Answers the path of defdb/geoip.dat, or the empty text on failure.
    static QString checkHttpRuleDataAndUnzip();
    // Writes Default.acl: the global-mode rules, or the enabled user rule sets followed by
    // the final rule block. Answers its path.
    static QString buildUserActionToFile();
    // The text of rules/<name>.txt in the data folder ("\n" when it does not exist).
    static QString getUserActionFromFileName(const QString &name);
    // The file's text, or "\n" when it does not exist.
    static QString getUserActionFromFile(const QString &path);
    static QString getFinalRule();
    static QString buildGlobalAction();
    // The address of the proxy auto-configuration script served on the loopback port.
    static QString buildPacFile(const ServerEntry &server = ServerEntry());
    // The port of the loopback HTTP server: the one it is bound to while it runs (with
    // setting `valid_port` 0 a free port of the system's choosing), else the setting.
    static qint64 loopbackServerPort();
    // Once per installation: imports the earlier product's rule file as the rule set "Default".
    static void checkFirstRun();

    // The folder of the filter's page templates ("templatecn" in a Chinese interface, else
    // "template"): the application bundle's copy when it has one, else the copy built into
    // the program, kept up to date in the data folder.
    static QString getHttpTemplateDir();
    // True for a rule-set name that stays inside the rules folder: no path separator, no
    // "..", no NUL.
    static bool isSafeRuleSetName(const QString &name);
    // Test seam: the archive holding the rule databases (a Qt resource by default).
    static void setRuleDataArchivePath(const QString &path);
    static QString defaultRuleDataArchivePath();



    // ---- TUN configuration and advanced rules file (server_core_manager_tun.cpp) ----

    // Writes the TUN engine's configuration and answers the path written.
    static QCoro::Task<QString> buildTunConfig();
    static QCoro::Task<QString> buildTunSystemConfig();
    // The advanced rules text, trimmed; empty when there is none or it cannot be read.
    static QString loadAdvancedRulesFromFile();
    // Stores the trimmed text as the advanced rules; false when it cannot be written.
    static bool saveAdvancedRulesToFile(const QString &text);
    // Comma-separated application names as the inside of a JSON array of strings.
    static QString _formatAppListToJSON(const QString &list);



    // ---- Start and proxy configuration files (server_core_manager_start.cpp) ----

    // Writes every configuration file of a start of `server` and answers the path of the
    // start configuration. Every file takes the server from this one record (drawing it again
    // would pick other relay alternatives) and the listening and sharing values from
    // `listen`. File-system failures reach the caller.
    static QCoro::Task<QString> buildMorvexConfig(ServerEntry server, CoreListenSettings listen);
    // Writes the proxy configuration of `server` and answers the path written.
    static QCoro::Task<QString> buildProxyConfig(QString httpConfigPath, ServerEntry server,
                                                 CoreListenSettings listen);



};

} // namespace quillon
