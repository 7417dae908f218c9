#include "core/appearance/app_translations.h"

#include "core/platform/service_locator.h"

namespace quillon {

QHash<QString, TranslationController::Map> AppTranslations::keys()
{
    if (const auto *controller = ServiceLocator::find<TranslationController>()) {
        return controller->translations();
    }
    return {};
}

QString AppTranslations::text(const QString &key, const QVariantMap &params)
{
    return trKey(key, params);
}

} // namespace quillon
