#include "proxy/server_core_manager.h"

#include "core/app_setting.h"

namespace quillon {

bool ServerCoreManager::isChineseUser()
{
    return AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString())
        .contains(QLatin1String("zh_"));
}

} // namespace quillon
