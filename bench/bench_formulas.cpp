// Formula figures of the Markdown web view. Formulas are typeset in a worker, so however long
// one takes, the page's own thread stays free: a 16 ms timer in the page notes its longest gap
// while each of the large formulas below is shown (first while the page takes the text, then
// while the formula typesets or falls back to its source), and how long the formula took to
// settle; the longest gap of the idle page is printed for reference. Also prints what an
// ordinary formula costs: from being asked for to being shown (median, 95th percentile), the
// page thread's part of that, and the cost of a formula shown again (remembered). Run it on a
// busy machine too (stress-ng --cpu "$(nproc)" beside it). The batch cases show a reply of
// one large formula and fifty ordinary ones, of a 10 x 10 matrix and of a long aligned
// derivation among fifty, each in a fresh page of both Markdown pages (the Markdown view and
// the conversation view), and print the layout of the batch's largest formula (the one task
// allowed past 50 ms is a single formula's own first layout: its elements, its steps' time
// and the long tasks during them) and, for the rest of the batch, the longest task on the
// page's thread (its long-task records) with its goal: under 50 ms, beside the longest a task
// of 3 ms is stretched to on this machine, and the most CPU time the page's thread ran within
// one of those tasks (its own work, not its waiting for a core), with the same goal.
// Needs a display:
//
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a build/bench/bench_formulas [ordinary formulas]
#include "aichat/ui/chat_message_view.h"
#include "fakes/web_view_support.h"
#include "server_bench_support.h"
#include "widgets/markdown/markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace quillon;
using quillon::testing::js;
using quillon::testing::waitFormulasSettled;
using quillon::testing::waitUntil;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5)));
}

QString nestedEdef()
{
    QString tex = QStringLiteral("\\def\\a{x}");
    for (int i = 0; i < 13; ++i)
        tex += QStringLiteral("\\edef\\a{\\a\\a}");
    return tex + QStringLiteral("\\a");
}

QString matrix(int rows, int columns)
{
    QStringList lines;
    for (int i = 0; i < rows; ++i)
        lines.append(QStringList(columns, QStringLiteral("x^2_1")).join(QLatin1Char('&')));
    return QStringLiteral("\\begin{matrix}") + lines.join(QStringLiteral("\\\\")) + QStringLiteral("\\end{matrix}");
}

QString sum(qsizetype bytes)
{
    QString tex;
    for (int i = 0; tex.size() < bytes; ++i)
        tex += QStringLiteral("\\sum_{k=%1}^{n} \\frac{a_{%1}}{k^2} + ").arg(i);
    return tex + QStringLiteral("x");
}

// The page's timer: `window.gapMax` is the longest time between two of its ticks since the
// last reset. On a machine busy with other work the gaps also hold the time the page's thread
// waited for a core; `window.taskMax` is the longest task the engine saw run on the page's
// thread (it notes those over 50 ms), which is the page's own work.
const QString kGapTimer = QStringLiteral(
    "window.gapMax = 0; window.gapLast = performance.now(); window.taskMax = 0;"
    "setInterval(function () { const now = performance.now();"
    "  window.gapMax = Math.max(window.gapMax, now - window.gapLast); window.gapLast = now; }, 16);"
    "new PerformanceObserver(function (list) { for (const e of list.getEntries())"
    "  window.taskMax = Math.max(window.taskMax, e.duration); }).observe({ entryTypes: ['longtask'] }); true");
const QString kGapReset =
    QStringLiteral("window.gapMax = 0; window.gapLast = performance.now(); window.taskMax = 0; true");

// Typesets `count` different ordinary formulas one after another, each put in the page and
// handed to the blocks' decoration as an update does, and notes for each the time until it
// was shown and the time the decoration took on the page's thread; then shows each again.
const QString kOrdinaryRun = QStringLiteral(R"((function (count) {
  const root = document.getElementById('content');
  const result = { shown: [], own: [], again: [] };
  window.ordinaryResult = null;
  function block(i) {
    const tex = '\\frac{a_{' + i + '}}{b^2} + \\sqrt{x^{' + i + '}} + \\sum_{k=1}^{' + i + '} k^2';
    const div = document.createElement('div');
    div.className = 'md-block';
    const span = document.createElement('span');
    span.className = 'latex';
    span.setAttribute('data-source', '$' + tex + '$');
    span.textContent = tex;
    div.appendChild(span);
    root.appendChild(div);
    return div;
  }
  let i = 0;
  let asked = 0;
  quillonBlocks.onFormulasSettled(function () {
    if (window.ordinaryResult || !asked)
      return;
    result.shown.push(performance.now() - asked);
    asked = 0;
    setTimeout(next, 0);
  });
  function next() {
    if (i === count) {
      for (let j = 0; j < count; ++j) {
        const b = block(j);
        const t = performance.now();
        quillonBlocks.decorate(b);
        result.again.push(performance.now() - t);
      }
      window.ordinaryResult = JSON.stringify(result);
      return;
    }
    const b = block(i++);
    asked = performance.now();
    quillonBlocks.decorate(b);
    result.own.push(performance.now() - asked);
  }
  next();
  return true;
})(%1))");

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int ordinary = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;

    MarkdownView view;
    view.resize(900, 700);
    view.show();
    // The worker started and KaTeX warmed up by a first formula.
    view.setMarkdown(QStringLiteral("Warm-up: $e^{i\\pi} + 1 = 0$\n\n"));
    if (!waitUntil([&] { return view.isUpToDate(); }, 60000) || !waitFormulasSettled(view)) {
        std::fprintf(stderr, "the page never showed the first formula\n");
        return 1;
    }
    js(view, kGapTimer);
    // The reference: the longest gap while the page does nothing (on a busy machine the page's
    // thread waits for a core now and then, whatever it does).
    waitUntil([] { return false; }, 500);
    js(view, kGapReset);
    waitUntil([] { return false; }, 2000);
    std::printf("idle page for 2 s: longest gap of the page's 16 ms timer: %.1f ms (longest task over 50 ms: %.0f ms)\n",
                js(view, QStringLiteral("window.gapMax")).toDouble(), js(view, QStringLiteral("window.taskMax")).toDouble());

    struct Large {
        const char *name;
        QString tex;
    };
    const QList<Large> large{
        {"nested \\edef", nestedEdef()},
        {"100 KB matrix", matrix(560, 30)},
        {"39 KB sum", sum(39 * 1024)},
        // Among the largest still typeset (up to 2,500 elements), built in place piece by piece.
        {"10 x 10 matrix", matrix(10, 10)},
        {"aligned derivation of 24 steps", quillon::testing::alignedDerivationTex(24)},
    };
    for (const Large &formula : large) {
        js(view, kGapReset);
        QElapsedTimer clock;
        clock.start();
        view.appendMarkdown(QStringLiteral("$$") + formula.tex + QStringLiteral("$$\n\nafter it\n\n"));
        if (!waitUntil([&] { return view.isUpToDate(); }, 60000)) {
            std::fprintf(stderr, "the page never took the %s\n", formula.name);
            return 1;
        }
        const double takeGap = js(view, QStringLiteral("window.gapMax")).toDouble();
        const double takeTask = js(view, QStringLiteral("window.taskMax")).toDouble();
        js(view, kGapReset);
        if (!waitFormulasSettled(view, 120000)) {
            std::fprintf(stderr, "the %s never settled\n", formula.name);
            return 1;
        }
        const double settled = double(clock.nsecsElapsed()) / 1e6;
        // A frame after the result went in, so its layout and paint are counted too.
        waitUntil([] { return false; }, 100);
        const double typesetGap = js(view, QStringLiteral("window.gapMax")).toDouble();
        const double typesetTask = js(view, QStringLiteral("window.taskMax")).toDouble();
        const QString last = QStringLiteral("Array.from(document.querySelectorAll('.latex-display')).pop()");
        const bool asSource = js(view, last + QStringLiteral(".classList.contains('latex-error')")).toBool();
        const int shownSize = js(view, last + QStringLiteral(".innerHTML.length")).toInt();
        std::printf("%s (%lld characters): %s (%d characters of HTML) after %.0f ms; longest gap of the page's "
                    "16 ms timer: %.1f ms while the page took the text, %.1f ms while it typeset (longest task "
                    "over 50 ms: %.0f ms, %.0f ms)\n",
                    formula.name, qlonglong(formula.tex.size()), asSource ? "shown as its source" : "typeset",
                    shownSize, settled, takeGap, typesetGap, takeTask, typesetTask);
    }

    // Batches: many results come in one after another; the page takes them a piece at a time,
    // so no task on its thread may reach 50 ms. Each batch in a page of its own, so that
    // nothing is remembered from before, in both Markdown pages: the Markdown view and the
    // conversation view (a question and the reply). First how far this machine stretches a
    // task of 3 ms on the page's thread: the longest task a page can show however small its
    // pieces.
    std::printf("tasks of 3 ms for 2 s on the page's thread: longest recorded %.0f ms (0: none of 50 ms or "
                "more)\n",
                quillon::testing::shortTasksStretched(view, 2000));
    struct Batch {
        const char *name;
        QString text;
    };
    const QList<Batch> batches{
        {"one large formula with fifty ordinary ones", quillon::testing::largeFormulaAmongOrdinary(50)},
        {"a 10 x 10 matrix among fifty ordinary formulas",
         QStringLiteral("$$") + matrix(10, 10) + QStringLiteral("$$\n\n") + quillon::testing::ordinaryFormulas(50)},
        {"an aligned derivation of 24 steps among fifty ordinary formulas",
         QStringLiteral("$$") + quillon::testing::alignedDerivationTex(24) + QStringLiteral("$$\n\n") + quillon::testing::ordinaryFormulas(50)},
    };
    const auto countOf = [](WebContentView &page, const char *selector) {
        return js(page, QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(selector))).toInt();
    };
    bool batchesMet = true;
    const bench::Goal taskGoal = bench::Goal::below(50);
    for (const bool conversation : {false, true}) {
        for (const Batch &batch : batches) {
            std::unique_ptr<WebContentView> page;
            std::function<bool()> ready;
            std::function<bool()> upToDate;
            if (conversation) {
                auto *chat = new ChatMessageView;
                ready = [chat] { return chat->isReady(); };
                upToDate = [chat] { return chat->isUpToDate(); };
                page.reset(chat);
            } else {
                auto *markdown = new MarkdownView;
                ready = [markdown] { return markdown->isReady(); };
                upToDate = [markdown] { return markdown->isUpToDate(); };
                page.reset(markdown);
            }
            page->resize(900, 700);
            page->show();
            if (!waitUntil(ready, 60000)) {
                std::fprintf(stderr, "the page never loaded\n");
                return 1;
            }
            js(*page, kGapTimer);
            quillon::testing::RendererCpuWatch cpu;
            quillon::testing::watchLongTasks(*page);
            QElapsedTimer clock;
            clock.start();
            if (conversation) {
                static_cast<ChatMessageView *>(page.get())
                    ->setMessages({{QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("A question"), false},
                                   {QStringLiteral("assistant"), QStringLiteral("Model"), batch.text, false}},
                                  -1, false, true);
            } else {
                static_cast<MarkdownView *>(page.get())->setMarkdown(batch.text);
            }
            if (!waitUntil(upToDate, 60000) || !waitFormulasSettled(*page, 120000)) {
                std::fprintf(stderr, "the batch never settled\n");
                return 1;
            }
            const double settled = double(clock.nsecsElapsed()) / 1e6;
            // The frames after the last result went in, so their layout and paint are counted too.
            quillon::testing::waitFramesDrawn(*page);
            waitUntil([] { return false; }, 200);
            const double longest = js(*page, QStringLiteral("window.taskMax")).toDouble();
            const double gap = js(*page, QStringLiteral("window.gapMax")).toDouble();
            // The largest formula's own first layout (the one task allowed past 50 ms) apart
            // from the rest of the batch: the long tasks during one of its layout steps are its.
            const QVariantMap layout =
                js(*page, QStringLiteral("window.quillonBlocks.formulaPieces().largestLayout")).toMap();
            const QVariantList layoutSteps = layout.value(QStringLiteral("steps")).toList();
            const auto during = [&](const std::pair<double, double> &task) {
                return std::any_of(layoutSteps.begin(), layoutSteps.end(), [&](const QVariant &step) {
                    const QVariantList span = step.toList();
                    return span.value(0).toDouble() < task.first + task.second && span.value(1).toDouble() > task.first;
                });
            };
            QList<std::pair<double, double>> its;
            QList<std::pair<double, double>> rest;
            for (const auto &task : quillon::testing::longTasks(*page))
                (during(task) ? its : rest).append(task);
            double restLongest = 0;
            for (const auto &task : rest)
                restLongest = std::max(restLongest, task.second);
            double itsLongest = 0;
            for (const auto &task : its)
                itsLongest = std::max(itsLongest, task.second);
            // How much of each long task was the page's own work (CPU time its thread ran),
            // not waiting for a core: what the page's pieces bound on a busy machine.
            const quillon::testing::LongTaskWork work = quillon::testing::longTaskWork(cpu, rest);
            const double ownWork = work.longest;
            const int typeset = countOf(*page, "span.latex .katex");
            const int asSource = countOf(*page, "span.latex.latex-error");
            batchesMet = batchesMet && taskGoal.met(restLongest) && taskGoal.met(ownWork);
            std::printf("%s, %s: %d typeset, %d shown as their source, all in after %.0f ms (longest task on the "
                        "page's thread %.0f ms, longest gap of its 16 ms timer %.1f ms)\n"
                        "  its largest formula's own first layout: %d elements, %.1f ms in %lld steps, the longest "
                        "%.1f ms; long tasks during it: %lld, the longest %.0f ms\n"
                        "  the rest of the batch: longest task in ms (0: none of 50 ms or more): %s; the page's "
                        "own work in a long task at most, ms of CPU: %s\n",
                        conversation ? "conversation view" : "Markdown view", batch.name, typeset, asSource, settled,
                        longest, gap, layout.value(QStringLiteral("elements")).toInt(),
                        layout.value(QStringLiteral("ms")).toDouble(), qlonglong(layoutSteps.size()),
                        layout.value(QStringLiteral("longestMs")).toDouble(), qlonglong(its.size()), itsLongest,
                        taskGoal.withGoal(restLongest).c_str(), taskGoal.withGoal(ownWork).c_str());
            if (work.unmeasured)
                std::printf("  not counted above: %s\n", qPrintable(work.unmeasuredNote()));
        }
    }

    js(view, kOrdinaryRun.arg(ordinary));
    QJsonObject result;
    if (!waitUntil([&] {
            result = QJsonDocument::fromJson(js(view, QStringLiteral("window.ordinaryResult")).toString().toUtf8())
                         .object();
            return !result.isEmpty();
        }, 120000)) {
        std::fprintf(stderr, "the ordinary formulas never settled\n");
        return 1;
    }
    const auto values = [&](const char *key) {
        std::vector<double> out;
        for (const QJsonValue &v : result.value(QLatin1String(key)).toArray())
            out.push_back(v.toDouble());
        return out;
    };
    const std::vector<double> shown = values("shown");
    const std::vector<double> own = values("own");
    const std::vector<double> again = values("again");
    std::printf("%d ordinary formulas, each from asked to shown: median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
                ordinary, percentile(shown, 0.5), percentile(shown, 0.95), percentile(shown, 1.0));
    std::printf("the page thread's part when asked: median %.3f ms, p95 %.3f ms\n", percentile(own, 0.5),
                percentile(own, 0.95));
    std::printf("a formula shown again (remembered), on the page's thread: median %.3f ms, p95 %.3f ms\n",
                percentile(again, 0.5), percentile(again, 0.95));
    return batchesMet ? 0 : 1;
}
