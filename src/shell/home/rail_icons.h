#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillon {

// The kit icon of a rail entry (a RailEntry id), and that icon in the given colour.
QString railIconName(const QString &id);
QIcon railIcon(const QString &id, const QColor &color);

} // namespace quillon
