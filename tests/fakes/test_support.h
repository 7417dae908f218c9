#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtMessageHandler>

#include <memory>

namespace quillon::testing {

// Points the settings store at a file in a fresh private folder for the life of the object,
// so no test sees another's settings.
class ScopedSettings {
public:
    ScopedSettings();
    ~ScopedSettings();
    QString path() const;
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Collects every log line written while it lives (and still lets QTest see them).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    // The first line that holds any of `needles`, or an empty text.
    QString firstLineContainingAny(const QStringList &needles) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    QtMessageHandler m_previous = nullptr;
};

} // namespace quillon::testing
