#include "shell/rail_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace quillon {

namespace {

// Every icon is drawn on a 24 x 24 grid.
void draw(QPainter &p, const QString &id)
{
    if (id == QLatin1String("network_acceleration")) {
        QPolygonF bolt;
        bolt << QPointF(13.5, 2) << QPointF(5, 13.5) << QPointF(11, 13.5) << QPointF(10, 22) << QPointF(19, 10)
             << QPointF(13, 10);
        p.drawPolygon(bolt);
    } else if (id == QLatin1String("ai_chat")) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
        p.drawPath(bubble);
        p.drawLine(QPointF(8, 17), QPointF(6, 21));
        p.drawLine(QPointF(6, 21), QPointF(12, 17));
        for (double x : {8.0, 12.0, 16.0}) {
            p.drawPoint(QPointF(x, 10.5));
        }
    } else if (id == QLatin1String("lan_sharing")) {
        p.drawEllipse(QPointF(6, 12), 2.5, 2.5);
        p.drawEllipse(QPointF(18, 6), 2.5, 2.5);
        p.drawEllipse(QPointF(18, 18), 2.5, 2.5);
        p.drawLine(QPointF(8.2, 10.8), QPointF(15.8, 7.2));
        p.drawLine(QPointF(8.2, 13.2), QPointF(15.8, 16.8));
    } else if (id == QLatin1String("markdown_editor")) {
        p.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 2, 2);
        QPolygonF m;
        m << QPointF(6, 15) << QPointF(6, 9) << QPointF(8.5, 12) << QPointF(11, 9) << QPointF(11, 15);
        p.drawPolyline(m);
        p.drawLine(QPointF(16, 9), QPointF(16, 15));
        p.drawLine(QPointF(13.5, 12.5), QPointF(16, 15));
        p.drawLine(QPointF(18.5, 12.5), QPointF(16, 15));
    } else if (id == QLatin1String("text_storage")) {
        p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
        for (double y : {8.0, 12.0, 16.0}) {
            p.drawLine(QPointF(8, y), QPointF(16, y));
        }
    } else if (id == QLatin1String("calculator")) {
        p.drawRoundedRect(QRectF(5, 2.5, 14, 19), 2, 2);
        p.drawRect(QRectF(8, 5.5, 8, 3.5));
        for (double y : {12.5, 15.5, 18.5}) {
            for (double x : {9.0, 12.0, 15.0}) {
                p.drawPoint(QPointF(x, y));
            }
        }
    } else if (id == QLatin1String("file_shredder")) {
        p.drawRect(QRectF(4, 4, 16, 7));
        p.drawLine(QPointF(2.5, 11), QPointF(21.5, 11));
        for (double x : {7.0, 10.0, 14.0, 17.0}) {
            p.drawLine(QPointF(x, 13.5), QPointF(x, 21));
        }
    } else if (id == QLatin1String("web_resources")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
    } else if (id == QLatin1String("user_profile")) {
        p.drawEllipse(QPointF(12, 8), 4, 4);
        QPainterPath shoulders;
        shoulders.moveTo(4, 21);
        shoulders.cubicTo(4, 14, 20, 14, 20, 21);
        p.drawPath(shoulders);
    } else if (id == QLatin1String("settings")) {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                    QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
    }
}

} // namespace

QIcon railIcon(const QString &id, const QColor &color)
{
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(24 * scale, 24 * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        draw(p, id);
        p.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quillon
