#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quillon {

// Date texts of the notebook files: local time, no zone suffix,
// "yyyy-MM-ddTHH:mm:ss.mmm" (files written elsewhere may carry microseconds, which parse).
QString toDatabaseDateText(const QDateTime &time);
// An invalid QDateTime when the text is not an ISO-8601 date-time.
QDateTime fromDatabaseDateText(const QString &text);

// One entry of a notebook's chat tree (a row of titleitems): a chat or a folder.
struct Note {
    std::optional<QString> id;
    QString title;
    std::optional<QString> content;
    std::optional<QString> tags;
    QString parentId = QStringLiteral("0"); // "0" is the top of the tree
    int isFolder = 0;                        // 1 folder, 0 chat
    std::optional<QString> notebookId;       // only in the map form; never stored
    QDateTime createdAt;
    QDateTime updatedAt;

    // Reads a row map. "title", "is_folder", "created_at" and "updated_at" must be present
    // (DatabaseError otherwise); dates may be texts or QDateTime values.
    static Note fromMap(const QVariantMap &row);
    // The same rules on column values read in order; a null variant is a NULL column.
    static Note fromColumns(const QVariant &id, const QVariant &title, const QVariant &content, const QVariant &tags,
                            const QVariant &parentId, const QVariant &isFolder, const QVariant &createdAt,
                            const QVariant &updatedAt);
    // The nine keys id, title, content, tags, parent_id, is_folder, notebook_id, created_at,
    // updated_at; null fields are null variants, dates are texts.
    QVariantMap toMap() const;

    // A copy in which each given value replaces the field.
    Note copyWith(const std::optional<QString> &content = std::nullopt,
                  const std::optional<QString> &id = std::nullopt,
                  const std::optional<QString> &parentId = std::nullopt,
                  const std::optional<QString> &title = std::nullopt,
                  const std::optional<QDateTime> &updatedAt = std::nullopt) const;

    QString toString() const;

    // Notes are the same note when their ids are equal.
    friend bool operator==(const Note &a, const Note &b) { return a.id == b.id; }
};

} // namespace quillon
