#pragma once

#include <QString>
#include <QVariantMap>

namespace quillon {

// The proxy engine's static toolbox: the server catalogue and every configuration file that
// the native proxy core reads. Each group of operations is implemented in its own source
// file (server_core_manager_<group>.cpp).
class ServerCoreManager {
public:
    // ---- Server catalogue (server_core_manager_catalogue.cpp) ----

    // True when the interface language is Chinese (setting "app_language" contains "zh_").
    static bool isChineseUser();



    // ---- HTTP filter configuration and rule files (server_core_manager_http.cpp) ----
    // Files go into the data folder (CommonUtil::getMydataDirectory). Every file is replaced
    // atomically; a file that cannot be written raises std::runtime_error to the caller.

    // Writes http_<httpPort>.conf (building Default.acl and the rule databases first) and
    // answers its path.
    static QString buildAllHttpConfig();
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
    static QString buildPacFile(const QVariantMap &server = {});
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



    // ---- Start and proxy configuration files (server_core_manager_start.cpp) ----



};

} // namespace quillon
