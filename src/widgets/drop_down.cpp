#include "widgets/drop_down.h"

#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace quillon {

void DropDown::paintEvent(QPaintEvent *)
{
    // The box and its text as the style draws them, but not the style's own arrow: the chevron
    // below is the only one, with or without the kit's sheet on the surface.
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.subControls &= ~QStyle::SC_ComboBoxArrow;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        if (currentIndex() < 0 && !placeholderText().isEmpty())
            option.currentText = placeholderText();
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
    QPainter p(this);
    const QColor color = isEnabled() ? KitStyle::muted(palette()) : palette().color(QPalette::Disabled, QPalette::Text);
    const int size = 18;
    p.drawPixmap(QPoint(width() - size - 8, (height() - size) / 2),
            KitIcons::pixmap(QStringLiteral("expand_more"), color, size, devicePixelRatioF()));
}

} // namespace quillon
