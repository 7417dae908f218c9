#include "core/notebook/note.h"

#include "core/notebook/database_error.h"

namespace quillon {

namespace {

std::optional<QString> optionalText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QVariant toVariant(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

const QVariant &requiredValue(const QVariantMap &row, const QString &key)
{
    const auto it = row.constFind(key);
    if (it == row.constEnd())
        throw DatabaseError(QStringLiteral("Note field missing: ") + key);
    return it.value();
}

QDateTime requiredDate(const QVariant &v, const char *key)
{
    QDateTime time;
    if (v.metaType().id() == QMetaType::QDateTime)
        time = v.toDateTime();
    else if (!v.isNull())
        time = fromDatabaseDateText(v.toString());
    if (!time.isValid())
        throw DatabaseError(
            QStringLiteral("Note field %1 is not a date: %2").arg(QString::fromLatin1(key), v.toString()));
    return time;
}

} // namespace

QString toDatabaseDateText(const QDateTime &time)
{
    // Qt keeps milliseconds only, so the optional microsecond digits are always zero and
    // never written.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QDateTime fromDatabaseDateText(const QString &text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        return {};
    return time.toLocalTime();
}

Note Note::fromMap(const QVariantMap &row)
{
    Note note = fromColumns(row.value(QStringLiteral("id")), requiredValue(row, QStringLiteral("title")),
                       row.value(QStringLiteral("content")), row.value(QStringLiteral("tags")),
                       row.value(QStringLiteral("parent_id")), requiredValue(row, QStringLiteral("is_folder")),
                       requiredValue(row, QStringLiteral("created_at")),
                       requiredValue(row, QStringLiteral("updated_at")));
    note.notebookId = optionalText(row.value(QStringLiteral("notebook_id")));
    return note;
}

Note Note::fromColumns(const QVariant &id, const QVariant &title, const QVariant &content, const QVariant &tags,
                       const QVariant &parentId, const QVariant &isFolder, const QVariant &createdAt,
                       const QVariant &updatedAt)
{
    Note note;
    note.id = optionalText(id);
    if (title.isNull())
        throw DatabaseError(QStringLiteral("Note field missing: title"));
    note.title = title.toString();
    note.content = optionalText(content);
    note.tags = optionalText(tags);
    note.parentId = optionalText(parentId).value_or(QStringLiteral("0"));
    note.isFolder = isFolder.isNull() ? 0 : isFolder.toInt();
    note.createdAt = requiredDate(createdAt, "created_at");
    note.updatedAt = requiredDate(updatedAt, "updated_at");
    return note;
}

QVariantMap Note::toMap() const
{
    return {
        {QStringLiteral("id"), toVariant(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), toVariant(content)},
        {QStringLiteral("tags"), toVariant(tags)},
        {QStringLiteral("parent_id"), parentId},
        {QStringLiteral("is_folder"), isFolder},
        {QStringLiteral("notebook_id"), toVariant(notebookId)},
        {QStringLiteral("created_at"), toDatabaseDateText(createdAt)},
        {QStringLiteral("updated_at"), toDatabaseDateText(updatedAt)},
    };
}

Note Note::copyWith(const std::optional<QString> &newContent, const std::optional<QString> &newId,
                    const std::optional<QString> &newParentId, const std::optional<QString> &newTitle,
                    const std::optional<QDateTime> &newUpdatedAt) const
{
    Note copy = *this;
    if (newContent)
        copy.content = newContent;
    if (newId)
        copy.id = newId;
    if (newParentId)
        copy.parentId = *newParentId;
    if (newTitle)
        copy.title = *newTitle;
    if (newUpdatedAt)
        copy.updatedAt = *newUpdatedAt;
    return copy;
}

QString Note::toString() const
{
    return QStringLiteral("Note(id: %1, title: %2, isFolder: %3, parentId: %4)")
        .arg(id.value_or(QStringLiteral("null")), title, QString::number(isFolder), parentId);
}

} // namespace quillon
