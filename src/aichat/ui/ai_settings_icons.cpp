#include "aichat/ui/ai_settings_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("robot")) {
        p.drawRoundedRect(QRectF(4.5, 8, 15, 11.5), 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 4.5));
        p.drawEllipse(QPointF(12, 3.8), 0.8, 0.8);
        p.drawEllipse(QPointF(9, 13), 1.2, 1.2);
        p.drawEllipse(QPointF(15, 13), 1.2, 1.2);
        p.drawLine(QPointF(2.5, 12), QPointF(2.5, 15.5));
        p.drawLine(QPointF(21.5, 12), QPointF(21.5, 15.5));
    } else if (name == QLatin1String("chat")) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
        p.drawPath(bubble);
        p.drawPolyline(QPolygonF{QPointF(8, 16.5), QPointF(7, 20.5), QPointF(12, 16.5)});
        p.drawLine(QPointF(8, 9), QPointF(16, 9));
        p.drawLine(QPointF(8, 12.5), QPointF(13.5, 12.5));
    } else if (name == QLatin1String("duplicate")) {
        p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(5.5, 15.5), QPointF(3.5, 15.5), QPointF(3.5, 3.5), QPointF(15.5, 3.5),
                                 QPointF(15.5, 5.5)});
        p.drawLine(QPointF(14.5, 11.5), QPointF(14.5, 17.5));
        p.drawLine(QPointF(11.5, 14.5), QPointF(17.5, 14.5));
    } else if (name == QLatin1String("sparkle")) {
        QPainterPath star;
        star.moveTo(12, 3);
        star.quadTo(13, 11, 21, 12);
        star.quadTo(13, 13, 12, 21);
        star.quadTo(11, 13, 3, 12);
        star.quadTo(11, 11, 12, 3);
        p.drawPath(star);
    } else if (name == QLatin1String("model")) {
        p.drawRoundedRect(QRectF(6.5, 6.5, 11, 11), 2, 2);
        p.drawRect(QRectF(10, 10, 4, 4));
        for (double x : {9.5, 14.5}) {
            p.drawLine(QPointF(x, 3), QPointF(x, 6.5));
            p.drawLine(QPointF(x, 17.5), QPointF(x, 21));
            p.drawLine(QPointF(3, x), QPointF(6.5, x));
            p.drawLine(QPointF(17.5, x), QPointF(21, x));
        }
    } else if (name == QLatin1String("send")) {
        p.drawPolygon(QPolygonF{QPointF(3.5, 4), QPointF(21, 12), QPointF(3.5, 20), QPointF(6.5, 12)});
        p.drawLine(QPointF(6.5, 12), QPointF(13, 12));
    } else if (name == QLatin1String("playlist_add")) {
        p.drawLine(QPointF(3.5, 6), QPointF(15, 6));
        p.drawLine(QPointF(3.5, 11), QPointF(15, 11));
        p.drawLine(QPointF(3.5, 16), QPointF(10.5, 16));
        p.drawLine(QPointF(17, 13), QPointF(17, 21));
        p.drawLine(QPointF(13, 17), QPointF(21, 17));
    } else {
        return false;
    }
    return true;
}

} // namespace

QIcon AISettingsIcons::icon(const QString &name, const QColor &color, int size)
{
    return KitIcons::renderIcon(&draw, name, color, size);
}

} // namespace quillon
