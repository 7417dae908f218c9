#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QWidget;

namespace quillon {

// Small glyph icons for the editor's buttons: a short text or symbol drawn in the given
// colour, so the buttons need no icon theme.
QIcon editorGlyphIcon(const QString &glyph, const QColor &colour, bool bold = false);

// Gives a button a glyph, or one of the kit's line icons, drawn in the button's text colour;
// refreshIcons draws them again in the colours of a new palette (a theme switch).
void setGlyph(QAbstractButton *button, const QString &glyph, bool bold = false);
void setKitIcon(QAbstractButton *button, const QString &name);
void refreshIcons(QWidget *root);

} // namespace quillon
