// Figures of the conversation view (one web page for the whole list):
//  1. opening a conversation of 1,000 messages (questions, and answers of prose, code, tables
//     and formulas in turn), each figure with its goal: the page's load (the first view, so
//     the engine's start too); from handing the list to the ready page, the time until its
//     last screen shows whole (its formulas typeset and code highlighted, the list at its end)
//     and stays so, watched at every frame the page draws; and the time until the page holds
//     the whole list (rows out of view may be laid out later);
//  2. a reply streamed at 60 pieces a second, as the chat page sends it (the reply's row
//     alone), at the end of a conversation of 0 and of 1,000 earlier messages, while the
//     reply stands at 1 KB and at 60 KB: the cost of each update (rendering in the
//     application plus the page's work, until the page answers) as median, 95th
//     percentile and worst, and the ratios between the cells. The cost of a piece should
//     not grow with the conversation nor with the reply. Where it goes is printed too: the
//     application's part (Markdown and diff), the page's script per update, and the page's
//     work per frame (from the frame's start, before its style, layout and paint, until the
//     first task after it), which an update that arrives meanwhile waits behind. The cells
//     run in turn for three rounds; the summary pools every update of a cell;
//  3. (printed between the two) a 100 KB reply of headings, tables, lists, link references,
//     code and formulas streamed in 2,000 pieces at the end of a short conversation, each
//     piece an update: by tenth of the reply, the CPU time each update takes in the
//     application (the whole reply parsed, its HTML written, the blocks compared and the
//     script made) and the bytes of its script, with their goals (under 10 ms over the last
//     tenth; bytes that do not grow with the reply). Then the same reply given a piece every
//     millisecond (the view spaces its updates by five times their rendering): the rendering
//     per update, the bytes per update over the first and the last tenth of the updates, and
//     the time until the page drew the last piece. Before the whole parse (the renderer that
//     guessed which blocks a piece could still change), on this machine: 13 updates,
//     rendering median 9.7 ms, p95 39 ms; 1,827 bytes per update over the first tenth, 25,168
//     over the last; last frame after 3.5 s. `--long-reply-only` stops after it.
// Needs a display:
//
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_chat_view
#include "aichat/ui/chat_message_view.h"
#include "fakes/web_view_support.h"
#include "long_reply.h"
#include "server_bench_support.h"
#include "stream_figures.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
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
            rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), assistantText(i / 2), false});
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

// A reply of about `bytes` bytes made of the conversation's kinds of text.
QString replyOf(qsizetype bytes)
{
    QString text;
    for (int i = 1; text.size() < bytes; ++i)
        text += assistantText(i) + QStringLiteral("\n\n");
    return text.left(bytes);
}

struct Cell {
    int earlier = 0;
    qsizetype replyBytes = 0;
    double median = 0;
    double p95 = 0;
    double worst = 0;
    double appMedian = 0;
    double appP95 = 0;
    qlonglong updates = 0;
    // Every update of every round of the cell, for the figures of the summary.
    std::vector<double> allCosts;
};

Cell stream(QApplication &app, int earlier, qsizetype replyBytes)
{
    Cell cell{earlier, replyBytes, 0, 0, 0, 0, 0, 0, {}};
    ChatMessageView view;
    view.resize(900, 800);
    view.show();
    if (!waitFor(app, [&] { return view.isReady(); }, 30000)) {
        std::printf("page did not load\n");
        return cell;
    }
    QList<ChatViewMessage> rows = conversation(earlier);
    rows.append({QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Explain, with code."), false});
    QString reply = replyOf(replyBytes);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), reply, false});
    const int index = int(rows.size() - 1);
    view.setMessages(rows, index, true, true);
    waitFor(app, [&] { return view.isUpToDate(); }, 30000);
    // The page times its update function and each frame.
    bool watching = false;
    view.runJavaScript(QStringLiteral(R"JS(
(function () {
  window.benchFigures = { script: [], frame: [] };
  const apply = quillonChat.apply;
  quillonChat.apply = function (ops, scroll) {
    const start = performance.now();
    const result = apply(ops, scroll);
    benchFigures.script.push(performance.now() - start);
    return result;
  };
  const after = new MessageChannel();
  let frameStart = 0;
  after.port1.onmessage = function () { benchFigures.frame.push(performance.now() - frameStart); };
  function frame() {
    frameStart = performance.now();
    after.port2.postMessage(0);
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  return true;
})())JS"),
                       [&](const QVariant &) { watching = true; });
    waitFor(app, [&] { return watching; }, 30000);

    // A piece of a streamed reply: a few words, now and then a formula or a new paragraph.
    const QStringList words{QStringLiteral(" streamed"), QStringLiteral(" words"), QStringLiteral(" with $y_"),
                            QStringLiteral("1$ and"), QStringLiteral(" **more**."), QStringLiteral("\n\nNext")};
    const int pieces = 180;
    std::vector<double> costs;
    std::vector<double> appCosts;
    // Every update the page answered, also those after which more was already waiting.
    QObject::connect(&view, &ChatMessageView::updateApplied, &view, [&] {
        costs.push_back(view.lastUpdateMs());
        appCosts.push_back(view.lastRenderMs());
    });
    int sent = 0;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1000 / 60);
    QObject::connect(&pacer, &QTimer::timeout, &view, [&] {
        ++sent;
        reply += words.at(sent % words.size());
        view.updateMessage(index, {QStringLiteral("assistant"), QStringLiteral("Model"), reply, false},
                           sent < pieces ? index : -1, sent < pieces, true);
        if (sent == pieces)
            pacer.stop();
    });
    const qint64 updatesBefore = view.updatesSent();
    pacer.start();
    waitFor(app, [&] { return sent == pieces && view.isUpToDate(); }, 60000);
    cell.updates = static_cast<long long>(view.updatesSent() - updatesBefore);
    QVariantMap page;
    bool read = false;
    view.runJavaScript(QStringLiteral("window.benchFigures"), [&](const QVariant &value) {
        page = value.toMap();
        read = true;
    });
    waitFor(app, [&] { return read; }, 30000);
    const auto figures = [&page](const char *key) {
        std::vector<double> values;
        for (const QVariant &value : page.value(QLatin1String(key)).toList())
            values.push_back(value.toDouble());
        return values;
    };
    const std::vector<double> script = figures("script");
    const std::vector<double> frames = figures("frame");
    cell.allCosts = costs;
    cell.median = percentile(costs, 0.5);
    cell.p95 = percentile(costs, 0.95);
    cell.worst = costs.empty() ? 0.0 : *std::max_element(costs.begin(), costs.end());
    cell.appMedian = percentile(appCosts, 0.5);
    cell.appP95 = percentile(appCosts, 0.95);
    std::printf("stream, %4d earlier messages, reply at %2lld KB: %d pieces at 60/s -> %lld updates\n"
                "  per update until the page answers: median %.2f ms, p95 %.2f ms, worst %.2f ms\n"
                "  of which in the application (Markdown and diff): median %.3f ms, p95 %.3f ms\n"
                "  the page's script per update: median %.2f ms, p95 %.2f ms; its work per frame (%zu frames): "
                "median %.2f ms, p95 %.2f ms\n",
                earlier, static_cast<long long>(replyBytes / 1024), pieces, cell.updates, cell.median, cell.p95,
                cell.worst, cell.appMedian, cell.appP95, percentile(script, 0.5), percentile(script, 0.95),
                frames.size(), percentile(frames, 0.5), percentile(frames, 0.95));
    return cell;
}

// Shows `view` with a question and an empty reply for the long reply to stream into; false
// (said on standard output) when its page did not load.
bool showQuestionForLongReply(QApplication &app, ChatMessageView &view)
{
    view.resize(900, 800);
    view.show();
    if (!waitFor(app, [&] { return view.isReady(); }, 30000)) {
        std::printf("page did not load\n");
        return false;
    }
    QList<ChatViewMessage> rows{{QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Explain, at length."), false},
                                {QStringLiteral("assistant"), QStringLiteral("Model"), QString(), false}};
    view.setMessages(rows, 1, true, true);
    waitFor(app, [&] { return view.isUpToDate(); }, 30000);
    return true;
}

// A 100 KB reply streamed in 2,000 pieces, a piece every millisecond, at the end of a short
// conversation: the rendering per update in the application, the bytes sent to the page per
// update (over the first and the last tenth of the updates) and the time from the first
// piece until the page has drawn the last.
void streamLongReplyByPiece(QApplication &app)
{
    ChatMessageView view;
    view.setUpdateInterval(std::chrono::milliseconds(0));
    view.setRenderSpacing(0);
    if (!showQuestionForLongReply(app, view))
        return;
    const QString text = longReply(100 * 1024);
    const int pieces = 2000;
    StreamFigures figures;
    for (int i = 1; i <= pieces; ++i) {
        const qint64 bytesBefore = view.bytesSent();
        const qint64 updatesBefore = view.updatesSent();
        const QString shown = text.left(text.size() * i / pieces);
        view.updateMessage(1, {QStringLiteral("assistant"), QStringLiteral("Model"), shown, false}, 1, true, true);
        if (!waitFor(app, [&] { return view.isUpToDate(); }, 30000)) {
            std::printf("piece %d never reached the page\n", i);
            return;
        }
        if (view.updatesSent() > updatesBefore)
            figures.updates.push_back({shown.size(), view.lastUpdateCpuMs(), double(view.bytesSent() - bytesBefore)});
    }
    std::printf("stream, a %lld-byte reply in %d pieces, each piece an update:\n", qlonglong(text.toUtf8().size()), pieces);
    figures.print("the conversation view", text.size());
}

void streamLongReply(QApplication &app)
{
    ChatMessageView view;
    if (!showQuestionForLongReply(app, view))
        return;
    const QString text = longReply(100 * 1024);
    const int pieces = 2000;
    std::vector<double> renders;
    std::vector<double> bytes;
    qint64 bytesBefore = view.bytesSent();
    QObject::connect(&view, &ChatMessageView::updateApplied, &view, [&] {
        renders.push_back(view.lastRenderMs());
        bytes.push_back(double(view.bytesSent() - bytesBefore));
        bytesBefore = view.bytesSent();
    });
    int given = 0;
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    QObject::connect(&pacer, &QTimer::timeout, &view, [&] {
        ++given;
        view.updateMessage(1, {QStringLiteral("assistant"), QStringLiteral("Model"), text.left(text.size() * given / pieces), false},
                           given < pieces ? 1 : -1, given < pieces, true);
        if (given == pieces)
            pacer.stop();
    });
    QElapsedTimer clock;
    clock.start();
    pacer.start();
    waitFor(app, [&] { return given == pieces && view.isUpToDate(); }, 300000);
    bool drawn = false;
    view.runJavaScript(QStringLiteral("window.benchDrawn = false; requestAnimationFrame(function () { "
                                      "requestAnimationFrame(function () { window.benchDrawn = true; }); }); 0"));
    while (!drawn && clock.elapsed() < 300000) {
        bool answered = false;
        view.runJavaScript(QStringLiteral("window.benchDrawn === true"), [&](const QVariant &value) {
            drawn = value.toBool();
            answered = true;
        });
        waitFor(app, [&] { return answered; }, 30000);
    }
    const double lastFrameMs = double(clock.nsecsElapsed()) / 1e6;
    const auto tenth = [](const std::vector<double> &values, bool last) {
        const size_t n = std::max<size_t>(1, values.size() / 10);
        if (values.size() < n)
            return values;
        return std::vector<double>(last ? values.end() - qsizetype(n) : values.begin(),
                                   last ? values.end() : values.begin() + qsizetype(n));
    };
    std::printf("stream, a %lld-byte reply in %d pieces, one a millisecond -> %zu updates\n"
                "  rendering per update in the application: median %.2f ms, p95 %.2f ms, worst %.2f ms\n"
                "  bytes sent per update: median %.0f over the first tenth, %.0f over the last tenth, worst %.0f\n"
                "  last frame %.0f ms after the first piece\n",
                qlonglong(text.toUtf8().size()), pieces, renders.size(), percentile(renders, 0.5),
                percentile(renders, 0.95), renders.empty() ? 0.0 : *std::max_element(renders.begin(), renders.end()),
                percentile(tenth(bytes, false), 0.5), percentile(tenth(bytes, true), 0.5),
                bytes.empty() ? 0.0 : *std::max_element(bytes.begin(), bytes.end()), lastFrameMs);
    std::printf("  (before the whole parse, measured once on the build machine: 13 updates, rendering median 9.7 ms, "
                "p95 39 ms; 1,827 and 25,168 bytes per update; last frame after 3,548 ms)\n");
}


// Milliseconds since the epoch, the page's own clock (performance.timeOrigin + now) being on
// the same scale.
double epochMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

// Notes, at every frame the page draws, what its screen shows of the list's end: the rows in
// view (their place, height and blocks), whether the list stands at its end, and whether every
// formula of those rows is typeset (or shown as its source) and every code block highlighted.
// `window.benchScreens` holds each change as [time of the frame, ms since the epoch; the
// screen]; a screen that reads "whole" shows its rows as they finally are.
const char *const kScreenWatch = R"JS(
(function () {
  window.benchScreens = [];
  const rowsOf = document.getElementsByClassName('msg');
  function screen() {
    const scroller = document.scrollingElement;
    const atEnd = scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop <= 1;
    const height = window.innerHeight;
    let whole = atEnd && rowsOf.length > 0;
    const parts = [rowsOf.length, atEnd ? 'at its end' : 'not at its end'];
    for (let i = rowsOf.length - 1; i >= 0; --i) {
      const row = rowsOf[i];
      // A row in a box skipped while far from view is not on screen; asking where it stands
      // would lay its box out.
      if (row.closest('.far'))
        continue;
      const box = row.getBoundingClientRect();
      if (box.bottom <= 0)
        break;
      if (box.top >= height)
        continue;
      const body = row.querySelector('.body');
      let waiting = 0;
      // A formula still built in place shows its source until it is whole.
      body.querySelectorAll('span.latex').forEach(function (formula) {
        if (!formula.classList.contains('latex-error')
            && (formula.classList.contains('latex-pending') || !formula.querySelector('.katex')))
          ++waiting;
      });
      body.querySelectorAll('pre code').forEach(function (code) {
        if (!code.classList.contains('language-plaintext') && !code.querySelector('span'))
          ++waiting;
      });
      if (waiting || !body.firstElementChild)
        whole = false;
      parts.push([i, box.top, box.height, body.querySelectorAll('.md-block').length]);
    }
    return { whole: whole, parts: parts };
  }
  function text(shown) {
    return (shown.whole ? 'whole ' : 'partial ') + shown.parts.map(function (part) {
      return Array.isArray(part) ? part[0] + '@' + Math.round(part[1]) + '+' + Math.round(part[2]) + ':' + part[3] : part;
    }).join(' ');
  }
  // A change: other rows, blocks or state, or a row moved or resized by more than a pixel
  // (layout in fractions of a pixel shifts a box by one now and then, which is no jump).
  function changed(a, b) {
    if (!a || a.whole !== b.whole || a.parts.length !== b.parts.length)
      return true;
    return a.parts.some(function (part, i) {
      const other = b.parts[i];
      if (!Array.isArray(part))
        return part !== other;
      return part[0] !== other[0] || part[3] !== other[3] || Math.abs(part[1] - other[1]) > 1
          || Math.abs(part[2] - other[2]) > 1;
    });
  }
  let last = null;
  function frame(time) {
    const now = screen();
    if (changed(last, now)) {
      last = now;
      window.benchScreens.push([performance.timeOrigin + time, text(now)]);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  return true;
})()
)JS";

// Opens a conversation of 1,000 messages in a fresh view: the page's load (the first view of
// the process, the engine's start included), then, from the list handed to the ready page,
// the time until its last screen shows whole (formulas typeset, code highlighted, the list at
// its end) and stays so, and until the page holds the whole list. Each with its goal.
std::string msWithGoal(const bench::Goal &goal, double ms)
{
    return goal.figure(ms) + " ms (goal " + goal.text() + " ms: " + bench::verdict(goal.met(ms)) + ")";
}

bool openConversation(QApplication &app)
{
    const double madeAt = epochMs();
    QElapsedTimer load;
    load.start();
    ChatMessageView view;
    view.resize(900, 800);
    view.show();
    if (!waitFor(app, [&] { return view.isReady(); }, 30000)) {
        std::printf("page did not load\n");
        return false;
    }
    const double loadMs = double(load.nsecsElapsed()) / 1e6;
    bool answered = false;
    QVariant value;
    const auto js = [&](const QString &script) {
        answered = false;
        view.runJavaScript(script, [&](const QVariant &v) {
            value = v;
            answered = true;
        });
        waitFor(app, [&] { return answered; }, 30000);
        return value;
    };
    const double navigatedAt = js(QStringLiteral("performance.timeOrigin")).toDouble();
    js(QString::fromLatin1(kScreenWatch));

    // The CPU time of the page's thread, which on a busy machine is what the page itself did
    // of the wall time.
    testing::RendererCpuWatch cpu;
    const QList<ChatViewMessage> rows = conversation(1000);
    const double givenAt = epochMs();
    QElapsedTimer open;
    open.start();
    view.setMessages(rows, -1, false, true);
    waitFor(app, [&] { return view.isUpToDate(); }, 60000);
    const double wholeMs = double(open.nsecsElapsed()) / 1e6;
    // The page's layout of the list, forced by asking for its height.
    js(QStringLiteral("document.scrollingElement.scrollHeight"));
    const double laidOutMs = double(open.nsecsElapsed()) / 1e6;
    // The screen settles: its formulas typeset and nothing changed for half a second.
    QElapsedTimer settle;
    settle.start();
    int seen = -1;
    QElapsedTimer still;
    still.start();
    while (settle.elapsed() < 20000) {
        const int changes = js(QStringLiteral("window.benchScreens.length")).toInt();
        if (changes != seen) {
            seen = changes;
            still.restart();
        } else if (still.elapsed() > 500 && js(QStringLiteral("window.quillonBlocks.formulasWaiting()")).toInt() == 0) {
            break;
        }
        waitFor(app, [] { return false; }, 50);
    }
    const QVariantList screens = js(QStringLiteral("window.benchScreens")).toList();
    double firstWhole = -1;
    double lastChange = -1;
    QString finalScreen;
    for (const QVariant &entry : screens) {
        const QVariantList pair = entry.toList();
        const double at = pair.value(0).toDouble() - givenAt;
        const QString shown = pair.value(1).toString();
        if (at < 0)
            continue; // the empty page before the list
        if (firstWhole < 0 && shown.startsWith(QLatin1String("whole")))
            firstWhole = at;
        lastChange = at;
        finalScreen = shown;
    }
    const bool whole = finalScreen.startsWith(QLatin1String("whole"));
    const bench::Goal loadGoal = bench::Goal::atMost(450);
    const bench::Goal screenGoal = bench::Goal::atMost(300);
    const bench::Goal wholeGoal = bench::Goal::atMost(1300);
    std::printf("open: page load %s (the engine's start until the page's navigation %.0f ms, then %.0f ms)\n",
                msWithGoal(loadGoal, loadMs).c_str(), navigatedAt - madeAt, loadMs - (navigatedAt - madeAt));
    if (whole) {
        std::printf("open: 1000 messages, their last screen whole (formulas typeset, code highlighted, at the list's "
                    "end) %s after the list was given; first whole at %.0f ms, %d screen changes after that\n",
                    msWithGoal(screenGoal, lastChange).c_str(), firstWhole,
                    int(std::count_if(screens.begin(), screens.end(), [&](const QVariant &e) {
                        return e.toList().value(0).toDouble() - givenAt > firstWhole;
                    })));
    } else {
        std::printf("open: 1000 messages, their last screen never showed whole (last seen: %s) (goal <= 300 ms: NOT MET)\n",
                    qPrintable(finalScreen.left(300)));
    }
    std::printf("open: 1000 messages all in the page %s (its layout asked for at %.0f ms; rendering in the "
                "application %.1f ms)\n",
                msWithGoal(wholeGoal, wholeMs).c_str(), laidOutMs, view.lastRenderMs());
    const auto cpuUntil = [&](double ms) {
        const std::optional<double> ran = cpu.cpuWithin(givenAt, givenAt + ms);
        return ran ? QStringLiteral("%1 ms").arg(*ran, 0, 'f', 0) : QStringLiteral("not measured");
    };
    std::printf("open: the page's own CPU time (its main thread) until the last screen showed whole: %s, until all "
                "was in: %s\n",
                qPrintable(whole ? cpuUntil(lastChange) : QStringLiteral("-")), qPrintable(cpuUntil(wholeMs)));
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    if (!openConversation(app))
        return 1;
    streamLongReplyByPiece(app);
    streamLongReply(app);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--long-reply-only"))
        return 0;
    // A round streams some 70 updates per cell, too few for a steady 95th percentile on a
    // machine that does other work: the cells run in turn for several rounds, and the summary
    // takes every update of a cell's rounds together.
    constexpr int kRounds = 3;
    Cell cells[2][2];
    const int histories[2] = {0, 1000};
    const qsizetype sizes[2] = {1024, 60 * 1024};
    for (int round = 0; round < kRounds; ++round) {
        for (int h = 0; h < 2; ++h) {
            for (int r = 0; r < 2; ++r) {
                const Cell once = stream(app, histories[h], sizes[r]);
                Cell &cell = cells[h][r];
                cell.allCosts.insert(cell.allCosts.end(), once.allCosts.begin(), once.allCosts.end());
            }
        }
    }
    for (auto &row : cells) {
        for (Cell &cell : row) {
            cell.median = percentile(cell.allCosts, 0.5);
            cell.p95 = percentile(cell.allCosts, 0.95);
        }
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nper update over %d rounds (median / p95, ms)   reply 1 KB         reply 60 KB\n", kRounds);
    for (int h = 0; h < 2; ++h) {
        std::printf("  %4d earlier messages                     %6.2f / %6.2f    %6.2f / %6.2f\n", histories[h], cells[h][0].median,
                    cells[h][0].p95, cells[h][1].median, cells[h][1].p95);
    }
    for (int r = 0; r < 2; ++r) {
        std::printf("ratio 1,000/0 earlier messages, reply %2lld KB: median %.2f, p95 %.2f\n",
                    static_cast<long long>(sizes[r] / 1024), ratio(cells[1][r].median, cells[0][r].median),
                    ratio(cells[1][r].p95, cells[0][r].p95));
    }
    for (int h = 0; h < 2; ++h) {
        std::printf("ratio 60 KB/1 KB reply, %4d earlier messages: median %.2f, p95 %.2f\n", histories[h],
                    ratio(cells[h][1].median, cells[h][0].median), ratio(cells[h][1].p95, cells[h][0].p95));
    }
    return 0;
}
