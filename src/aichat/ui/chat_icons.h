#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillon {

// The chat page's line icons on a 24 x 24 grid, in the kit's stroke: "folder",
// "folder_open", "expand_more", "chevron_right", "add", "create_new_folder", "search",
// "close", "edit", "copy", "content_copy", "drive_file_move", "delete", "settings",
// "premium", "chat", "stop", "lightbulb". Names the page does not draw come from the kit.
class ChatIcons {
public:
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
    static QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal dpr = 1.0);
};

} // namespace quillon
