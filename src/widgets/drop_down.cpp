#include "widgets/drop_down.h"

#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QPainter>

namespace quillon {

void DropDown::paintEvent(QPaintEvent *event)
{
    QComboBox::paintEvent(event);
    QPainter p(this);
    const QColor color = isEnabled() ? KitStyle::muted(palette()) : palette().color(QPalette::Disabled, QPalette::Text);
    const int size = 18;
    p.drawPixmap(QPoint(width() - size - 8, (height() - size) / 2),
            KitIcons::pixmap(QStringLiteral("chevron_down"), color, size, devicePixelRatioF()));
}

} // namespace quillon
