// Start-up and idle cost of the app beside a Qt hello window, in one run on one machine.
//
// Each program is started again and again, interleaved (hello, hello linked with QtWebEngine,
// the app), on a virtual X server of the benchmark's own and in a network namespace that
// has only loopback, so the app reaches no remote service. Figures per program (medians):
//   - start: from the start of the process to the map of its first window (seen by the
//     benchmark on the X server as MapNotify);
//   - idle RSS: resident memory 5 s after the map;
//   - whether the browser engine, OpenGL's software renderer (libLLVM) are loaded then.
// Then the app's CPU time over 30 s on its first screen (the control panel), and the
// resident memory of the app after each of its pages has been shown once (the page visit
// runs the app's start-up inside this program, in the same namespace).
// The last line gives the app's ratios to the hello window.
//
// Run as root (or where unprivileged user namespaces are allowed): the namespace is made
// with unshare(2).
#include "shell/home/home_page.h"
#include "shell/home/home_page_state.h"
#include "shell/home/main_window.h"
#include "shell/startup/app_startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kRuns = 5;
constexpr int kIdleSeconds = 5;
constexpr int kCpuSeconds = 30;

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// A network namespace of its own with only loopback up.
bool enterLoopbackOnlyNetwork()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

long rssKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

bool maps(pid_t pid, const char *library)
{
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(library);
}

struct VirtualDisplay {
    pid_t server = -1;
    QString name;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        server = fork();
        if (server == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const QByteArray fd = QByteArray::number(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0)
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(buffer).trimmed();
        connection = xcb_connect(name.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        return true;
    }

    // Waits for the next window map; answers its time, or a negative value on time-out.
    double waitForMap(double limitMs)
    {
        const double end = nowMs() + limitMs;
        const int fd = xcb_get_file_descriptor(connection);
        while (nowMs() < end) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return nowMs();
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval tv{0, 2000};
            select(fd + 1, &set, nullptr, nullptr, &tv);
        }
        return -1;
    }

    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            std::free(event);
    }

    ~VirtualDisplay()
    {
        if (connection)
            xcb_disconnect(connection);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

struct Program {
    const char *name;
    QString path;
    QStringList arguments;
    std::vector<double> startMs;
    std::vector<double> rssMb;
    bool engine = false;
    bool llvm = false;
};

// A fresh home, settings and runtime folder for one start.
QStringList environmentFor(const QTemporaryDir &home, const QString &display)
{
    QStringList env{QStringLiteral("DISPLAY=") + display, QStringLiteral("QT_QPA_PLATFORM=xcb"),
                    QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME=") + home.filePath("config"),
                    QStringLiteral("XDG_DATA_HOME=") + home.filePath("data"),
                    QStringLiteral("XDG_CACHE_HOME=") + home.filePath("cache"),
                    QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath("run"), QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")};
    for (const char *keep : {"PATH", "LANG"}) {
        if (qEnvironmentVariableIsSet(keep))
            env << QString::fromLatin1(keep) + QLatin1Char('=') + qEnvironmentVariable(keep);
    }
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

pid_t launch(const QString &path, const QStringList &arguments, const QStringList &environment)
{
    QList<QByteArray> argStore{path.toLocal8Bit()};
    for (const QString &a : arguments)
        argStore << a.toLocal8Bit();
    QList<QByteArray> envStore;
    for (const QString &e : environment)
        envStore << e.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!enterLoopbackOnlyNetwork()) {
            std::fprintf(stderr, "no loopback-only network namespace: %s\n", std::strerror(errno));
            _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Child mode: the app's start-up in this process, then every page once.
int visitPages(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    quillon::AppStartup startup(app);
    startup.start();
    QTest::qWait(2000);
    std::printf("page rss after start: %.1f MB\n", rssKb(getpid()) / 1024.0);
    const struct {
        int index;
        const char *name;
    } pages[] = {{1, "AI chat"},          {2, "LAN sharing"},  {3, "Markdown editor"}, {4, "text storage"},
                 {5, "calculator"},       {7, "file shredder"}, {8, "web resources"},  {0, "network acceleration"}};
    for (const auto &page : pages) {
        startup.window()->homePage()->state()->_clickToSwitchPage(page.index);
        QTest::qWait(3000);
        std::printf("page rss after %s: %.1f MB%s\n", page.name, rssKb(getpid()) / 1024.0,
                    maps(getpid(), "libQt6WebEngineCore") ? " (web engine loaded)" : "");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--visit-pages") == 0)
        return visitPages(argc, argv);

    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::vector<Program> programs{
        {"qt hello window", QStringLiteral(QUILLON_BENCH_HELLO), {}, {}, {}},
        {"qt hello linked with QtWebEngine", QStringLiteral(QUILLON_BENCH_HELLO_WEBENGINE), {}, {}, {}},
        {"quillon", QStringLiteral(QUILLON_BENCH_APP), {}, {}, {}},
    };
    for (int run = 0; run < kRuns; ++run) {
        for (Program &program : programs) {
            QTemporaryDir home;
            display.drain();
            const double t0 = nowMs();
            const pid_t pid = launch(program.path, program.arguments, environmentFor(home, display.name));
            const double mapped = display.waitForMap(20000);
            if (mapped < 0) {
                std::fprintf(stderr, "%s: no window within 20 s\n", program.name);
                stop(pid);
                return 1;
            }
            program.startMs.push_back(mapped - t0);
            sleep(kIdleSeconds);
            program.rssMb.push_back(rssKb(pid) / 1024.0);
            program.engine = maps(pid, "libQt6WebEngineCore");
            program.llvm = maps(pid, "libLLVM");
            stop(pid);
        }
    }
    for (const Program &program : programs) {
        std::printf("%-34s start %7.1f ms   idle rss %6.1f MB   web engine %-3s  llvmpipe %s\n", program.name,
                    median(program.startMs), median(program.rssMb), program.engine ? "yes" : "no",
                    program.llvm ? "yes" : "no");
    }

    // CPU of the first screen while nobody touches it.
    {
        QTemporaryDir home;
        display.drain();
        const pid_t pid = launch(programs[2].path, {}, environmentFor(home, display.name));
        display.waitForMap(20000);
        sleep(3);
        const double before = cpuSeconds(pid);
        sleep(kCpuSeconds);
        const double used = cpuSeconds(pid) - before;
        std::printf("quillon idle cpu on the control panel over %d s: %.2f %% of a core\n", kCpuSeconds,
                    100.0 * used / kCpuSeconds);
        stop(pid);
    }

    // Every page once, in a child of this program (the same namespace rules).
    {
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("config/Quillon"));
        QFile settings(home.filePath(QStringLiteral("config/Quillon/settings.json")));
        if (settings.open(QIODevice::WriteOnly)) {
            settings.write(R"({"version":1,"settings":{)"
                           R"("show_markdown_editor":{"type":"bool","value":true},)"
                           R"("show_privacy_calculator":{"type":"bool","value":true}}})");
            settings.close();
        }
        int out[2];
        if (pipe(out) == 0) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(out[0]);
                dup2(out[1], STDOUT_FILENO);
                if (!enterLoopbackOnlyNetwork())
                    _exit(126);
                for (const QString &e : environmentFor(home, display.name)) {
                    const QByteArray kv = e.toLocal8Bit();
                    const int eq = kv.indexOf('=');
                    setenv(kv.left(eq).constData(), kv.mid(eq + 1).constData(), 1);
                }
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
                char *args[] = {argv[0], const_cast<char *>("--visit-pages"), nullptr};
                execv("/proc/self/exe", args);
                _exit(127);
            }
            close(out[1]);
            QFile pipeIn;
            pipeIn.open(out[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            std::fputs(pipeIn.readAll().constData(), stdout);
            waitpid(pid, nullptr, 0);
        }
    }

    const double hello = median(programs[0].startMs);
    const double helloRss = median(programs[0].rssMb);
    std::printf("ratio quillon / qt hello window: start %.2fx, idle rss %.2fx\n", median(programs[2].startMs) / hello,
                median(programs[2].rssMb) / helloRss);
    return 0;
}
