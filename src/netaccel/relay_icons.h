#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillon {

// Line icons of the relay tab and the residential allocation dialog, drawn like the kit's:
// "relay", "add", "download", "edit", "delete", "paste", "check", "server", "tag", "port",
// "location", "city", "count". Other names fall back to the kit's icons.
class RelayIcons {
public:
    static QIcon icon(const QString &name, const QColor &color, int size = 20);
    static QPixmap pixmap(const QString &name, const QColor &color, int size, qreal dpr);
};

} // namespace quillon
