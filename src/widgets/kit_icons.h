#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPalette;

namespace quillon {

// Every icon of the application: a glyph of the Material Icons font, named as the font's
// codepoints file names it ("dashboard", "dns", "content_copy", …), drawn in one colour.
// The font and its codepoints are compiled in, so no icon theme of the desktop is involved.
class KitIcons {
public:
    // The icon with a normal and a dimmed disabled form (the colour at 38 % opacity), drawn at
    // the size and pixel ratio it is shown at, never larger than `size` logical pixels.
    // An unknown name gives a null icon and a warning in the log.
    // A checked button shows it in `checkedColor` when that is given.
    static QIcon icon(const QString &name, const QColor &color, int size = 24, const QColor &checkedColor = QColor());
    static QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal dpr = 1.0);

    // Every name asked for so far that the font has no glyph of, in the order first asked;
    // the tests walk the screens and expect none.
    static QStringList unknownNamesAskedFor();

    // Whether the font has a glyph of that name, and its codepoint (0 when not).
    static bool has(const QString &name);
    static char32_t codepoint(const QString &name);
    // The font's family name once loaded; empty when the font could not be loaded.
    static QString fontFamily();

    // The colour a disabled icon of the given colour is drawn in.
    static QColor disabledColor(const QColor &color);

    // The application's own icon (every rendered size) and one size of it as a pixmap.
    static QIcon applicationIcon();
    static QPixmap applicationPixmap(int size, qreal dpr = 1.0);
    // The resource of the 128-pixel application icon.
    static inline const QString kApplicationIconAsset = QStringLiteral(":/assets/icons/Icon-mac-128.png");
};

} // namespace quillon
