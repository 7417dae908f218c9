#include "nettools/app_download_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("apps")) {
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 2; ++col)
                p.drawRoundedRect(QRectF(4 + col * 9, 4 + row * 9, 7, 7), 1.5, 1.5);
        }
    } else if (name == QLatin1String("phone")) {
        p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
    } else if (name == QLatin1String("android")) {
        QPainterPath head;
        head.moveTo(5, 17);
        head.lineTo(5, 14);
        head.arcTo(QRectF(5, 7, 14, 14), 180, -180);
        head.lineTo(19, 17);
        head.closeSubpath();
        p.drawPath(head);
        p.drawLine(QPointF(7.5, 5), QPointF(9, 7.8));
        p.drawLine(QPointF(16.5, 5), QPointF(15, 7.8));
        p.drawPoint(QPointF(9.5, 12.5));
        p.drawPoint(QPointF(14.5, 12.5));
    } else if (name == QLatin1String("laptop")) {
        p.drawRoundedRect(QRectF(5, 5, 14, 10), 1.5, 1.5);
        p.drawLine(QPointF(2.5, 18.5), QPointF(21.5, 18.5));
    } else if (name == QLatin1String("windows")) {
        p.drawRect(QRectF(4, 4, 7, 7));
        p.drawRect(QRectF(13, 4, 7, 7));
        p.drawRect(QRectF(4, 13, 7, 7));
        p.drawRect(QRectF(13, 13, 7, 7));
    } else if (name == QLatin1String("terminal")) {
        p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(7, 9.5), QPointF(10, 12), QPointF(7, 14.5)});
        p.drawLine(QPointF(12, 15), QPointF(16.5, 15));
    } else if (name == QLatin1String("devices")) {
        p.drawRoundedRect(QRectF(2.5, 5, 13, 9.5), 1.5, 1.5);
        p.drawLine(QPointF(6, 18), QPointF(12, 18));
        p.drawRoundedRect(QRectF(15.5, 9, 6, 11), 1.5, 1.5);
    } else if (name == QLatin1String("gamepad")) {
        p.drawRoundedRect(QRectF(2.5, 7, 19, 11), 5, 5);
        p.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
        p.drawLine(QPointF(8, 10.5), QPointF(8, 14.5));
        p.drawPoint(QPointF(15, 11.5));
        p.drawPoint(QPointF(17.5, 13.8));
    } else if (name == QLatin1String("tv")) {
        p.drawRoundedRect(QRectF(2.5, 5, 19, 12.5), 2, 2);
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
    } else if (name == QLatin1String("settop_box")) {
        p.drawRoundedRect(QRectF(2.5, 9, 19, 7.5), 1.5, 1.5);
        p.drawPoint(QPointF(6, 12.75));
        p.drawLine(QPointF(12, 12.75), QPointF(18, 12.75));
        p.drawLine(QPointF(5, 16.5), QPointF(5, 18.5));
        p.drawLine(QPointF(19, 16.5), QPointF(19, 18.5));
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap appDownloadIcon(const QString &name, const QColor &color, int size, qreal dpr)
{
    return KitIcons::render(&draw, name, color, size, dpr);
}

} // namespace quillon
