#pragma once

// What the server benchmarks share: running each measure on two cores and on four, and nginx
// as a reference started on loopback with a configuration of the benchmark's own.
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

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// nginx in a private temporary folder, with its own pid file and error log, in the foreground
// (a child of this program, ended with it).
class NginxProcess {
public:
    static QString executable()
    {
        QString path = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        return path;
    }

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
        if (!m_dir.isValid())
            return false;
        // The worker reads the benchmark's private folders: it runs as this user.
        const QString dir = m_dir.path();
        QFile conf(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/error.log;\n%3")
                       .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir, main)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(nginx, {QStringLiteral("-p"), dir, QStringLiteral("-e"), dir + QStringLiteral("/error.log"),
                                QStringLiteral("-c"), conf.fileName()});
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

    // The configuration of nginx's stream module as a relay: `workers` worker processes, each
    // pair a loopback port it listens on and the loopback port it forwards that one to.
    // `loadModule` is what streamModuleLine() answered.
    static QString streamRelayConfig(const QString &loadModule, int workers,
                                     const std::vector<std::pair<quint16, quint16>> &forwards)
    {
        QString servers;
        for (const auto &[listen, target] : forwards)
            servers += QStringLiteral("  server { listen 127.0.0.1:%1; proxy_pass 127.0.0.1:%2; }\n").arg(listen).arg(target);
        return QStringLiteral("%1worker_processes %2;\nevents { worker_connections 4096; }\nstream {\n%3}\n")
            .arg(loadModule, QString::number(workers), servers);
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The http context's temporary folders, all inside the private folder.
    QString httpTempPaths() const
    {
        return QStringLiteral("  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                              "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n"
                              "  scgi_temp_path %1/scgi;\n")
            .arg(m_dir.path());
    }

    ~NginxProcess()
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

} // namespace quillon::bench
