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

ElidedLabel::ElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(m_text) > contentsRect().width();
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_text, Qt::ElideRight, box.width()));
}

} // namespace quillon

#include "widgets/kit_icons.h"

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
