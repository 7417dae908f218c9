#include "notes/text_storage_icons.h"

#include "widgets/kit_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>

namespace quillon {

namespace {

void draw(QPainter &p, const QString &name)
{
    if (name == QLatin1String("paste")) {
        // A clipboard with its clip.
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
    } else if (name == QLatin1String("clear")) {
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
    } else if (name == QLatin1String("rename")) {
        // A pencil.
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(5, 15.5);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(8.5, 19);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
    } else if (name == QLatin1String("add")) {
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    }
}

} // namespace

QIcon textStorageIcon(const QString &name, const QColor &color, int size)
{
    static const QStringList own{QStringLiteral("paste"), QStringLiteral("clear"), QStringLiteral("rename"),
                                 QStringLiteral("add")};
    if (!own.contains(name)) {
        return KitIcons::icon(name, color, size);
    }
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(qRound(size * dpr), qRound(size * dpr));
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * dpr / 24.0, size * dpr / 24.0);
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        draw(p, name);
        p.end();
        pixmap.setDevicePixelRatio(dpr);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quillon
