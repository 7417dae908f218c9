#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillon {

// Line icons of the text storage page on the kit's 24 x 24 grid: "paste", "clear", "rename" and "add";
// any other name is one of the kit's own (KitIcons).
QIcon textStorageIcon(const QString &name, const QColor &color, int size = 24);

} // namespace quillon
