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
    } else if (name == QLatin1String("add")) {
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    } else if (name == QLatin1String("download")) {
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF{QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)});
        p.drawPolyline(QPolygonF{QPointF(4.5, 15.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5), QPointF(19.5, 15.5)});
    } else if (name == QLatin1String("edit")) {
        QPainterPath pen;
        pen.moveTo(4.5, 19.5);
        pen.lineTo(5.5, 15);
        pen.lineTo(15.5, 5);
        pen.lineTo(19, 8.5);
        pen.lineTo(9, 18.5);
        pen.closeSubpath();
        p.drawPath(pen);
        p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
    } else if (name == QLatin1String("delete")) {
        p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
        p.drawPolyline(QPolygonF{QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)});
        p.drawPolyline(QPolygonF{QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)});
        p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 16.5));
        p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 16.5));
    } else if (name == QLatin1String("paste")) {
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
    } else if (name == QLatin1String("check")) {
        p.drawPolyline(QPolygonF{QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)});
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
    QPixmap pixmap(qRound(size * dpr), qRound(size * dpr));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * dpr / 24.0, size * dpr / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const bool drawn = draw(p, name);
    p.end();
    if (!drawn)
        return KitIcons::pixmap(name, color, size, dpr);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QIcon RelayIcons::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pm = pixmap(name, color, size, dpr);
        icon.addPixmap(pm, QIcon::Normal);
        icon.addPixmap(pm, QIcon::Active);
    }
    return icon;
}

} // namespace quillon
