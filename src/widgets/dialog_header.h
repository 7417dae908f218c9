#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace quillon {

// The top of the help and tool dialogs: an icon, the title in bold, a close button at the
// end ("closeButton") and a divider below, added to `column`. The title label is named
// "dialogTitle"; it is answered.
QLabel *addDialogHeader(QVBoxLayout *column, QWidget *parent, const QPixmap &icon, const QString &title,
                        std::function<void()> onClose);

// The same header left empty, for dialogs that set its icons and title themselves (again at
// every change of theme or language).
struct DialogHeaderParts {
    QLabel *icon = nullptr;
    QLabel *title = nullptr;
    QToolButton *close = nullptr;
};
DialogHeaderParts addEmptyDialogHeader(QVBoxLayout *column, QWidget *parent, std::function<void()> onClose);

} // namespace quillon
