#pragma once

#include <QString>

#include <stdexcept>

namespace quillon {

// A failure raised by the AI chat's own code. Turned into text it reads "Exception: " followed
// by its message; the chat builds the texts the user sees from that form.
class AIChatError : public std::runtime_error {
public:
    explicit AIChatError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }
    QString text() const { return textOf(m_message); }
    static QString textOf(const QString &message) { return QStringLiteral("Exception: ") + message; }

private:
    QString m_message;
};

} // namespace quillon
