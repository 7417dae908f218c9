#pragma once

// What the server benchmarks share: running each measure on two cores and on four; the
// references (nginx, HAProxy and Dante) started on loopback with a configuration of the
// benchmark's own; goals judged on the figure as measured.
//
// A server benchmark calls runOnCoreSets() first thing in main(). Without --cores it runs this
// same program once per core set (two cores, then four) and returns the exit status to end
// with; with --cores LIST (the form it starts itself with, or one set by hand) it pins this
// process to those cores before any thread exists, prints them and returns nothing, and the
// benchmark goes on. Every thread and child process made afterwards (the server's threads, the
// client's threads, nginx and its workers) inherits the set, so all of them share those cores.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::bench {

// "4,6" or "4-7" or "0,2-3" into processor numbers; empty on a malformed list.
inline std::vector<int> parseCpuList(const std::string &text)
{
    std::vector<int> cpus;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string piece = text.substr(at, end - at);
        const std::size_t dash = piece.find('-');
        char *rest = nullptr;
        const long first = std::strtol(piece.c_str(), &rest, 10);
        long last = first;
        if (dash != std::string::npos)
            last = std::strtol(piece.c_str() + dash + 1, &rest, 10);
        if (piece.empty() || first < 0 || last < first || last >= CPU_SETSIZE)
            return {};
        for (long cpu = first; cpu <= last; ++cpu)
            cpus.push_back(int(cpu));
        at = end + 1;
    }
    return cpus;
}

inline std::string cpuListText(const std::vector<int> &cpus)
{
    std::string text;
    for (const int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// The processors this process may run on.
inline std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// Two cores and four, taken from the upper half of the machine's processors where it has eight
// or more (the lower ones take most of the other work): four are the last four, two are the
// first and third of them (on machines that number hyper-threads apart, two separate cores).
inline std::vector<std::vector<int>> defaultCoreSets()
{
    const std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 2)
        return {cpus};
    if (cpus.size() < 4)
        return {{cpus[0], cpus[1]}};
    const std::vector<int> four(cpus.end() - 4, cpus.end());
    return {{four[0], four[2]}, four};
}

inline const char *coreCountWord(std::size_t n)
{
    switch (n) {
    case 1: return "one core";
    case 2: return "two cores";
    case 4: return "four cores";
    default: return "cores";
    }
}

// The cores this run is pinned to, once runOnCoreSets() has pinned it.
inline std::vector<int> &pinnedCpus()
{
    static std::vector<int> cpus;
    return cpus;
}

inline std::optional<int> runOnCoreSets(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cores") != 0)
            continue;
        const std::vector<int> cpus = parseCpuList(argv[i + 1]);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus)
            CPU_SET(cpu, &set);
        if (cpus.empty() || ::sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "cannot pin to cores \"%s\": %s\n", argv[i + 1],
                         cpus.empty() ? "not a core list" : std::strerror(errno));
            return 2;
        }
        pinnedCpus() = cpus;
        std::printf("== cores %s (%s): this program, its client threads and its references pinned with "
                    "sched_setaffinity\n",
                    cpuListText(cpus).c_str(), coreCountWord(cpus.size()));
        return std::nullopt;
    }
    int status = 0;
    for (const std::vector<int> &cpus : defaultCoreSets()) {
        std::vector<std::string> args(argv, argv + argc);
        args.push_back("--cores");
        args.push_back(cpuListText(cpus));
        std::vector<char *> raw;
        for (std::string &arg : args)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execv("/proc/self/exe", raw.data());
            std::_Exit(127);
        }
        int childStatus = 0;
        if (child < 0 || ::waitpid(child, &childStatus, 0) < 0 || !WIFEXITED(childStatus)
            || WEXITSTATUS(childStatus) != 0)
            status = 1;
    }
    return status;
}

// One row of a comparison: the figure, its goal and whether the goal is met.
inline const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

// A bound a figure is held to. The verdict is on the figure as measured, and the figure is
// printed with as many decimals as it takes (two at least) to read on the same side of the
// bound as the figure itself: 0.9997 against "at least 1.00" prints as 0.9997, not as 1.00.
class Goal {
public:
    static Goal atLeast(double bound) { return Goal(bound, true); }
    static Goal atMost(double bound) { return Goal(bound, false); }
    static Goal below(double bound) { return Goal(bound, false, true); }

    bool met(double value) const
    {
        return m_atLeast ? value >= m_bound : m_strict ? value < m_bound : value <= m_bound;
    }
    // ">= 1.00", "<= 1.20", "< 50.00".
    std::string text() const { return std::string(m_atLeast ? ">= " : m_strict ? "< " : "<= ") + fixed(m_bound, 2); }
    std::string figure(double value) const
    {
        std::string shown = fixed(value, 2);
        for (int decimals = 3; decimals <= 6 && met(std::strtod(shown.c_str(), nullptr)) != met(value); ++decimals)
            shown = fixed(value, decimals);
        return shown;
    }
    // "0.9997 NOT MET".
    std::string judged(double value) const { return figure(value) + ' ' + verdict(met(value)); }
    // "0.9997 (goal >= 1.00: NOT MET)".
    std::string withGoal(double value) const
    {
        return figure(value) + " (goal " + text() + ": " + verdict(met(value)) + ')';
    }

private:
    Goal(double bound, bool atLeast, bool strict = false)
        : m_bound(bound)
        , m_atLeast(atLeast)
        , m_strict(strict)
    {
    }
    static std::string fixed(double value, int decimals)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }

    double m_bound;
    bool m_atLeast;
    bool m_strict;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A reference server started by a benchmark: a child of this program in the foreground, with
// its configuration and everything it writes in a private temporary folder, listening on
// loopback only, ended with the benchmark (and by the kernel if the benchmark dies first).
class ReferenceProcess {
public:
    ReferenceProcess() = default;
    ReferenceProcess(const ReferenceProcess &) = delete;
    ReferenceProcess &operator=(const ReferenceProcess &) = delete;

    // The program on the search path or in /usr/sbin, where Debian puts servers; empty when
    // it is not installed.
    static QString findProgram(const QString &name)
    {
        QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")});
        return path;
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes `text` as `name` in the private folder; its path, or empty when it could not.
    QString writeFile(const QString &name, const QString &text)
    {
        QFile file(m_dir.filePath(name));
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.flush())
            return {};
        return file.fileName();
    }

    // Starts `program` with `arguments` and waits until `probePort` on 127.0.0.1 accepts. False
    // when it did not start, ended, or did not listen within five seconds; what it wrote to
    // its standard error is then on this program's.
    bool start(const QString &program, const QStringList &arguments, quint16 probePort)
    {
        if (!m_dir.isValid())
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout.log")));
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (probe(probePort))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    ~ReferenceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    static bool probe(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
};

// Pairs of a loopback port a reference relay listens on and the loopback port it forwards it to.
using Forwards = std::vector<std::pair<quint16, quint16>>;

// nginx with its own pid file and error log.
class NginxProcess : public ReferenceProcess {
public:
    static QString executable() { return findProgram(QStringLiteral("nginx")); }

    // The line that loads the stream module: empty when nginx has it built in, nothing when
    // this nginx has no stream module at all.
    static std::optional<QString> streamModuleLine(const QString &nginx)
    {
        QProcess version;
        version.start(nginx, {QStringLiteral("-V")});
        if (!version.waitForFinished(5000))
            return std::nullopt;
        const QByteArray configure = version.readAllStandardError() + version.readAllStandardOutput();
        if (configure.contains("--with-stream=dynamic")) {
            for (const QString &dir : {QStringLiteral("/usr/lib/nginx/modules"), QStringLiteral("/usr/share/nginx/modules")}) {
                const QString module = dir + QStringLiteral("/ngx_stream_module.so");
                if (QFile::exists(module))
                    return QStringLiteral("load_module %1;\n").arg(module);
            }
            return std::nullopt;
        }
        if (configure.contains("--with-stream ") || configure.contains("--with-stream\n")
            || configure.trimmed().endsWith("--with-stream"))
            return QString();
        return std::nullopt;
    }

    // Starts nginx with `main` (the configuration without the lines every run needs) and waits
    // until `probePort` on 127.0.0.1 accepts.
    bool start(const QString &nginx, const QString &main, quint16 probePort)
    {
        // The worker reads the benchmark's private folders: it runs as this user.
        const QString conf = writeFile(QStringLiteral("nginx.conf"),
                                       QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/error.log;\n%3")
                                           .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir(), main));
        if (conf.isEmpty())
            return false;
        return ReferenceProcess::start(nginx, {QStringLiteral("-p"), dir(), QStringLiteral("-e"),
                                               dir() + QStringLiteral("/error.log"), QStringLiteral("-c"), conf},
                                       probePort);
    }

    // The configuration of nginx's stream module as a relay: `workers` worker processes, each
    // of `forwards` a port it listens on and the port it forwards that one to. `loadModule` is
    // what streamModuleLine() answered. Its proxy buffer is 256 KiB, as users of the stream
    // module set it for bulk transfers: with the default 16 KiB nginx reads and writes so
    // little at a time that it reaches only about a third of a direct download on loopback.
    static QString streamRelayConfig(const QString &loadModule, int workers, const Forwards &forwards)
    {
        QString servers;
        for (const auto &[listen, target] : forwards)
            servers += QStringLiteral("  server { listen 127.0.0.1:%1; proxy_pass 127.0.0.1:%2; }\n").arg(listen).arg(target);
        return QStringLiteral("%1worker_processes %2;\nevents { worker_connections 4096; }\n"
                              "stream {\n  proxy_buffer_size 256k;\n%3}\n")
            .arg(loadModule, QString::number(workers), servers);
    }

    // The http context's temporary folders, all inside the private folder.
    QString httpTempPaths() const
    {
        return QStringLiteral("  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                              "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n"
                              "  scgi_temp_path %1/scgi;\n")
            .arg(dir());
    }
};

// HAProxy as a TCP relay with 256 KiB buffers, as its users set it for bulk transfers (the
// default is 16 KiB). It copies through them rather than splicing: on loopback its splicing
// options (splice-auto, or splice-request and splice-response, with or without a 256 KiB
// pipe) gave about 0.4 to 0.8 of what the large buffers give, so the faster setting is the
// reference.
class HaproxyProcess : public ReferenceProcess {
public:
    static QString executable() { return findProgram(QStringLiteral("haproxy")); }

    // `threads` threads in one process, each of `forwards` a listening port and its target.
    bool start(const QString &haproxy, int threads, const Forwards &forwards)
    {
        // maxconn sets the descriptor limit HAProxy asks for (about twice it): well within the
        // limits a shell gives, far above the benchmarks' 32 streams.
        QString text = QStringLiteral("global\n  nbthread %1\n  maxconn 4096\n  tune.bufsize 262144\n"
                                      "defaults\n  mode tcp\n  timeout connect 5s\n"
                                      "  timeout client 120s\n  timeout server 120s\n")
                           .arg(threads);
        int n = 0;
        for (const auto &[listen, target] : forwards)
            text += QStringLiteral("listen relay%1\n  bind 127.0.0.1:%2\n  server origin 127.0.0.1:%3\n")
                        .arg(++n)
                        .arg(listen)
                        .arg(target);
        const QString conf = writeFile(QStringLiteral("haproxy.cfg"), text);
        if (conf.isEmpty() || forwards.empty())
            return false;
        // -db: in the foreground, as a child of this program.
        return ReferenceProcess::start(haproxy, {QStringLiteral("-db"), QStringLiteral("-f"), conf},
                                       forwards.back().first);
    }
};

// Dante as a SOCKS5 server without authentication, taking CONNECT requests to loopback only.
class DanteProcess : public ReferenceProcess {
public:
    static QString executable() { return findProgram(QStringLiteral("danted")); }

    bool start(const QString &danted, quint16 port)
    {
        // As root, Dante drops to an unprivileged user for all but what needs privileges.
        const QString users = ::geteuid() == 0 ? QStringLiteral("user.privileged: root\nuser.unprivileged: nobody\n")
                                               : QString();
        const QString conf = writeFile(
            QStringLiteral("danted.conf"),
            QStringLiteral("logoutput: %1/danted.log\ninternal: 127.0.0.1 port = %2\nexternal: 127.0.0.1\n"
                           "clientmethod: none\nsocksmethod: none\n%3"
                           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                           "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n")
                .arg(dir())
                .arg(port)
                .arg(users));
        if (conf.isEmpty())
            return false;
        // In the foreground unless -D is given.
        return ReferenceProcess::start(danted, {QStringLiteral("-f"), conf, QStringLiteral("-p"),
                                                path(QStringLiteral("danted.pid"))},
                                       port);
    }
};

} // namespace quillon::bench
