#include "core/platform/file_work_queue.h"

#include <QThread>
#include <QThreadPool>

namespace quillon {

namespace {

QThreadPool &pool()
{
    static QThreadPool *queue = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        // The thread stays for the next write instead of being made again for each connect.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *queue;
}

thread_local bool t_onQueue = false;

} // namespace

void FileWorkQueue::start(std::function<void()> work)
{
    pool().start([work = std::move(work)] {
        t_onQueue = true;
        work();
    });
}

bool FileWorkQueue::isQueueThread()
{
    return t_onQueue;
}

} // namespace quillon
