#pragma once

#include "core/appearance/translation_controller.h"

#include <QHash>
#include <QString>

namespace quillon {

// The translations the screens look texts up in: a copy of the registered
// TranslationController's maps, taken when asked for.
class AppTranslations {
public:
    // Locale code -> flat map of key to text; empty when no controller is registered.
    static QHash<QString, TranslationController::Map> keys();
    // Same as trKey: the text of a key in the current language, "@name" filled.
    static QString text(const QString &key, const QVariantMap &params = {});
};

} // namespace quillon
