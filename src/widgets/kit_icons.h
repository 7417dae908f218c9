#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

namespace quillon {

// The kit's line icons, drawn on a 24 x 24 grid in one colour: "person", "settings",
// "info", "lock", "mail", "login", "logout", "person_add", "close", "check_circle",
// "error", "warning", "eye", "eye_off", "chevron_right", "chevron_down", "copy", "tray",
// "maximize", "moon", "palette", "globe", "shield", "folder_add", "folder_remove", and the
// shapes many pages share: "add", "delete", "edit" (a pencil), "paste", "check", "download",
// "help" (a question mark in a circle), "lightbulb", "health" (a shield with a cross).
//
// Other layers keep their own sets as a Painter and render them through render() and
// renderIcon(), so every set gets the same grid, pen and pixel ratios.
class KitIcons {
public:
    // Draws the named icon on the 24 x 24 grid with the painter's pen; false for a name it does not know.
    using Painter = bool (*)(QPainter &, const QString &name);

    static QIcon icon(const QString &name, const QColor &color, int size = 24);
    static QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal dpr = 1.0);

    // The kit's own set as a Painter, for a set that draws with a pen of its own and still wants
    // the shared shapes under it.
    static bool draw(QPainter &p, const QString &name);

    // A set's icon with the kit's grid and pen; a name the painter does not know is the kit's own.
    static QPixmap render(Painter painter, const QString &name, const QColor &color, int size, qreal dpr);
    // The same at 1x and 2x, for the normal and the active state.
    static QIcon renderIcon(Painter painter, const QString &name, const QColor &color, int size);
};

} // namespace quillon
