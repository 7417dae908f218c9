#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillon {

// The kit's line icons, drawn on a 24 x 24 grid in one colour: "person", "settings",
// "info", "lock", "mail", "login", "logout", "person_add", "close", "check_circle",
// "error", "warning", "eye", "eye_off", "chevron_right", "copy", "shield",
// "folder_add", "folder_remove".
class KitIcons {
public:
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
    static QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal dpr = 1.0);
};

} // namespace quillon
