#include "nettools/toolbox_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillon {

namespace {

bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("question"))
        return KitIcons::draw(p, QStringLiteral("help"));
    if (name == QLatin1String("speed")) {
        // A dial over the lower two thirds of a circle, a needle and its hub.
        p.drawArc(QRectF(2.5, 4, 19, 19), -30 * 16, 240 * 16);
        for (int i = 0; i <= 4; ++i) {
            const double a = (210 - i * 60) * M_PI / 180;
            p.drawLine(QPointF(12 + 7.2 * std::cos(a), 13.5 - 7.2 * std::sin(a)),
                       QPointF(12 + 8.6 * std::cos(a), 13.5 - 8.6 * std::sin(a)));
        }
        p.drawLine(QPointF(12, 13.5), QPointF(16.5, 8.5));
        p.save();
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(12, 13.5), 1.4, 1.4);
        p.restore();
    } else if (name == QLatin1String("location")) {
        QPainterPath pin;
        pin.moveTo(12, 21.5);
        pin.cubicTo(8, 17, 5, 13.2, 5, 9.5);
        pin.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
        pin.cubicTo(19, 13.2, 16, 17, 12, 21.5);
        pin.closeSubpath();
        p.drawPath(pin);
        p.drawEllipse(QPointF(12, 9.5), 2.6, 2.6);
    } else if (name == QLatin1String("dns")) {
        for (const double top : {3.5, 13.0}) {
            p.drawRoundedRect(QRectF(3, top, 18, 7.5), 2, 2);
            p.drawPoint(QPointF(7, top + 3.75));
            p.drawLine(QPointF(11, top + 3.75), QPointF(17, top + 3.75));
        }
    } else if (name == QLatin1String("scanner")) {
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawEllipse(QPointF(12, 12), 5, 5);
        p.drawLine(QPointF(12, 12), QPointF(18.7, 5.3));
        p.save();
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(12, 12), 1.3, 1.3);
        p.restore();
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap toolboxIcon(const QString &name, const QColor &colour, int size, qreal dpr)
{
    return KitIcons::render(&draw, name, colour, size, dpr);
}

} // namespace quillon
