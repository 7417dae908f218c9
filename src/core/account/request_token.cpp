#include "core/account/request_token.h"

#include <QCryptographicHash>
#include <QMutex>

namespace quillon {

namespace {
QMutex g_clockMutex;
std::function<QDateTime()> g_clock;
} // namespace

QString RequestToken::dateText(const QDateTime &moment)
{
    const QDate d = moment.toUTC().date();
    return QString::number(d.year()) + QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0'))
           + QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString RequestToken::dateTextNow()
{
    std::function<QDateTime()> clock;
    {
        QMutexLocker lock(&g_clockMutex);
        clock = g_clock;
    }
    return dateText(clock ? clock() : QDateTime::currentDateTimeUtc());
}

QString RequestToken::make(const QString &prefix)
{
    return md5Hex(prefix + dateTextNow());
}

QString RequestToken::md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void RequestToken::setClockForTesting(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&g_clockMutex);
    g_clock = std::move(clock);
}

} // namespace quillon
