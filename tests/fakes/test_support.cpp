#include "fakes/test_support.h"

#include "core/settings/settings_store.h"

#include <QMutex>

namespace quillon::testing {

namespace {
QMutex g_logMutex;
QStringList g_lines;
QtMessageHandler g_chained = nullptr;
} // namespace

ScopedSettings::ScopedSettings()
{
    SettingsStore::instance().setFilePath(path());
}

ScopedSettings::~ScopedSettings()
{
    SettingsStore::instance().setFilePath(m_dir.path() + QStringLiteral("/unused.json"));
}

QString ScopedSettings::path() const
{
    return m_dir.path() + QStringLiteral("/settings.json");
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_lines.clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
    g_chained = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_lines.append(msg);
    }
    if (g_chained)
        g_chained(type, ctx, msg);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return g_lines;
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    for (const QString &line : all) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QString LogCapture::firstLineContainingAny(const QStringList &needles) const
{
    const QStringList all = lines();
    for (const QString &line : all) {
        for (const QString &needle : needles) {
            if (line.contains(needle))
                return line;
        }
    }
    return {};
}

} // namespace quillon::testing
