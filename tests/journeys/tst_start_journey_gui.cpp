// Thirty starts of the app on a busy machine: stress-ng keeps every core this program may
// run on busy (one worker per core), and the app starts beside it again and again, as
// main() starts it. Each start must come up on Qt's main thread (the app checks that right
// after it made its application object, and leaves with an error if not), log no Qt
// threading warning (the journeys run the app with QUILLON_STRICT_THREADS=1, so one ends
// the launch as failed, with its text), and its window must answer a click on the rail, as
// a pointer's click reaches it through the window system, within a few seconds of its
// first frame.

#include "journey.h"

#include <QElapsedTimer>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace quillon;
using namespace quillon::journeys;

namespace {

constexpr int kStarts = 30;
// How soon after its first frame the window must have shown the page clicked.
constexpr int kAnswerMs = 5000;

// stress-ng on the cores of this program, for as long as the program runs. Plain system
// calls: it is started before the fakes and ends after them.
class BusyCores {
public:
    void start()
    {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 2;
        const std::string workers = std::to_string(count);
        // Its workers take this program's affinity: they run on its cores and no others.
        const char *argv[] = {"stress-ng", "--cpu", workers.c_str(), "--quiet", nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&m_pid, "stress-ng", nullptr, &attributes, const_cast<char **>(argv), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        std::fprintf(stderr, "journey: %s\n", m_pid > 0 ? ("stress-ng --cpu " + workers).c_str() : "no stress-ng");
    }
    bool isRunning() const { return m_pid > 0; }
    ~BusyCores()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
};

// A left click at the widget's middle as the window system delivers a pointer's: to the
// window, which finds the widget under the pointer.
bool clickThroughWindow(QWidget *widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    QWidget *top = widget->window();
    QWindow *handle = top ? top->windowHandle() : nullptr;
    if (!handle)
        return false;
    const QPoint at = widget->mapTo(top, widget->rect().center());
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
    return true;
}

bool shredderShown()
{
    QWidget *w = WindowManager::instance().window();
    QWidget *page = w ? w->findChild<QWidget *>(QStringLiteral("FileCrusherPage")) : nullptr;
    return page && page->isVisible();
}

} // namespace

class StartJourney : public QObject {
    Q_OBJECT

public:
    // In the parent, before the first launch.
    static QJsonObject settings()
    {
        static BusyCores busy;
        busy.start();
        if (!busy.isRunning())
            qFatal("stress-ng could not start");
        return {};
    }

private Q_SLOTS:
    void theWindowAnswersRightAfterItsFirstFrame_data();
    void theWindowAnswersRightAfterItsFirstFrame();
};

void StartJourney::theWindowAnswersRightAfterItsFirstFrame_data()
{
    QTest::addColumn<int>("start");
    for (int start = 1; start <= kStarts; ++start)
        QTest::addRow("start%02d", start) << start;
}

void StartJourney::theWindowAnswersRightAfterItsFirstFrame()
{
    // The app has checked this itself, and left if not; the journey runs on the app's loop.
    QCOMPARE(QCoreApplication::instance()->thread(), QThread::currentThread());
    QVERIFY(ThreadWarnings::isQtsMainThread());
    QTRY_VERIFY_WITH_TIMEOUT(FirstFrame::instance().isDrawn(), 60000);
    QElapsedTimer sinceFirstFrame;
    sinceFirstFrame.start();
    QVERIFY(window());
    // The app opens on network acceleration; the shredder is one click away.
    QWidget *rail = named(QStringLiteral("rail_file_shredder"), kAnswerMs);
    QVERIFY(rail);
    QVERIFY(clickThroughWindow(rail));
    QTRY_VERIFY_WITH_TIMEOUT(shredderShown(), kAnswerMs);
    std::fprintf(stderr, "journey: the page changed %lld ms after the first frame\n",
                 static_cast<long long>(sinceFirstFrame.elapsed()));
    QVERIFY2(sinceFirstFrame.elapsed() <= kAnswerMs, "the window answered too late");
}

QUILLON_JOURNEY_MAIN(StartJourney)

#include "tst_start_journey_gui.moc"
