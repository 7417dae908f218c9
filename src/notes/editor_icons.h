#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillon {

// Small glyph icons for the editor's buttons: a short text or symbol drawn in the given
// colour, so the buttons need no icon theme.
QIcon editorGlyphIcon(const QString &glyph, const QColor &colour, bool bold = false);

} // namespace quillon
