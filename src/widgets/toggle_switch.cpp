#include "widgets/toggle_switch.h"

#include "widgets/kit_style.h"

#include <QPainter>

namespace quillon {

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    QColor fill = on ? KitStyle::primary(pal) : pal.color(QPalette::AlternateBase);
    QColor border = on ? fill : pal.color(QPalette::Mid);
    if (!isEnabled()) {
        fill.setAlphaF(0.4f);
        border.setAlphaF(0.4f);
    }
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = on ? track.height() - 6 : track.height() - 10;
    const qreal x = on ? track.right() - 3 - knob : track.left() + 5;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Mid));
    p.drawEllipse(QRectF(x, track.center().y() - knob / 2, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(KitStyle::primary(pal), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

} // namespace quillon
