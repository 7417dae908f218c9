#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillon {

namespace {

void drawPerson(QPainter &p)
{
    p.drawEllipse(QPointF(12, 8), 4, 4);
    QPainterPath shoulders;
    shoulders.moveTo(4, 21);
    shoulders.cubicTo(4, 14, 20, 14, 20, 21);
    p.drawPath(shoulders);
}

void drawArrowInto(QPainter &p, bool out)
{
    // A door frame on the right (sign in) or the left (sign out) and an arrow.
    if (out) {
        p.drawPolyline(QPolygonF{QPointF(10, 4), QPointF(5, 4), QPointF(5, 20), QPointF(10, 20)});
        p.drawLine(QPointF(10, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF{QPointF(17, 8), QPointF(21, 12), QPointF(17, 16)});
    } else {
        p.drawPolyline(QPolygonF{QPointF(14, 4), QPointF(19, 4), QPointF(19, 20), QPointF(14, 20)});
        p.drawLine(QPointF(3, 12), QPointF(14, 12));
        p.drawPolyline(QPolygonF{QPointF(10, 8), QPointF(14, 12), QPointF(10, 16)});
    }
}

} // namespace

bool KitIcons::draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("person")) {
        drawPerson(p);
    } else if (name == QLatin1String("person_add")) {
        p.drawEllipse(QPointF(10, 8), 4, 4);
        QPainterPath shoulders;
        shoulders.moveTo(2.5, 21);
        shoulders.cubicTo(2.5, 14, 17.5, 14, 17.5, 21);
        p.drawPath(shoulders);
        p.drawLine(QPointF(19, 6), QPointF(19, 12));
        p.drawLine(QPointF(16, 9), QPointF(22, 9));
    } else if (name == QLatin1String("settings")) {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                    QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
    } else if (name == QLatin1String("info")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
    } else if (name == QLatin1String("lock")) {
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, 10.5);
        p.drawPath(shackle);
        p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
    } else if (name == QLatin1String("mail")) {
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(3.5, 7), QPointF(12, 13), QPointF(20.5, 7)});
    } else if (name == QLatin1String("login")) {
        drawArrowInto(p, false);
    } else if (name == QLatin1String("logout")) {
        drawArrowInto(p, true);
    } else if (name == QLatin1String("close")) {
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (name == QLatin1String("check_circle")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF{QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)});
    } else if (name == QLatin1String("error")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
    } else if (name == QLatin1String("warning")) {
        p.drawPolygon(QPolygonF{QPointF(12, 3.5), QPointF(21.5, 20), QPointF(2.5, 20)});
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17));
    } else if (name == QLatin1String("eye") || name == QLatin1String("eye_off")) {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        eye.cubicTo(6, 5.5, 18, 5.5, 21.5, 12);
        eye.cubicTo(18, 18.5, 6, 18.5, 2.5, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (name == QLatin1String("eye_off")) {
            p.drawLine(QPointF(4, 20), QPointF(20, 4));
        }
    } else if (name == QLatin1String("chevron_right")) {
        p.drawPolyline(QPolygonF{QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)});
    } else if (name == QLatin1String("chevron_down")) {
        p.drawPolyline(QPolygonF{QPointF(6, 9.5), QPointF(12, 15.5), QPointF(18, 9.5)});
    } else if (name == QLatin1String("copy")) {
        p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(5.5, 15.5), QPointF(3.5, 15.5), QPointF(3.5, 3.5), QPointF(15.5, 3.5),
                QPointF(15.5, 5.5)});
    } else if (name == QLatin1String("tray")) {
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 15), QPointF(21, 15));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 12));
        p.drawPolyline(QPolygonF{QPointF(9.5, 10), QPointF(12, 12.5), QPointF(14.5, 10)});
    } else if (name == QLatin1String("maximize")) {
        p.drawPolyline(QPolygonF{QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)});
        p.drawPolyline(QPolygonF{QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)});
        p.drawPolyline(QPolygonF{QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)});
        p.drawPolyline(QPolygonF{QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)});
    } else if (name == QLatin1String("moon")) {
        QPainterPath moon;
        moon.moveTo(19.5, 14.5);
        moon.cubicTo(15, 17.5, 7, 14, 9.5, 4.5);
        moon.cubicTo(4, 6, 2.5, 13.5, 6.5, 17.5);
        moon.cubicTo(10.5, 21.5, 17.5, 20, 19.5, 14.5);
        p.drawPath(moon);
    } else if (name == QLatin1String("palette")) {
        QPainterPath body;
        body.moveTo(12, 3);
        body.cubicTo(6.5, 3, 3, 7, 3, 12);
        body.cubicTo(3, 17, 7, 21, 12, 21);
        body.cubicTo(13.5, 21, 14, 20, 13.5, 18.5);
        body.cubicTo(13, 17, 14, 15.5, 15.5, 15.5);
        body.lineTo(17.5, 15.5);
        body.cubicTo(19.5, 15.5, 21, 14, 21, 12);
        body.cubicTo(21, 7, 17, 3, 12, 3);
        p.drawPath(body);
        for (const QPointF &dot : {QPointF(7.5, 11), QPointF(10, 7), QPointF(14.5, 7), QPointF(17, 10.5)}) {
            p.drawEllipse(dot, 0.9, 0.9);
        }
    } else if (name == QLatin1String("globe")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
    } else if (name == QLatin1String("shield") || name == QLatin1String("health")) {
        QPainterPath shield;
        shield.moveTo(12, 3);
        shield.lineTo(19.5, 6);
        shield.cubicTo(19.5, 13, 16.5, 18, 12, 21);
        shield.cubicTo(7.5, 18, 4.5, 13, 4.5, 6);
        shield.closeSubpath();
        p.drawPath(shield);
        if (name == QLatin1String("health")) {
            // A shield with a cross: the connection's health.
            p.drawLine(QPointF(12, 8.5), QPointF(12, 15.5));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        }
    } else if (name == QLatin1String("folder_add") || name == QLatin1String("folder_remove")) {
        p.drawPolyline(QPolygonF{QPointF(12, 19), QPointF(3, 19), QPointF(3, 5), QPointF(9, 5), QPointF(11, 7.5),
                QPointF(21, 7.5), QPointF(21, 12)});
        p.drawLine(QPointF(15, 17), QPointF(21, 17));
        if (name == QLatin1String("folder_add"))
            p.drawLine(QPointF(18, 14), QPointF(18, 20));
    } else if (name == QLatin1String("add")) {
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    } else if (name == QLatin1String("delete")) {
        // A bin with its lid and handle.
        p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
        p.drawPolyline(QPolygonF{QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)});
        p.drawPolyline(QPolygonF{QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)});
        p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 16.5));
        p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 16.5));
    } else if (name == QLatin1String("edit")) {
        // A pencil.
        QPainterPath pencil;
        pencil.moveTo(4.5, 19.5);
        pencil.lineTo(5.5, 15);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(9, 18.5);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
    } else if (name == QLatin1String("paste")) {
        // A clipboard with its clip.
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
    } else if (name == QLatin1String("check")) {
        p.drawPolyline(QPolygonF{QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)});
    } else if (name == QLatin1String("download")) {
        // An arrow down into a tray.
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF{QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)});
        p.drawPolyline(QPolygonF{QPointF(4.5, 15.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5), QPointF(19.5, 15.5)});
    } else if (name == QLatin1String("help")) {
        // A question mark in a circle.
        p.drawEllipse(QPointF(12, 12), 9, 9);
        QPainterPath hook;
        hook.moveTo(9.2, 9.5);
        hook.cubicTo(9.5, 6, 15, 6, 14.8, 9.5);
        hook.cubicTo(14.6, 12, 12, 11.5, 12, 14);
        p.drawPath(hook);
        p.drawPoint(QPointF(12, 17));
    } else if (name == QLatin1String("lightbulb")) {
        QPainterPath bulb;
        bulb.moveTo(9, 16.5);
        bulb.cubicTo(9, 14, 5.5, 12.5, 5.5, 9);
        bulb.cubicTo(5.5, 5.4, 8.4, 3, 12, 3);
        bulb.cubicTo(15.6, 3, 18.5, 5.4, 18.5, 9);
        bulb.cubicTo(18.5, 12.5, 15, 14, 15, 16.5);
        bulb.closeSubpath();
        p.drawPath(bulb);
        p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
        p.drawLine(QPointF(10.5, 21.5), QPointF(13.5, 21.5));
    } else {
        return false;
    }
    return true;
}

QPixmap KitIcons::render(Painter painter, const QString &name, const QColor &color, int size, qreal dpr)
{
    QPixmap pixmap(qRound(size * dpr), qRound(size * dpr));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * dpr / 24.0, size * dpr / 24.0);
    const QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (!painter(p, name) && painter != &KitIcons::draw) {
        // A name the set does not know is one of the kit's, drawn with the kit's own pen
        // whatever the set may have set up before giving up.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        KitIcons::draw(p, name);
    }
    p.end();
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QIcon KitIcons::renderIcon(Painter painter, const QString &name, const QColor &color, int size)
{
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pm = render(painter, name, color, size, dpr);
        icon.addPixmap(pm, QIcon::Normal);
        icon.addPixmap(pm, QIcon::Active);
    }
    return icon;
}

QPixmap KitIcons::pixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    return render(&KitIcons::draw, name, color, size, dpr);
}

QIcon KitIcons::icon(const QString &name, const QColor &color, int size)
{
    return renderIcon(&KitIcons::draw, name, color, size);
}

} // namespace quillon
