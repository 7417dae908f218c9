#include "nettools/network_check_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("scanner")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 5, 5);
        p.drawLine(QPointF(12, 12), QPointF(18.4, 5.6));
        p.drawPoint(QPointF(12, 12));
    } else if (name == QLatin1String("search")) {
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
    } else if (name == QLatin1String("stop")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
    } else if (name == QLatin1String("refresh")) {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
        arc.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
        p.drawPath(arc);
        p.drawPolyline(QPolygonF{QPointF(15.8, 2.5), QPointF(15.8, 6.1), QPointF(19.4, 6.1)});
    } else if (name == QLatin1String("arrow")) {
        p.drawPolyline(QPolygonF{QPointF(9, 5.5), QPointF(15.5, 12), QPointF(9, 18.5)});
    } else if (name == QLatin1String("chevron_up")) {
        p.drawPolyline(QPolygonF{QPointF(6, 14.5), QPointF(12, 8.5), QPointF(18, 14.5)});
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap NetworkCheckIcons::pixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    return KitIcons::render(&draw, name, color, size, dpr);
}

QIcon NetworkCheckIcons::icon(const QString &name, const QColor &color, int size)
{
    return KitIcons::renderIcon(&draw, name, color, size);
}

} // namespace quillon
