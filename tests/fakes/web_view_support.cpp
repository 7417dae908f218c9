#include "fakes/web_view_support.h"

#include "widgets/web_content_view.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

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

bool waitFormulasSettled(WebContentView &view, int limitMs)
{
    return waitUntil([&] {
        const QVariant waiting = js(view, QStringLiteral("window.quillonBlocks.formulasWaiting()"));
        return waiting.isValid() && waiting.toInt() == 0;
    }, limitMs);
}

bool waitFontsLoaded(WebContentView &view, int limitMs)
{
    js(view, QStringLiteral(
                 "window.quillonFontsIn = false;"
                 "Promise.all(Array.from(document.fonts, f => f.load().catch(() => null)))"
                 "  .then(() => { window.quillonFontsIn = true; }); true"));
    return waitUntil([&] { return js(view, QStringLiteral("window.quillonFontsIn === true")).toBool(); }, limitMs);
}

bool waitFramePresented(WebContentView &view, int limitMs)
{
    const QColor markColour(1, 254, 3);
    const auto marked = [&] {
        const QImage image = view.grab().toImage();
        return !image.isNull() && image.pixelColor(1, 1) == markColour;
    };
    js(view, QStringLiteral(
                 "(function () { const mark = document.createElement('div'); mark.id = 'quillon-frame-mark';"
                 "  mark.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;z-index:2147483647;"
                 "pointer-events:none;background:rgb(1,254,3)';"
                 "  document.documentElement.appendChild(mark); return true; })()"));
    if (!waitUntil(marked, limitMs))
        return false;
    js(view, QStringLiteral("document.getElementById('quillon-frame-mark').remove(); true"));
    return waitUntil([&] { return !marked(); }, limitMs);
}

QString ordinaryFormulas(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0:
            text += QStringLiteral("Step %1 solves it: $x_{%1} = \\frac{-b \\pm \\sqrt{b^2 - 4ac_{%1}}}{2a}$.\n\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("$$\\begin{pmatrix} a_{%1} & b \\\\ c & d \\end{pmatrix} \\begin{pmatrix} x \\\\ y "
                                   "\\end{pmatrix} = \\int_0^{%1} e^{-t^2}\\,dt + \\sum_{k=1}^{%1} \\frac{1}{k^2} + "
                                   "\\binom{%1}{2}$$\n\n")
                        .arg(i);
            break;
        default:
            text += QStringLiteral("$$\\begin{aligned} f_{%1}(x) &= (x + %1)^2 \\\\ &= x^2 + 2 \\cdot %1 x + %1^2 "
                                   "\\end{aligned}$$\n\n")
                        .arg(i);
            break;
        }
    }
    return text;
}

QString largeFormulaAmongOrdinary(int count)
{
    QString sum;
    for (int i = 0; sum.size() < 300; ++i)
        sum += QStringLiteral("\\sum_{k=%1}^{n} \\frac{a_{%1}}{k^2} + ").arg(i);
    return QStringLiteral("A long sum:\n\n$$") + sum + QStringLiteral("x$$\n\n") + ordinaryFormulas(count);
}

QString matrixTex(int n)
{
    QStringList rows;
    for (int i = 0; i < n; ++i)
        rows.append(QStringList(n, QStringLiteral("x^2_1")).join(QLatin1Char('&')));
    return QStringLiteral("\\begin{matrix}") + rows.join(QStringLiteral("\\\\")) + QStringLiteral("\\end{matrix}");
}

QString alignedDerivationTex(int steps)
{
    QStringList lines{QStringLiteral("f(x) &= \\sum_{k=0}^{n} a_k x^k")};
    for (int i = 1; i < steps; ++i)
        lines.append(QStringLiteral("&= %1 x^2 + \\frac{a_{%1}}{b} x + c_{%1}").arg(i));
    return QStringLiteral("\\begin{aligned}") + lines.join(QStringLiteral("\\\\")) + QStringLiteral("\\end{aligned}");
}

bool watchFacesAtFirstFormula(WebContentView &view)
{
    return js(view, QStringLiteral(
    "window.facesMissing = null;"
                        "new MutationObserver(function (changes, observer) {"
                        "  if (!document.querySelector('.katex')) return;"
                        "  observer.disconnect();"
                        "  window.facesMissing = Array.from(document.fonts).filter(f => f.status !== 'loaded')"
                        "    .map(f => f.family + ' ' + f.weight + ' ' + f.style + ' ' + f.status).join(', ');"
                        "}).observe(document.documentElement, { childList: true, subtree: true }); true"))
        .toBool();
}

QString facesMissingAtFirstFormula(WebContentView &view)
{
    return js(view, QStringLiteral("window.facesMissing")).toString();
}

bool watchLongTasks(WebContentView &view)
{
    return js(view, QStringLiteral(
                        "window.quillonLongest = 0; window.quillonLongTasks = [];"
                        "new PerformanceObserver(function (list) { for (const e of list.getEntries()) {"
                        "    window.quillonLongest = Math.max(window.quillonLongest, e.duration);"
                        "    window.quillonLongTasks.push([performance.timeOrigin + e.startTime, e.duration]); } })"
                        "  .observe({ entryTypes: ['longtask'] }); true"))
        .toBool();
}

double longestTask(WebContentView &view)
{
    return js(view, QStringLiteral("window.quillonLongest")).toDouble();
}

QList<std::pair<double, double>> longTasks(WebContentView &view)
{
    QList<std::pair<double, double>> tasks;
    for (const QVariant &task : js(view, QStringLiteral("window.quillonLongTasks")).toList()) {
        const QVariantList pair = task.toList();
        if (pair.size() == 2)
            tasks.append({pair.at(0).toDouble(), pair.at(1).toDouble()});
    }
    return tasks;
}

namespace {

double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool descendsFrom(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2)
            return false;
        pid = pid_t(fields.at(1).toInt());
        if (pid == ancestor)
            return true;
    }
    return false;
}

} // namespace

RendererCpuWatch::RendererCpuWatch()
{
    const pid_t self = getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // The engine's helper processes; a renderer is forked from a zygote and keeps its
        // command line, so all are watched (the others hardly run).
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("QtWebEngineProcess"))
            continue;
        if (!descendsFrom(pid, self))
            continue;
        // A renderer's main thread, which runs the page's scripts and layout, is its first.
        const int fd = ::open(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid).toLocal8Bit().constData(), O_RDONLY);
        if (fd >= 0)
            m_files.push_back(fd);
    }
    m_sampler = std::thread([this] {
        while (!m_stop.load()) {
            double ran = 0;
            for (const int fd : m_files) {
                char text[128] = {};
                if (pread(fd, text, sizeof text - 1, 0) > 0)
                    ran += std::strtod(text, nullptr) / 1e6;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.push_back({nowMs(), ran});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

RendererCpuWatch::~RendererCpuWatch()
{
    m_stop = true;
    m_sampler.join();
    for (const int fd : m_files)
        ::close(fd);
}

bool RendererCpuWatch::watching() const
{
    return !m_files.empty();
}

std::optional<double> RendererCpuWatch::cpuWithin(double fromMs, double toMs) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The samples are in time order: the last at or before the window, the first at or after.
    const auto after = std::lower_bound(m_samples.begin(), m_samples.end(), toMs,
                                        [](const auto &sample, double at) { return sample.first < at; });
    const auto notBefore = std::lower_bound(m_samples.begin(), m_samples.end(), fromMs,
                                            [](const auto &sample, double at) { return sample.first < at; });
    if (after == m_samples.end() || notBefore == m_samples.begin())
        return std::nullopt;
    const auto before = std::prev(notBefore);
    if (fromMs - before->first > kSampleSlackMs || after->first - toMs > kSampleSlackMs)
        return std::nullopt;
    return after->second - before->second;
}

QString LongTaskWork::unmeasuredNote() const
{
    if (!unmeasured)
        return {};
    return QStringLiteral("%1 %2, of up to %3 ms, went by while the sampler itself waited for a core")
        .arg(unmeasured)
        .arg(unmeasured == 1 ? QStringLiteral("long task") : QStringLiteral("long tasks"))
        .arg(longestUnmeasured, 0, 'f', 0);
}

QString LongTaskWork::describe() const
{
    QString text = QStringLiteral("the page's own work in its longest task: %1 ms of CPU").arg(longest, 0, 'f', 0);
    if (unmeasured)
        text += QStringLiteral(" (%1)").arg(unmeasuredNote());
    return text;
}

LongTaskWork longTaskWork(const RendererCpuWatch &cpu, const QList<std::pair<double, double>> &tasks)
{
    LongTaskWork work;
    for (const auto &[start, duration] : tasks) {
        if (const std::optional<double> ran = cpu.cpuWithin(start, start + duration)) {
            work.longest = std::max(work.longest, *ran);
        } else {
            ++work.unmeasured;
            work.longestUnmeasured = std::max(work.longestUnmeasured, duration);
        }
    }
    return work;
}

bool watchFormulaPieces(WebContentView &view)
{
    return js(view, QStringLiteral(
                        "window.quillonLargestPiece = 0;"
                        "new MutationObserver(function (changes) { for (const change of changes) {"
                        "    const target = change.target;"
                        "    if (!target.isConnected || !(target.closest && target.closest('span.latex'))) continue;"
                        "    let count = 0;"
                        "    for (const node of change.addedNodes) if (node.nodeType === Node.ELEMENT_NODE)"
                        "      count += 1 + node.getElementsByTagName('*').length;"
                        "    window.quillonLargestPiece = Math.max(window.quillonLargestPiece, count); } })"
                        "  .observe(document.documentElement, { childList: true, subtree: true }); true"))
        .toBool();
}

bool formulaResultsCameInPieces(WebContentView &view, QString *why)
{
    const int piece = js(view, QStringLiteral("window.quillonLargestPiece")).toInt();
    const QVariantMap pieces = js(view, QStringLiteral("window.quillonBlocks.formulaPieces()")).toMap();
    const int result = pieces.value(QStringLiteral("largestResult")).toInt();
    *why = QStringLiteral("most formula elements put in the page at once: %1, largest result: %2, longest task: %3 ms")
               .arg(piece)
               .arg(result)
               .arg(longestTask(view));
    return piece > 0 && piece <= 300;
}

QList<std::pair<double, double>> outsideLargestFormulaLayout(WebContentView &view,
                                                             const QList<std::pair<double, double>> &tasks,
                                                             QString *why)
{
    const QVariantMap layout = js(view, QStringLiteral("window.quillonBlocks.formulaPieces().largestLayout")).toMap();
    const QVariantList steps = layout.value(QStringLiteral("steps")).toList();
    QList<std::pair<double, double>> outside;
    for (const auto &task : tasks) {
        const bool during = std::any_of(steps.begin(), steps.end(), [&](const QVariant &step) {
            const QVariantList span = step.toList();
            return span.value(0).toDouble() < task.first + task.second && span.value(1).toDouble() > task.first;
        });
        if (!during)
            outside.append(task);
    }
    if (why)
        *why = QStringLiteral("the largest formula's own first layout: %1 elements in %2 steps, %3 long tasks during it")
                   .arg(layout.value(QStringLiteral("elements")).toInt())
                   .arg(steps.size())
                   .arg(tasks.size() - outside.size());
    return outside;
}

double shortTasksStretched(WebContentView &view, int ms)
{
    js(view, QStringLiteral(R"((function (ms) {
  window.quillonStretch = null;
  let longest = 0;
  const observer = new PerformanceObserver(function (list) {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  observer.observe({ entryTypes: ['longtask'] });
  const end = performance.now() + ms;
  const channel = new MessageChannel();
  channel.port1.onmessage = function () {
    const start = performance.now();
    while (performance.now() - start < 3) {}
    if (performance.now() < end) {
      channel.port2.postMessage(0);
      return;
    }
    setTimeout(function () { observer.disconnect(); window.quillonStretch = longest; }, 100);
  };
  channel.port2.postMessage(0);
  return true;
})(%1))")
                     .arg(ms));
    double stretched = -1;
    waitUntil([&] {
        const QVariant value = js(view, QStringLiteral("window.quillonStretch"));
        if (value.isNull() || !value.isValid())
            return false;
        stretched = value.toDouble();
        return true;
    }, ms + 20000);
    return stretched;
}

bool waitFramesDrawn(WebContentView &view, int count, int limitMs)
{
    js(view, QStringLiteral("window.quillonFramesLeft = %1;"
                            "(function tick() { if (--window.quillonFramesLeft > 0) requestAnimationFrame(tick); })();"
                            "true")
                 .arg(count + 1));
    return waitUntil([&] { return js(view, QStringLiteral("window.quillonFramesLeft <= 0")).toBool(); }, limitMs);
}

QString layoutReadSpy(const QString &owner, const QString &method)
{
    return QStringLiteral(R"((function (owner, method) {
  window.layoutReads = [];
  let inside = false;
  const wrapped = owner[method];
  owner[method] = function () {
    inside = true;
    try { return wrapped.apply(this, arguments); } finally { inside = false; }
  };
  const watch = function (proto, name) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    const note = function () { if (inside) window.layoutReads.push(name); };
    if (d.get)
      Object.defineProperty(proto, name, Object.assign({}, d, { get: function () { note(); return d.get.call(this); } }));
    else
      Object.defineProperty(proto, name, Object.assign({}, d, { value: function () { note(); return d.value.apply(this, arguments); } }));
  };
  ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft'].forEach(function (n) { watch(HTMLElement.prototype, n); });
  ['scrollTop', 'scrollHeight', 'clientHeight', 'clientWidth', 'getBoundingClientRect', 'getClientRects']
    .forEach(function (n) { watch(Element.prototype, n); });
  return true;
})(%1, '%2'))")
        .arg(owner, method);
}

} // namespace quillon::testing
