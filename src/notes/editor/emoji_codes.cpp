#include "notes/editor/emoji_codes.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

static void initEmojiResources()
{
    Q_INIT_RESOURCE(emoji_codes);
}

namespace quillon {

namespace {

const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> codes = [] {
        initEmojiResources();
        QHash<QString, QString> map;
        QFile file(QStringLiteral(":/notes/emoji.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Emoji short codes are unavailable: %s", qUtf8Printable(file.errorString()));
            return map;
        }
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        map.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), it.value().toString());
        return map;
    }();
    return codes;
}

} // namespace

QString EmojiCodes::lookup(const QString &name)
{
    return table().value(name);
}

qsizetype EmojiCodes::count()
{
    return table().size();
}

} // namespace quillon
