#pragma once

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

namespace quillon {

// The small square button of the lists and forms: one kit icon of 18 pixels in `colour`,
// `side` pixels square, whose tooltip is also its accessible name.
QToolButton *smallIconButton(QWidget *parent, const QString &icon, const QString &tooltip, const QColor &colour,
                             int side = 30);

} // namespace quillon
