#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace quillon {

// Gives a button one of the kit's icons, drawn in the button's text colour; refreshIcons draws
// them again in the colours of a new palette (a theme switch).
void setKitIcon(QAbstractButton *button, const QString &name);
void refreshIcons(QWidget *root);

} // namespace quillon
