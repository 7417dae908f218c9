#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quillon {
class WebContentView;
}

namespace quillon::testing {

// Waits in short steps until `done` holds or `limitMs` has passed; answers whether it held.
// QTest::qWaitFor hands the whole remaining time to processEvents, which a busy web view
// keeps filling.
bool waitUntil(const std::function<bool()> &done, int limitMs);

// Runs a script in the view's page and waits for its value.
QVariant js(WebContentView &view, const QString &script);

// Waits until the page has settled every formula it was given: each one typeset, or shown as
// its source (formulas are typeset apart from the page's updates, after them).
bool waitFormulasSettled(WebContentView &view, int limitMs = 60000);

// Loads every font face the page declares and waits until each has arrived or failed.
// `document.fonts.status` alone reads "loaded" between two lazy loads: a face is fetched only
// when some text first needs it, which a formula typeset or a box laid out later can do.
bool waitFontsLoaded(WebContentView &view, int limitMs = 30000);

// Waits until a grab of the view shows a frame the page drew after this call. A grab shows
// the last frame the compositor handed over, which can predate a font that arrived since:
// a mark of a colour no page uses is put in the page's corner, seen in a grab, then taken
// away and seen gone, so the frame a grab shows next is at least that recent.
bool waitFramePresented(WebContentView &view, int limitMs = 20000);

// A Markdown text of `count` ordinary formulas, each different (none is remembered from
// another), inline and display ones in turn.
QString ordinaryFormulas(int count);

// One large formula (a long sum of some 680 elements typeset)
// followed by `count` ordinary ones: the reply whose results once held a page's thread for
// a tenth of a second as they came in.
QString largeFormulaAmongOrdinary(int count);

// The TeX of an n x n matrix (a 10 x 10 one has some 2,200 elements typeset) and of a
// derivation of `steps` aligned steps (24 of them: some 1,900 elements): the large formulas a
// page still typesets.
QString matrixTex(int n);
QString alignedDerivationTex(int steps);

// Makes the page note, when the first typeset formula enters it, the font faces not loaded by
// then; facesMissingAtFirstFormula() answers them ("family weight style status", ", " between),
// empty when every face was in.
bool watchFacesAtFirstFormula(WebContentView &view);
QString facesMissingAtFirstFormula(WebContentView &view);

// Makes the page note the tasks its thread runs for 50 ms or more (the engine's own long-task
// records); longestTask() answers the longest since then, in milliseconds (0: none).
bool watchLongTasks(WebContentView &view);
double longestTask(WebContentView &view);
// Each long task since then: its start (ms since the epoch) and its duration (ms).
QList<std::pair<double, double>> longTasks(WebContentView &view);

// The CPU time the main threads of this process's engine helpers (its page renderers among
// them) run, sampled every millisecond from its making on: how much of a long task was the
// page's own work, and how much its thread waited for a core on a busy machine (a task's
// duration is wall time).
class RendererCpuWatch {
public:
    RendererCpuWatch();
    ~RendererCpuWatch();
    RendererCpuWatch(const RendererCpuWatch &) = delete;
    RendererCpuWatch &operator=(const RendererCpuWatch &) = delete;

    // Whether a renderer was found to watch.
    bool watching() const;
    // Milliseconds of CPU time run between two instants (ms since the epoch), read from the
    // last sample before the window and the first after it: never less than what ran, and at
    // most the run of kSampleSlackMs either side more. None where the sampler itself was held
    // past that slack at either end (a busy machine holds it too), as a share of a longer
    // stretch cannot say how much of it fell inside the window.
    std::optional<double> cpuWithin(double fromMs, double toMs) const;
    static constexpr double kSampleSlackMs = 5;

private:
    std::vector<int> m_files;
    mutable std::mutex m_mutex;
    std::vector<std::pair<double, double>> m_samples; // (ms since the epoch, ms run)
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

// Makes the page note the most formula elements put in its formulas at once (one insertion
// seen by a mutation observer); formulaResultsCameInPieces() answers whether that stayed
// within a frame's share (300) however large a result: a display formula is built in place a
// piece at a time. `why` says what the page did, the longest task included.
bool watchFormulaPieces(WebContentView &view);

// The page's own work in the long tasks given (start and duration, as longTasks() answers):
// the most CPU time any measured one held, how many the sampler could not measure, and the
// longest a task went unmeasured.
struct LongTaskWork {
    double longest = 0;
    int unmeasured = 0;
    double longestUnmeasured = 0;
    QString describe() const;
    // The tasks not measured, as describe() names them (empty when there are none).
    QString unmeasuredNote() const;
};
LongTaskWork longTaskWork(const RendererCpuWatch &cpu, const QList<std::pair<double, double>> &tasks);
bool formulaResultsCameInPieces(WebContentView &view, QString *why);
// The long tasks given (as longTasks() answers) less those that ran during a layout step of the
// largest formula put in the page: a single formula's own first layout is the one task allowed
// past 50 ms. `why` (when given) gets that formula's elements and how many tasks were its.
QList<std::pair<double, double>> outsideLargestFormulaLayout(WebContentView &view,
                                                             const QList<std::pair<double, double>> &tasks,
                                                             QString *why = nullptr);

// Runs tasks of 3 ms on the page's thread for `ms` and answers the longest the engine recorded
// as a long task (0: none of 50 ms or more), -1 when the page never answered. On a machine so
// busy that the page's thread waits for a core for tens of milliseconds at a time, a task of
// 3 ms is stretched past 50 ms: a wall-clock bound on the page's tasks judges the machine then.
double shortTasksStretched(WebContentView &view, int ms);

// Waits until the page has drawn `count` more frames.
bool waitFramesDrawn(WebContentView &view, int count = 3, int limitMs = 20000);

// A script that makes the page note, in `window.layoutReads`, every read of laid-out geometry
// (offsetHeight, scrollTop, getBoundingClientRect and the like) made while the page function
// `owner.method` runs: a read right after the function changed the page lays it out at once.
QString layoutReadSpy(const QString &owner, const QString &method);

} // namespace quillon::testing
