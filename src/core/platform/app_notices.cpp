#include "core/platform/app_notices.h"

#include <QMetaObject>

#include <utility>

namespace quillon {

AppNotices &AppNotices::instance()
{
    static AppNotices notices;
    return notices;
}

void AppNotices::post(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_posted.contains(key))
            return;
        m_posted.append(key);
        m_pending.append(key);
    }
    QMetaObject::invokeMethod(this, [this, key] { Q_EMIT noticePosted(key); }, Qt::AutoConnection);
}

QStringList AppNotices::takePending()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_pending, {});
}

QStringList AppNotices::postedKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_posted;
}

void AppNotices::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_posted.clear();
    m_pending.clear();
}

} // namespace quillon
