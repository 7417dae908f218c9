#include "notes/editor_icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace quillon {

QIcon editorGlyphIcon(const QString &glyph, const QColor &colour, bool bold)
{
    QIcon icon;
    for (const int size : {20, 40}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setBold(bold);
        font.setPixelSize(glyph.size() > 2 ? size * 9 / 20 : size * 13 / 20);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quillon
