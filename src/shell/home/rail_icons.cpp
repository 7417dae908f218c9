#include "shell/home/rail_icons.h"

#include "widgets/kit_icons.h"

#include <QHash>

namespace quillon {

QString railIconName(const QString &id)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("network_acceleration"), QStringLiteral("rocket_launch")},
        {QStringLiteral("ai_chat"), QStringLiteral("smart_toy")},
        {QStringLiteral("lan_sharing"), QStringLiteral("folder_shared")},
        {QStringLiteral("markdown_editor"), QStringLiteral("edit_note")},
        {QStringLiteral("text_storage"), QStringLiteral("text_snippet")},
        {QStringLiteral("calculator"), QStringLiteral("calculate")},
        {QStringLiteral("file_shredder"), QStringLiteral("delete_sweep")},
        {QStringLiteral("web_resources"), QStringLiteral("language")},
        {QStringLiteral("user_profile"), QStringLiteral("person")},
        {QStringLiteral("settings"), QStringLiteral("settings")},
    };
    return names.value(id);
}

QIcon railIcon(const QString &id, const QColor &color)
{
    return KitIcons::icon(railIconName(id), color, 24);
}

} // namespace quillon
