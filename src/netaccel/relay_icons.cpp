#include "netaccel/relay_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

// Draws a known icon on the 24 x 24 grid; false for a name this set does not have.
bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("relay")) {
        // Two opposite arrows: traffic handed on.
        p.drawLine(QPointF(4, 8), QPointF(19, 8));
        p.drawPolyline(QPolygonF{QPointF(15.5, 4.5), QPointF(19, 8), QPointF(15.5, 11.5)});
        p.drawLine(QPointF(20, 16), QPointF(5, 16));
        p.drawPolyline(QPolygonF{QPointF(8.5, 12.5), QPointF(5, 16), QPointF(8.5, 19.5)});
    } else if (name == QLatin1String("server")) {
        p.drawRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
        p.drawPoint(QPointF(7.5, 7.5));
        p.drawPoint(QPointF(7.5, 16.5));
    } else if (name == QLatin1String("tag")) {
        QPainterPath tag;
        tag.moveTo(3.5, 12);
        tag.lineTo(3.5, 4.5);
        tag.lineTo(11, 4.5);
        tag.lineTo(20, 13.5);
        tag.lineTo(12.5, 21);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(7.8, 8.8), 1.2, 1.2);
    } else if (name == QLatin1String("port")) {
        p.drawLine(QPointF(9.5, 4), QPointF(7.5, 20));
        p.drawLine(QPointF(16.5, 4), QPointF(14.5, 20));
        p.drawLine(QPointF(4.5, 9), QPointF(19.5, 9));
        p.drawLine(QPointF(4, 15), QPointF(19, 15));
    } else if (name == QLatin1String("location")) {
        QPainterPath pin;
        pin.moveTo(12, 21);
        pin.cubicTo(7, 15.5, 5, 12.5, 5, 9.5);
        pin.cubicTo(5, 5.5, 8.2, 3, 12, 3);
        pin.cubicTo(15.8, 3, 19, 5.5, 19, 9.5);
        pin.cubicTo(19, 12.5, 17, 15.5, 12, 21);
        p.drawPath(pin);
        p.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
    } else if (name == QLatin1String("city")) {
        p.drawPolyline(QPolygonF{QPointF(3.5, 20), QPointF(3.5, 9), QPointF(9.5, 9), QPointF(9.5, 20)});
        p.drawPolyline(QPolygonF{QPointF(9.5, 20), QPointF(9.5, 4), QPointF(17, 4), QPointF(17, 20)});
        p.drawPolyline(QPolygonF{QPointF(17, 11), QPointF(20.5, 11), QPointF(20.5, 20)});
        p.drawLine(QPointF(2.5, 20), QPointF(21.5, 20));
        p.drawLine(QPointF(12.5, 8), QPointF(14, 8));
        p.drawLine(QPointF(12.5, 12), QPointF(14, 12));
        p.drawLine(QPointF(12.5, 16), QPointF(14, 16));
    } else if (name == QLatin1String("count")) {
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap RelayIcons::pixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    return KitIcons::render(&draw, name, color, size, dpr);
}

QIcon RelayIcons::icon(const QString &name, const QColor &color, int size)
{
    return KitIcons::renderIcon(&draw, name, color, size);
}

} // namespace quillon
