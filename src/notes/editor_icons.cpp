#include "notes/editor_icons.h"

#include "widgets/kit_icons.h"

#include <QAbstractButton>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace quillon {

namespace {

const char *const kGlyph = "quillonGlyph";
const char *const kGlyphBold = "quillonGlyphBold";
const char *const kKitIcon = "quillonKitIcon";

void drawIcon(QAbstractButton *button, const QColor &colour)
{
    const QVariant kit = button->property(kKitIcon);
    if (kit.isValid())
        button->setIcon(KitIcons::icon(kit.toString(), colour));
    else if (button->property(kGlyph).isValid())
        button->setIcon(editorGlyphIcon(button->property(kGlyph).toString(), colour,
                                        button->property(kGlyphBold).toBool()));
}

} // namespace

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

void setGlyph(QAbstractButton *button, const QString &glyph, bool bold)
{
    button->setProperty(kKitIcon, QVariant());
    button->setProperty(kGlyph, glyph);
    button->setProperty(kGlyphBold, bold);
    drawIcon(button, button->palette().color(QPalette::ButtonText));
}

void setKitIcon(QAbstractButton *button, const QString &name)
{
    button->setProperty(kGlyph, QVariant());
    button->setProperty(kKitIcon, name);
    drawIcon(button, button->palette().color(QPalette::ButtonText));
}

void refreshIcons(QWidget *root)
{
    // The root's colours: a new palette reaches the root before its children.
    const QColor colour = root->palette().color(QPalette::ButtonText);
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        drawIcon(button, colour);
}

} // namespace quillon
