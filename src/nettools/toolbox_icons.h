#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace quillon {

// The toolbox's line icons on a 24 x 24 grid in one colour: "health" (a shield with a
// cross), "question", "speed" (a speedometer), "location" (a map pin), "dns" (two stacked
// servers), "scanner" (a radar), "error".
QPixmap toolboxIcon(const QString &name, const QColor &colour, int size, qreal dpr = 1.0);

} // namespace quillon
