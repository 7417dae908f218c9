#include "shell/theme_applier.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace quillon {

void ThemeApplier::apply(const ThemeData &theme)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return;
    }
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
            QApplication::setStyle(fusion);
        }
    }
    QApplication::setPalette(theme.palette);
}

void ThemeApplier::follow(ThemeController *controller)
{
    apply(controller->currentTheme());
    QObject::connect(controller, &ThemeController::themeApplied, controller,
            [](ThemeMode, const ThemeData &theme) { apply(theme); });
}

} // namespace quillon
