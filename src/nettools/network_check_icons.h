#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillon {

// Line icons of the network-check dialogs, in the kit's style (a 24 x 24 grid, one colour):
// "health" (a shield with a cross), "scanner" (a radar), "search", "stop", "refresh",
// "check", "arrow" (a chevron pointing right), "chevron_down", "chevron_up". Any other name
// is drawn by KitIcons.
class NetworkCheckIcons {
public:
    static QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal dpr = 1.0);
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
};

} // namespace quillon
