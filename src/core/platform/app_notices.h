#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace quillon {

// Notices for the user from code that has no window of its own (a stored list that could not
// be read, secrets kept in the files): each is a translation key, which the window shows in
// its notice along the bottom edge. A key is posted once per run; what is posted before the
// window listens waits for it.
class AppNotices : public QObject {
    Q_OBJECT
public:
    static AppNotices &instance();

    // Safe from any thread; a key posted before in this run is ignored.
    void post(const QString &key);
    // The keys posted and not yet taken, oldest first; the window takes them as they come.
    QStringList takePending();
    // Every key posted in this run.
    QStringList postedKeys() const;
    void resetForTesting();

Q_SIGNALS:
    // Delivered on the thread of the instance.
    void noticePosted(const QString &key);

private:
    AppNotices() = default;

    mutable QMutex m_mutex;
    QStringList m_posted;
    QStringList m_pending;
};

} // namespace quillon
