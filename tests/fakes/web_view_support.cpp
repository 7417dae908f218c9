#include "fakes/web_view_support.h"

#include "widgets/web_content_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quillon::testing {

bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QVariant js(WebContentView &view, const QString &script)
{
    QVariant result;
    bool done = false;
    view.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!waitUntil([&] { return done; }, 20000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

} // namespace quillon::testing
