#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillon {

// The rail's line icons, drawn in the given colour; id is a RailEntry id.
QIcon railIcon(const QString &id, const QColor &color);

} // namespace quillon
