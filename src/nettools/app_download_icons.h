#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace quillon {

// The download page's line icons, on the kit's 24 x 24 grid: "apps", "phone", "android",
// "laptop", "windows", "terminal", "devices", "download", "gamepad", "tv", "settop_box";
// any other name is one of KitIcons.
QPixmap appDownloadIcon(const QString &name, const QColor &color, int size, qreal dpr);

} // namespace quillon
