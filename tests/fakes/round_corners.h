#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace quillon::testing {

// Whether the box drawn at `box` (in `window`'s coordinates) has round corners of a radius of
// at least 12: a point 3 pixels in from each corner along both edges lies outside such a
// corner (and on the border of one of radius 8), so it shows what is drawn beside the box,
// sampled 4 pixels beyond its edge above or below the point (within a few shades: a shadow
// may fall there). Answers what is wrong; empty when every corner is round and nothing in
// the box paints over one.
inline QStringList squareCorners(QWidget *window, const QRect &box)
{
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const auto at = [&](QPoint p) { return shot.pixelColor(int(p.x() * ratio), int(p.y() * ratio)); };
    const QColor inside = at(QPoint(box.left() + 12, box.center().y()));
    // Beside the box the window shows through a scrim and a soft shadow: a few shades apart.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    const struct {
        const char *name;
        QPoint point;
        QPoint beyond;
    } corners[] = {
        {"top left", box.topLeft() + QPoint(3, 3), box.topLeft() + QPoint(3, -4)},
        {"top right", box.topRight() + QPoint(-3, 3), box.topRight() + QPoint(-3, -4)},
        {"bottom left", box.bottomLeft() + QPoint(3, -3), box.bottomLeft() + QPoint(3, 4)},
        {"bottom right", box.bottomRight() + QPoint(-3, -3), box.bottomRight() + QPoint(-3, 4)},
    };
    QStringList problems;
    for (const auto &corner : corners) {
        const QColor beside = at(corner.beyond);
        if (beside == inside)
            problems << QStringLiteral("%1: the box is drawn in the colour beside it").arg(QLatin1String(corner.name));
        else if (distance(at(corner.point), beside) > 24 || distance(at(corner.point), beside) >= distance(at(corner.point), inside))
            problems << QStringLiteral("%1: %2 where the colour beside the box, %3, shows through a round corner")
                                .arg(QLatin1String(corner.name), at(corner.point).name(), beside.name());
    }
    return problems;
}

} // namespace quillon::testing
