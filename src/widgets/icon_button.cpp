#include "widgets/icon_button.h"

#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QToolButton>

namespace quillon {

QToolButton *smallIconButton(QWidget *parent, const QString &icon, const QString &tooltip, const QColor &colour, int side)
{
    auto *b = new QToolButton(parent);
    KitStyle::setKind(b, "icon");
    b->setFixedSize(side, side);
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(KitIcons::icon(icon, colour, 18));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    return b;
}

} // namespace quillon
