#include "proxy/catalogue/remote_value_log.h"

#include <QDebug>
#include <QMutex>
#include <QSet>

namespace quillon::remote_value_log {

namespace {

constexpr qsizetype kExcerptLength = 60;
// Distinct lines remembered; past this many, further lines are still written (a line of each
// kind was said already) but no longer remembered, so memory stays bounded.
constexpr qsizetype kRemembered = 1024;

struct Said {
    QMutex mutex;
    QSet<QString> lines;
};

Said &said()
{
    static Said s;
    return s;
}

} // namespace

QString excerpt(const QString &value)
{
    if (value.size() <= kExcerptLength)
        return value;
    return value.left(kExcerptLength) + QStringLiteral("… (%1 characters)").arg(value.size());
}

void warnOnce(const QString &line)
{
    Said &s = said();
    {
        QMutexLocker lock(&s.mutex);
        if (s.lines.contains(line))
            return;
        if (s.lines.size() < kRemembered)
            s.lines.insert(line);
    }
    qWarning().noquote() << line;
}

void forgetForTesting()
{
    Said &s = said();
    QMutexLocker lock(&s.mutex);
    s.lines.clear();
}

} // namespace quillon::remote_value_log
