// Streamed-reply figures of the Markdown web view: a 50 KB reply is shown (until the page
// has drawn it), then 300 pieces are appended one at a time, each waited for until the page
// has it; the first of them is printed apart. Prints the time per
// update (median, 95th percentile, worst) and the reloads of the page (expected: the one
// initial load). Also times the HTML generation of the whole 50 KB text alone, the
// application's part of each append (only the blocks that can still change are rendered
// again), and an empty script's round trip to the page, which bounds what any update costs
// on the machine at hand.
// Then a 100 KB reply of headings, tables, lists, link references, code and formulas is
// streamed in 2,000 pieces, each piece an update: by tenth of the reply, the CPU time each
// update takes in the application (the whole text parsed, its HTML written, the blocks
// compared and the script made) and the bytes of its script, with their goals (under 10 ms
// over the last tenth; bytes that do not grow with the reply). Then a view given a piece every
// millisecond (it spaces its updates by their cost): the updates it made and the time until
// the page drew the last piece. The same figures before the whole parse (the renderer that
// guessed which blocks a piece could still change), on this machine: per update median
// 0.26 ms, p95 20.6 ms, worst 31 ms (whole renders whenever a definition arrived); 364 and
// 358 bytes per update; in the view 9 updates, last frame after 3.0 s.
// Needs a display:
//
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a build/bench/bench_markdown_view [pieces]
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a build/bench/bench_markdown_view --long-reply-only
#include "long_reply.h"
#include "stream_figures.h"
#include "widgets/markdown/markdown_html.h"
#include "widgets/markdown/markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillon;

namespace {

QString reply(qsizetype bytes)
{
    const QStringList parts{
        QStringLiteral("## Step %1\n\nThe solution of $ax^2 + bx + c = 0$ is given by the formula below, "
                       "with *emphasis*, **strong text** and `inline code` mixed in.\n\n"),
        QStringLiteral("$$x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$$\n\n"),
        QStringLiteral("```python\ndef solve(a, b, c):\n    d = b * b - 4 * a * c\n    return (-b + d ** 0.5) / (2 * a)\n```\n\n"),
        QStringLiteral("- first point with a [link](https://example.com/%1)\n- second point\n- third point\n\n"),
        QStringLiteral("| n | square |\n|---|---|\n| %1 | %1 \u00d7 %1 |\n\n"),
    };
    QString text;
    for (int i = 0; text.toUtf8().size() < bytes; ++i)
        text += QString(parts.at(i % parts.size())).replace(QLatin1String("%1"), QString::number(i));
    return text;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5)));
}

bool waitUntilReady(QApplication &app, MarkdownView &view)
{
    QElapsedTimer timer;
    timer.start();
    while (!view.isReady() && timer.elapsed() < 60000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    return view.isReady();
}

bool waitUpToDate(QApplication &app, MarkdownView &view, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!view.isUpToDate()) {
        if (timer.elapsed() > limitMs)
            return false;
        app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A 100 KB reply streamed in 2,000 pieces: the rendering per update and the bytes that go to
// the page per update, in the application alone (every piece an update) and in a view that
// is given a piece every millisecond (it spaces its updates by their cost), there with the
// time from the first piece until the page has drawn the last.
void streamLongReply(QApplication &app)
{
    const QString text = longReply(100 * 1024);
    const int pieces = 2000;
    const auto cut = [&](int i) { return text.left(text.size() * i / pieces); };
    {
        // Every piece an update (no spacing), each waited for until the page has it.
        MarkdownView view;
        view.setRenderSpacing(0);
        view.resize(900, 700);
        view.show();
        if (!waitUntilReady(app, view)) {
            std::fprintf(stderr, "the page never loaded\n");
            return;
        }
        StreamFigures figures;
        for (int i = 1; i <= pieces; ++i) {
            const qint64 bytesBefore = view.bytesSent();
            const qint64 updatesBefore = view.updatesSent();
            const QString shown = cut(i);
            view.setMarkdown(shown);
            if (!waitUpToDate(app, view, 30000)) {
                std::fprintf(stderr, "piece %d never reached the page\n", i);
                return;
            }
            if (view.updatesSent() > updatesBefore)
                figures.updates.push_back({shown.size(), view.lastUpdateCpuMs(), double(view.bytesSent() - bytesBefore)});
        }
        std::printf("%lld-byte reply in %d pieces, each piece an update:\n", qlonglong(text.toUtf8().size()), pieces);
        figures.print("the Markdown view", text.size());
    }

    MarkdownView view;
    view.resize(900, 700);
    view.show();
    QElapsedTimer clock;
    clock.start();
    while (!view.isReady() && clock.elapsed() < 60000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    const qint64 updatesBefore = view.updatesSent();
    const qint64 bytesBefore = view.bytesSent();
    std::vector<double> renders;
    int given = 0;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    QObject::connect(&pacer, &QTimer::timeout, &view, [&] {
        ++given;
        view.setMarkdown(cut(given));
        if (given == pieces)
            pacer.stop();
    });
    qint64 seenUpdates = updatesBefore;
    QObject::connect(&view, &MarkdownView::contentUpdated, &view, [&] {
        if (view.updatesSent() != seenUpdates) {
            seenUpdates = view.updatesSent();
            renders.push_back(view.lastRenderMs());
        }
    });
    QElapsedTimer stream;
    stream.start();
    pacer.start();
    while ((given < pieces || !view.isUpToDate()) && stream.elapsed() < 300000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    // The frame after the last update.
    bool drawn = false;
    view.runJavaScript(QStringLiteral("window.benchDrawn = false; requestAnimationFrame(function () { "
                                      "requestAnimationFrame(function () { window.benchDrawn = true; }); }); 0"));
    while (!drawn && stream.elapsed() < 300000) {
        bool answered = false;
        view.runJavaScript(QStringLiteral("window.benchDrawn === true"), [&](const QVariant &value) {
            drawn = value.toBool();
            answered = true;
        });
        while (!answered)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const double lastFrameMs = double(stream.nsecsElapsed()) / 1e6;
    const qint64 updates = view.updatesSent() - updatesBefore;
    std::printf("  in the view, a piece every millisecond: %lld updates, %.0f bytes per update on average, "
                "rendering per update median %.2f ms, worst %.2f ms; last frame %.0f ms after the first piece\n",
                qlonglong(updates), updates > 0 ? double(view.bytesSent() - bytesBefore) / double(updates) : 0.0,
                percentile(renders, 0.5), renders.empty() ? 0.0 : *std::max_element(renders.begin(), renders.end()),
                lastFrameMs);
    std::printf("  (before the whole parse, measured once on the build machine: per update median 0.26 ms, p95 20.6 ms, "
                "worst 31 ms; 364 and 358 bytes per update; in the view 9 updates, last frame after 3,037 ms)\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--long-reply-only")) {
        streamLongReply(app);
        return 0;
    }
    const int pieces = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    const QString base = reply(50 * 1024);

    {
        const MarkdownHtml renderer;
        renderer.renderBlocks(base);
        QElapsedTimer timer;
        timer.start();
        const int runs = 50;
        qsizetype blocks = 0;
        for (int i = 0; i < runs; ++i)
            blocks = renderer.renderBlocks(base).size();
        std::printf("HTML of a %lld-byte text (%lld blocks): %.2f ms\n", qlonglong(base.toUtf8().size()),
                    qlonglong(blocks), double(timer.nsecsElapsed()) / 1e6 / runs);
    }

    MarkdownView view;
    int loads = 0;
    QObject::connect(&view, &WebContentView::loadFinished, [&loads] { ++loads; });
    view.resize(900, 700);
    view.show();
    QElapsedTimer first;
    first.start();
    view.setMarkdown(base);
    if (!waitUpToDate(app, view, 60000)) {
        std::fprintf(stderr, "the page never showed the text\n");
        return 1;
    }
    std::printf("first page load with the 50 KB text: %.1f ms\n", double(first.nsecsElapsed()) / 1e6);

    // A piece of a streamed reply: a few words, now and then a formula or a new paragraph.
    const QStringList words{QStringLiteral("streamed "), QStringLiteral("words "), QStringLiteral("with $y_"),
                            QStringLiteral("1$ and "), QStringLiteral("**more**. "), QStringLiteral("\n\nNext ")};
    std::vector<double> times;
    times.reserve(size_t(pieces));
    for (int i = 0; i < pieces; ++i) {
        QElapsedTimer timer;
        timer.start();
        view.appendMarkdown(words.at(i % words.size()));
        if (!waitUpToDate(app, view, 30000)) {
            std::fprintf(stderr, "update %d never reached the page\n", i);
            return 1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    double total = 0;
    for (double t : times)
        total += t;
    const auto worst = std::max_element(times.begin(), times.end());
    std::printf("first append after the text was shown: %.2f ms; the worst was append %d\n", times.front(),
                int(worst - times.begin()) + 1);
    std::printf("%d appended pieces: mean %.2f ms, median %.2f ms, p95 %.2f ms, worst %.2f ms per update\n", pieces,
                total / double(pieces), percentile(times, 0.5), percentile(times, 0.95),
                *std::max_element(times.begin(), times.end()));
    // What the page's answer costs by itself here: an empty script's round trip.
    std::vector<double> trips;
    for (int i = 0; i < 50; ++i) {
        bool answered = false;
        QElapsedTimer timer;
        timer.start();
        view.runJavaScript(QStringLiteral("0"), [&answered](const QVariant &) { answered = true; });
        while (!answered)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        trips.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("round trip of an empty script to the page: median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
                percentile(trips, 0.5), percentile(trips, 0.95), *std::max_element(trips.begin(), trips.end()));

    // The application's part of the same appends: the Markdown rendered again per update.
    {
        IncrementalMarkdown growing;
        growing.setText(base);
        QString text = base;
        std::vector<double> renders;
        for (int i = 0; i < pieces; ++i) {
            text += words.at(i % words.size());
            QElapsedTimer timer;
            timer.start();
            growing.setText(text);
            renders.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("Markdown rendered per append in the application: median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
                    percentile(renders, 0.5), percentile(renders, 0.95),
                    *std::max_element(renders.begin(), renders.end()));
    }
    streamLongReply(app);
    std::printf("page loads: %d (1 expected: updates never reload)\n", loads);
    return loads == 1 ? 0 : 1;
}
