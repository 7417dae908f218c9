#pragma once

#include <QString>

#include <stdexcept>

namespace quillon {

// A failure of the notebook database. The message is the text callers match on ("Note not
// found", "No database selected", ...) or SQLite's own message, unchanged.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};

} // namespace quillon
