#include "aichat/ui/chat_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

void drawFolder(QPainter &p, bool open)
{
    QPainterPath path;
    path.moveTo(3, 7);
    path.lineTo(3, 18.5);
    path.quadTo(3, 20, 4.5, 20);
    path.lineTo(19.5, 20);
    path.quadTo(21, 20, 21, 18.5);
    path.lineTo(21, 9.5);
    path.quadTo(21, 8, 19.5, 8);
    path.lineTo(12, 8);
    path.lineTo(10, 5);
    path.lineTo(4.5, 5);
    path.quadTo(3, 5, 3, 7);
    p.drawPath(path);
    if (open) {
        p.drawLine(QPointF(3, 11.5), QPointF(21, 11.5));
    }
}

// Answers false when the name is not one of the page's own.
bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("folder") || name == QLatin1String("folder_open")) {
        drawFolder(p, name == QLatin1String("folder_open"));
    } else if (name == QLatin1String("expand_more")) {
        p.drawPolyline(QPolygonF{QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)});
    } else if (name == QLatin1String("create_new_folder")) {
        drawFolder(p, false);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawLine(QPointF(9, 14), QPointF(15, 14));
    } else if (name == QLatin1String("search")) {
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
    } else if (name == QLatin1String("content_copy")) {
        p.drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(16, 5), QPointF(16, 4), QPointF(4, 4), QPointF(4, 16), QPointF(5, 16)});
    } else if (name == QLatin1String("drive_file_move")) {
        drawFolder(p, false);
        p.drawLine(QPointF(8, 14), QPointF(15, 14));
        p.drawPolyline(QPolygonF{QPointF(12.5, 11.5), QPointF(15, 14), QPointF(12.5, 16.5)});
    } else if (name == QLatin1String("premium")) {
        p.drawPolygon(QPolygonF{QPointF(4, 18), QPointF(3, 7), QPointF(8.5, 11), QPointF(12, 5), QPointF(15.5, 11),
                                QPointF(21, 7), QPointF(20, 18)});
    } else if (name == QLatin1String("chat")) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        p.drawPath(bubble);
        p.drawPolyline(QPolygonF{QPointF(8, 17), QPointF(7, 21), QPointF(12, 17)});
    } else if (name == QLatin1String("stop")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.setBrush(p.pen().color());
        p.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap ChatIcons::pixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    return KitIcons::render(&draw, name, color, size, dpr);
}

QIcon ChatIcons::icon(const QString &name, const QColor &color, int size)
{
    return KitIcons::renderIcon(&draw, name, color, size);
}

} // namespace quillon
