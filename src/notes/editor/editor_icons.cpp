#include "notes/editor/editor_icons.h"

#include "widgets/kit_icons.h"

#include <QAbstractButton>

namespace quillon {

namespace {

const char *const kKitIcon = "quillonKitIcon";

void drawIcon(QAbstractButton *button, const QColor &colour)
{
    const QVariant kit = button->property(kKitIcon);
    if (kit.isValid())
        button->setIcon(KitIcons::icon(kit.toString(), colour, 20));
}

} // namespace

void setKitIcon(QAbstractButton *button, const QString &name)
{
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
