#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillon {

// Line icons of the AI settings screens, drawn like the kit's: "robot", "chat", "add",
// "edit", "duplicate", "delete", "sparkle", "model", "send", "help", "playlist_add".
// Other names fall back to the kit's icons.
class AISettingsIcons {
public:
    static QIcon icon(const QString &name, const QColor &color, int size = 20);
};

} // namespace quillon
