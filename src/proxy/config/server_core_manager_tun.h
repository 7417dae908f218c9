#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace quillon {

// ServerCoreManager's TUN configuration and advanced rules file.
namespace ServerCoreManager {

// Writes the TUN engine's configuration and answers the path written.
QCoro::Task<QString> buildTunConfig();
QCoro::Task<QString> buildTunSystemConfig();
// The advanced rules text, trimmed; empty when there is none or it cannot be read.
QString loadAdvancedRulesFromFile();
// Stores the trimmed text as the advanced rules; false when it cannot be written.
bool saveAdvancedRulesToFile(const QString &text);
// Comma-separated application names as the inside of a JSON array of strings.
QString _formatAppListToJSON(const QString &list);

} // namespace ServerCoreManager

} // namespace quillon
