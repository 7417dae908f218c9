// Figures of the LAN web file server on loopback, on two cores and on four (see
// server_bench_support.h):
//  - a 2 GiB upload and a 2 GiB download (sparse source file), SHA-256 checked both ways, with
//    the growth of this process's resident memory while each runs (goal: under 64 MiB);
//  - a 1 GiB folder downloaded as ZIP and checked with `unzip -t`;
//  - requests per second for a 4 KiB file (32 keep-alive connections) and MB/s for a 1 GiB
//    download, in rounds that take turns with nginx (one worker, sendfile on) serving the same
//    folder, when nginx is installed; the medians of the rounds' ratios are the figures
//    (goals: 1.5 times nginx's requests per second, at least its download speed);
//  - the same 4 KiB requests from another loopback address while one address holds 2,000 idle
//    connections, beside nginx under the same load.
// Options: --seconds N (each load run, default 2), --quick (256 MiB instead of 2 GiB / 1 GiB).
#include "fakes/core_config_files.h"
#include "fakes/raw_http_client.h"
#include "fakes/task_support.h"
#include "server_bench_support.h"
#include "sharing/lanserver/web_server_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;
using namespace quillon::testing;
using Clock = std::chrono::steady_clock;

namespace {

const QByteArray kBoundary = "----QuillonBenchBoundary";

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Samples the resident size every 20 ms while it lives; reports the peak above the start.
class RssWatch {
public:
    RssWatch() : m_base(residentBytes()), m_peak(m_base)
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 now = residentBytes();
                qint64 peak = m_peak.load();
                while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~RssWatch() { finish(); }
    qint64 finish()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        return m_peak.load() - m_base;
    }

private:
    qint64 m_base;
    std::atomic<qint64> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double mib(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void fillPattern(char *out, qint64 size, quint64 offset)
{
    for (qint64 i = 0; i < size; ++i)
        out[i] = char(((offset + quint64(i)) * 0x9E3779B97F4A7C15ull) >> 56);
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QByteArray sha256OfZeros(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 done = 0; done < size; done += zeros.size())
        hash.addData(QByteArrayView(zeros.constData(), qsizetype(std::min<qint64>(zeros.size(), size - done))));
    return hash.result().toHex();
}

bool makeSparse(const QString &path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

void uploadRun(quint16 port, const QString &root, qint64 size)
{
    const QByteArray head = "--" + kBoundary
                            + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"upload.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
    const quint64 total = quint64(head.size() + tail.size()) + quint64(size);
    QCryptographicHash sent(QCryptographicHash::Sha256);
    quint64 position = 0;
    auto source = [&](char *out, qint64 max) -> qint64 {
        qint64 written = 0;
        while (written < max && position < total) {
            const quint64 bodyStart = quint64(head.size());
            const quint64 bodyEnd = bodyStart + quint64(size);
            qint64 n;
            if (position < bodyStart) {
                n = std::min<qint64>(max - written, qint64(bodyStart - position));
                std::memcpy(out + written, head.constData() + position, size_t(n));
            } else if (position < bodyEnd) {
                n = std::min<qint64>(max - written, qint64(bodyEnd - position));
                fillPattern(out + written, n, position - bodyStart);
                sent.addData(QByteArrayView(out + written, n));
            } else {
                n = std::min<qint64>(max - written, qint64(total - position));
                std::memcpy(out + written, tail.constData() + (position - bodyEnd), size_t(n));
            }
            written += n;
            position += quint64(n);
        }
        return written;
    };
    RawHttpClient client(port);
    RssWatch rss;
    const auto start = Clock::now();
    const RawHttpResponse reply = client.requestStreamed(
        "POST", "/upload", {qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + kBoundary)},
        total, source);
    const double elapsed = seconds(Clock::now() - start);
    const qint64 growth = rss.finish();
    const bool same = reply.status == 200 && sha256OfFile(root + QStringLiteral("/upload.bin")) == sent.result().toHex();
    std::printf("upload   %7.0f MiB  %7.1f MB/s  status %d  sha256 %s  rss growth %6.1f MiB (%s)\n", mib(size),
                double(size) / 1e6 / elapsed, reply.status, same ? "match" : "MISMATCH", mib(growth),
                growth < 64LL * 1024 * 1024 ? "under 64 MiB" : "OVER 64 MiB");
    QFile::remove(root + QStringLiteral("/upload.bin"));
}

void downloadRun(quint16 port, const QString &root, qint64 size)
{
    if (!makeSparse(root + QStringLiteral("/sparse.bin"), size)) {
        std::printf("download: cannot create the sparse file\n");
        return;
    }
    QCryptographicHash received(QCryptographicHash::Sha256);
    RawHttpClient client(port);
    RssWatch rss;
    const auto start = Clock::now();
    const RawHttpResponse reply = client.requestStreamed(
        "GET", "/download?file=sparse.bin", {}, 0, [](char *, qint64) { return qint64(0); },
        [&](const char *data, size_t n) { received.addData(QByteArrayView(data, qsizetype(n))); });
    const double elapsed = seconds(Clock::now() - start);
    const qint64 growth = rss.finish();
    const bool same = qint64(reply.bodyBytes) == size && received.result().toHex() == sha256OfZeros(size);
    std::printf("download %7.0f MiB  %7.1f MB/s  status %d  sha256 %s  rss growth %6.1f MiB (%s)\n", mib(size),
                double(size) / 1e6 / elapsed, reply.status, same ? "match" : "MISMATCH", mib(growth),
                growth < 64LL * 1024 * 1024 ? "under 64 MiB" : "OVER 64 MiB");
    QFile::remove(root + QStringLiteral("/sparse.bin"));
}

void zipRun(quint16 port, const QString &root, qint64 size, const QString &scratch)
{
    const QString folder = root + QStringLiteral("/zipme");
    QDir().mkpath(folder + QStringLiteral("/inner"));
    const int files = 4;
    for (int i = 0; i < files; ++i) {
        const QString path = folder + (i % 2 ? QStringLiteral("/inner/part%1.bin") : QStringLiteral("/part%1.bin")).arg(i);
        makeSparse(path, size / files);
    }
    const QString zipPath = scratch + QStringLiteral("/zipme.zip");
    QFile out(zipPath);
    out.open(QIODevice::WriteOnly);
    RawHttpClient client(port);
    RssWatch rss;
    const auto start = Clock::now();
    const RawHttpResponse reply = client.requestStreamed(
        "GET", "/download?file=zipme", {}, 0, [](char *, qint64) { return qint64(0); },
        [&](const char *data, size_t n) { out.write(data, qint64(n)); });
    const double elapsed = seconds(Clock::now() - start);
    const qint64 growth = rss.finish();
    out.close();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath});
    const bool ran = unzip.waitForFinished(600000);
    const QString verdict = ran ? QString::fromUtf8(unzip.readAllStandardOutput()).trimmed()
                                : QStringLiteral("unzip did not run");
    std::printf("zip      %7.0f MiB folder  %5.1f s  status %d  archive %.1f MiB  rss growth %6.1f MiB  unzip -t: %s\n",
                mib(size), elapsed, reply.status, mib(QFileInfo(zipPath).size()), mib(growth),
                qPrintable(ran && unzip.exitCode() == 0 ? verdict : QStringLiteral("FAILED ") + verdict));
    QDir(folder).removeRecursively();
    QFile::remove(zipPath);
}

double requestsPerSecond(quint16 port, const QByteArray &target, int connections, double duration,
                         const QByteArray &from = {})
{
    std::atomic<bool> stop{false};
    std::atomic<qint64> done{0};
    std::atomic<qint64> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            ::pthread_setname_np(::pthread_self(), "bench-client"); // apart from the server's in a profile
            RawHttpClient client(port);
            if (!from.isEmpty()) {
                client.setSourceAddress(from);
                client.setReadTimeoutMs(2000); // a server that is locked out counts failures, not hangs
            }
            while (!stop.load()) {
                const RawHttpResponse reply = client.request("GET", target);
                if (reply.ok && reply.status == 200)
                    ++done;
                else
                    ++failed;
            }
        });
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    stop = true;
    for (auto &thread : threads)
        thread.join();
    const double elapsed = seconds(Clock::now() - start);
    if (failed.load())
        std::fprintf(stderr, "port %u: %lld failed requests\n", port, static_cast<long long>(failed.load()));
    return double(done.load()) / elapsed;
}

constexpr int kIdleHeld = 2000;

// Requests per second of 8 connections from 127.0.0.2 while 127.0.0.1 holds idle connections.
double heldLoad(quint16 port, const QByteArray &target, double duration)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192); // both ends of 2,000 sockets
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<int> idle;
    for (int i = 0; i < kIdleHeld; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
            idle.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    const double rate = requestsPerSecond(port, target, 8, duration, "127.0.0.2");
    for (const int fd : idle)
        ::close(fd);
    return rate;
}

// MB/s of one download of `target`, 0 when it came short.
double downloadSpeed(quint16 port, const QByteArray &target, qint64 expected)
{
    RawHttpClient client(port);
    const auto start = Clock::now();
    const RawHttpResponse reply = client.requestStreamed(
        "GET", target, {}, 0, [](char *, qint64) { return qint64(0); }, [](const char *, size_t) {});
    const double elapsed = seconds(Clock::now() - start);
    if (qint64(reply.bodyBytes) != expected)
        return 0.0;
    return double(expected) / 1e6 / elapsed;
}

// nginx with one worker and sendfile over the same folder, on a free loopback port, started by
// this program with a configuration of its own; nothing when it is missing.
class Nginx {
public:
    Nginx(const QString &root)
    {
        const QString binary = bench::NginxProcess::executable();
        if (binary.isEmpty())
            return;
        m_installed = true;
        const quint16 port = fakes::freeLoopbackPort();
        const QString main = QStringLiteral("worker_processes 1;\nevents { worker_connections 4096; }\n"
                                            "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                                            "  keepalive_requests 1000000;\n%1"
                                            "  server { listen 127.0.0.1:%2; root %3; }\n}\n")
                                 .arg(m_process.httpTempPaths())
                                 .arg(port)
                                 .arg(root);
        if (m_process.start(binary, main, port))
            m_port = port;
    }
    quint16 port() const { return m_port; }
    const char *absence() const { return m_installed ? "nginx did not start" : "nginx is not installed"; }

private:
    bool m_installed = false;
    bench::NginxProcess m_process;
    quint16 m_port = 0;
};

// Rounds of the load comparisons: ours and nginx take turns, the first of a round alternating.
constexpr int kRounds = 5;

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> status = bench::runOnCoreSets(argc, argv))
        return *status;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    const double duration = at >= 0 ? args.value(at + 1).toDouble() : 2.0;
    const qint64 big = quick ? 256LL << 20 : 2LL << 30;
    const qint64 zipSize = quick ? 256LL << 20 : 1LL << 30;
    const std::string cores = bench::cpuListText(bench::pinnedCpus());

    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/share");
    QDir().mkpath(root);
    WebServerService service(0, root, QStringLiteral("bench"));
    service.setBindAddress(QHostAddress::LocalHost);
    testing::await(service.start());
    const quint16 port = service.boundPort();
    std::printf("LAN web file server on 127.0.0.1:%u (folder %s)\n", port, qPrintable(root));

    uploadRun(port, root, big);
    downloadRun(port, root, big);
    zipRun(port, root, zipSize, scratch.path());

    QFile small(root + QStringLiteral("/small.bin"));
    small.open(QIODevice::WriteOnly);
    small.write(QByteArray(4096, 'x'));
    small.close();
    makeSparse(root + QStringLiteral("/big.bin"), 1LL << 30);

    Nginx nginx(root);
    if (nginx.port())
        std::printf("reference: nginx, one worker, sendfile on, on 127.0.0.1:%u\n", nginx.port());
    else
        std::printf("reference: none, %s: no ratios\n", nginx.absence());
    // Both warm up first (the page cache, the servers' first allocations).
    downloadSpeed(port, "/download?file=big.bin", 1LL << 30);
    if (nginx.port())
        downloadSpeed(nginx.port(), "/big.bin", 1LL << 30);

    std::vector<double> oursRate, theirRate, rateRatio, oursSpeed, theirSpeed, speedRatio;
    for (int round = 0; round < kRounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        double ours = 0, theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                ours = requestsPerSecond(port, "/small.bin", 32, duration);
            else if (nginx.port())
                theirs = requestsPerSecond(nginx.port(), "/small.bin", 32, duration);
        }
        oursRate.push_back(ours);
        if (nginx.port()) {
            theirRate.push_back(theirs);
            rateRatio.push_back(ours / theirs);
        }
        double oursMBs = 0, theirMBs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                oursMBs = downloadSpeed(port, "/download?file=big.bin", 1LL << 30);
            else if (nginx.port())
                theirMBs = downloadSpeed(nginx.port(), "/big.bin", 1LL << 30);
        }
        oursSpeed.push_back(oursMBs);
        if (nginx.port()) {
            theirSpeed.push_back(theirMBs);
            speedRatio.push_back(oursMBs / theirMBs);
        }
        std::printf("  round %d: 4 KiB quillon %.0f req/s", round + 1, ours);
        if (nginx.port())
            std::printf(", nginx %.0f req/s (%.2f)", theirs, ours / theirs);
        std::printf("; 1 GiB quillon %.0f MB/s", oursMBs);
        if (nginx.port())
            std::printf(", nginx %.0f MB/s (%.2f)", theirMBs, oursMBs / theirMBs);
        std::printf("\n");
    }

    const double oursHeld = heldLoad(port, "/small.bin", duration);
    std::printf("4 KiB file from 127.0.0.2 while 127.0.0.1 holds %d idle connections: quillon %.0f req/s", kIdleHeld,
                oursHeld);
    if (nginx.port())
        std::printf(", nginx %.0f req/s", heldLoad(nginx.port(), "/small.bin", duration));
    else
        std::printf(", %s", nginx.absence());
    std::printf("\n");

    std::printf("lan server [cores %s]: 4 KiB file, 32 connections, %.0f s x %d interleaved rounds: quillon %.0f req/s",
                cores.c_str(), duration, kRounds, bench::median(oursRate));
    if (nginx.port())
        std::printf(", nginx %.0f req/s, ratio %s", bench::median(theirRate),
                    bench::Goal::atLeast(1.5).withGoal(bench::median(rateRatio)).c_str());
    else
        std::printf(", %s: no ratio", nginx.absence());
    std::printf("\n");
    std::printf("lan server [cores %s]: 1 GiB download x %d interleaved rounds: quillon %.0f MB/s", cores.c_str(),
                kRounds, bench::median(oursSpeed));
    if (nginx.port())
        std::printf(", nginx %.0f MB/s, ratio %s", bench::median(theirSpeed),
                    bench::Goal::atLeast(1.0).withGoal(bench::median(speedRatio)).c_str());
    else
        std::printf(", %s: no ratio", nginx.absence());
    std::printf("\n");
    testing::await(service.stop());
    return 0;
}
