#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quillon {

// The top of the help and tool dialogs: an icon, the title in bold, a close button at the
// end ("closeButton") and a divider below, added to `column`. The title label is named
// "dialogTitle"; it is answered.
QLabel *addDialogHeader(QVBoxLayout *column, QWidget *parent, const QPixmap &icon, const QString &title,
                        std::function<void()> onClose);

} // namespace quillon
