// Figures of the conversation view (one web page for the whole list):
//  1. opening a conversation of 1,000 messages (prose, code, tables and formulas): from
//     handing the list to a view whose page has loaded until the page shows it, and the
//     page load itself;
//  2. a 300-piece reply streamed at 60 pieces a second at the end of a conversation of 0 and
//     of 1,000 earlier messages: the cost of each update (rendering in the application plus
//     the page's work, until the page answers) as median, 95th percentile and worst, the
//     number of updates (at most one per 40 ms) and the rows rendered meanwhile (only the
//     reply's row is ever rendered again).
// Needs a display:
//
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_chat_view
#include "aichat/ui/chat_message_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillon;

namespace {

QString assistantText(int i)
{
    switch (i % 4) {
    case 0:
        return QStringLiteral("The roots of $ax^2+bx+c=0$ are\n\n$$x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}$$\n\n"
                              "with **%1** as the example's coefficient.")
            .arg(i);
    case 1:
        return QStringLiteral("Here is a function:\n\n```python\ndef solve(a, b, c):\n    d = b * b - 4 * a * c\n"
                              "    return (-b + d ** 0.5) / (2 * a)  # %1\n```\n")
            .arg(i);
    case 2:
        return QStringLiteral("| n | square | cube |\n|---|---|---|\n| %1 | %2 | %3 |\n| 2 | 4 | 8 |\n")
            .arg(i)
            .arg(i * i)
            .arg(i * i * i);
    default:
        return QStringLiteral("A plain answer of a few sentences, with a [link](https://example.com/%1), some "
                              "*emphasis* and `inline code`. It goes on for a while so that the row wraps over "
                              "two or three lines at a usual width.")
            .arg(i);
    }
}

QList<ChatViewMessage> conversation(int count)
{
    QList<ChatViewMessage> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            rows.append({QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Question number %1?").arg(i), false});
        else
            rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), assistantText(i), false});
    }
    return rows;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5)));
}

bool waitFor(QApplication &app, const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void stream(QApplication &app, int earlier)
{
    ChatMessageView view;
    view.resize(900, 800);
    view.show();
    if (!waitFor(app, [&] { return view.isReady(); }, 30000)) {
        std::printf("page did not load\n");
        return;
    }
    QList<ChatViewMessage> rows = conversation(earlier);
    rows.append({QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Explain, with code."), false});
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), QString(), false});
    view.setMessages(rows, int(rows.size() - 1), true, true);
    waitFor(app, [&] { return view.isUpToDate(); }, 30000);

    const QString reply = assistantText(1) + QStringLiteral("\n\n") + assistantText(0) + QStringLiteral("\n\n")
        + assistantText(2) + QStringLiteral("\n\n") + assistantText(3);
    const int pieces = 300;
    std::vector<double> costs;
    std::vector<double> appCosts;
    qint64 seenUpdates = view.updatesSent();
    const qint64 renderedBefore = view.renderedRows();
    QObject::connect(&view, &ChatMessageView::contentUpdated, &view, [&] {
        if (view.updatesSent() != seenUpdates) {
            seenUpdates = view.updatesSent();
            costs.push_back(view.lastUpdateMs());
            appCosts.push_back(view.lastRenderMs());
        }
    });
    int sent = 0;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1000 / 60);
    QObject::connect(&pacer, &QTimer::timeout, &view, [&] {
        ++sent;
        const qsizetype cut = reply.size() * sent / pieces;
        rows.last().content = reply.left(cut) + QStringLiteral(" word%1").arg(sent);
        view.setMessages(rows, sent < pieces ? int(rows.size() - 1) : -1, sent < pieces, true);
        if (sent == pieces)
            pacer.stop();
    });
    const qint64 updatesBefore = view.updatesSent();
    pacer.start();
    waitFor(app, [&] { return sent == pieces && view.isUpToDate(); }, 60000);
    std::printf("stream, %4d earlier messages: %d pieces at 60/s -> %lld updates, rows rendered %lld\n"
                "  per update until the page answers: median %.2f ms, p95 %.2f ms, worst %.2f ms\n"
                "  of which in the application (diff and Markdown): median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                earlier, pieces, static_cast<long long>(view.updatesSent() - updatesBefore),
                static_cast<long long>(view.renderedRows() - renderedBefore), percentile(costs, 0.5),
                percentile(costs, 0.95), costs.empty() ? 0.0 : *std::max_element(costs.begin(), costs.end()),
                percentile(appCosts, 0.5), percentile(appCosts, 0.95),
                appCosts.empty() ? 0.0 : *std::max_element(appCosts.begin(), appCosts.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    {
        QElapsedTimer load;
        load.start();
        ChatMessageView view;
        view.resize(900, 800);
        view.show();
        waitFor(app, [&] { return view.isReady(); }, 30000);
        const double loadMs = double(load.nsecsElapsed()) / 1e6;

        const QList<ChatViewMessage> rows = conversation(1000);
        QElapsedTimer open;
        open.start();
        view.setMessages(rows, -1, false, true);
        waitFor(app, [&] { return view.isUpToDate(); }, 30000);
        // The page's layout of the list, forced by asking for its height.
        bool laidOut = false;
        view.runJavaScript(QStringLiteral("document.scrollingElement.scrollHeight"),
                                   [&](const QVariant &) { laidOut = true; });
        waitFor(app, [&] { return laidOut; }, 30000);
        const double openMs = double(open.nsecsElapsed()) / 1e6;
        std::printf("open: page load %.1f ms; 1000 messages shown in %.1f ms (rendering in the application %.1f ms)\n",
                    loadMs, openMs, view.lastRenderMs());
    }
    stream(app, 0);
    stream(app, 1000);
    return 0;
}
