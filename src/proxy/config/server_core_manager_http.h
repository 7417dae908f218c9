#pragma once

#include "proxy/catalogue/server_entry.h"
#include "proxy/config/core_listen_settings.h"

#include <QString>

namespace quillon {

// ServerCoreManager's HTTP filter configuration and rule files.
namespace ServerCoreManager {

// Files go into the data folder (CommonUtil::getMydataDirectory). Every file is replaced
// atomically; a file that cannot be written raises std::runtime_error to the caller.

// Writes http_<httpPort>.conf (building Default.acl and the rule databases first) and
// answers its path. The listening address and port are those of `listen`; without it,
// those the current settings decide.
QString buildAllHttpConfig(const CoreListenSettings &listen);
inline QString buildAllHttpConfig() { return buildAllHttpConfig(CoreListenSettings::current()); }
// Makes sure the four rule databases exist in defdb/, unpacking the bundled archive when
// any is missing. Answers the path of defdb/geoip.dat, or the empty text on failure.
QString checkHttpRuleDataAndUnzip();
// Writes Default.acl: the global-mode rules, or the enabled user rule sets followed by
// the final rule block. Answers its path.
QString buildUserActionToFile();
// The text of rules/<name>.txt in the data folder ("\n" when it does not exist).
QString getUserActionFromFileName(const QString &name);
// The file's text, or "\n" when it does not exist.
QString getUserActionFromFile(const QString &path);
QString getFinalRule();
QString buildGlobalAction();
// The address of the proxy auto-configuration script served on the loopback port.
QString buildPacFile(const ServerEntry &server = ServerEntry());
// The port of the loopback HTTP server: the one it is bound to while it runs (with
// setting `valid_port` 0 a free port of the system's choosing), else the setting.
qint64 loopbackServerPort();
// Once per installation: imports the earlier product's rule file as the rule set "Default".
void checkFirstRun();

// The folder of the filter's page templates ("templatecn" in a Chinese interface, else
// "template"): the application bundle's copy when it has one, else the copy built into
// the program, kept up to date in the data folder.
QString getHttpTemplateDir();
// True for a rule-set name that stays inside the rules folder: no path separator, no
// "..", no NUL.
bool isSafeRuleSetName(const QString &name);
// Test seam: the archive holding the rule databases (a Qt resource by default).
void setRuleDataArchivePath(const QString &path);
QString defaultRuleDataArchivePath();

} // namespace ServerCoreManager

} // namespace quillon
