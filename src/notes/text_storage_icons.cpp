#include "notes/text_storage_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

namespace {

bool draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("clear")) {
        // The erase key: a tag pointing left with a cross in it.
        QPainterPath key;
        key.moveTo(8.5, 5);
        key.lineTo(20, 5);
        key.quadTo(21.5, 5, 21.5, 6.5);
        key.lineTo(21.5, 17.5);
        key.quadTo(21.5, 19, 20, 19);
        key.lineTo(8.5, 19);
        key.lineTo(2.5, 12);
        key.closeSubpath();
        p.drawPath(key);
        p.drawLine(QPointF(11.5, 9), QPointF(17.5, 15));
        p.drawLine(QPointF(17.5, 9), QPointF(11.5, 15));
        return true;
    }
    if (name == QLatin1String("rename"))
        return KitIcons::draw(p, QStringLiteral("edit"));
    return false;
}

} // namespace

QIcon textStorageIcon(const QString &name, const QColor &color, int size)
{
    return KitIcons::renderIcon(&draw, name, color, size);
}

} // namespace quillon
