// How long a plain GET takes while 12 client addresses hold 32 connections each that send
// their request heads a byte every 200 ms, against each server of the shared folder: the
// LAN web server, the DLNA server and the WebDAV server (its front). Goal: every GET answered
// within 1 s. Runs on loopback (127.0.0.2 to 127.0.0.13 are the flooding clients).
//
//   build/bench/bench_share_flood [GETs per server]   (20 by default)

#include "fakes/core_config_files.h"
#include "fakes/raw_http_client.h"
#include "native/channel/host_channel.h"
#include "native/stand_in_host.h"
#include "sharing/lanserver/web_server_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillon;

namespace {

int floodConnection(quint16 port, const QByteArray &from, const QByteArray &target)
{
    return testing::openHeldConnection(port, from, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
}

struct Figures {
    qint64 median = -1;
    qint64 worst = -1;
    int unanswered = 0;
};

Figures measure(quint16 port, const QByteArray &target, int gets)
{
    std::vector<int> flood;
    QTimer trickle;
    // Connections the server closed (a late head) are opened again, as a flooding client does.
    const auto refill = [&] {
        for (int &fd : flood) {
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || got > 0) {
                ::close(fd);
                const int index = int(&fd - flood.data());
                fd = floodConnection(port, "127.0.0." + QByteArray::number(2 + index / 32), target);
                continue;
            }
            ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    };
    for (int address = 2; address <= 13; ++address) {
        for (int i = 0; i < 32; ++i)
            flood.push_back(floodConnection(port, "127.0.0." + QByteArray::number(address), target));
    }
    QObject::connect(&trickle, &QTimer::timeout, refill);
    trickle.start(200);
    std::vector<qint64> times;
    Figures figures;
    for (int i = 0; i < gets; ++i) {
        QTest::qWait(250); // the flood trickles on between the GETs
        testing::RawHttpClient client(port);
        client.setReadTimeoutMs(20000);
        QElapsedTimer timer;
        timer.start();
        const testing::RawHttpResponse response = client.request("GET", target);
        if (!response.ok)
            ++figures.unanswered;
        times.push_back(timer.elapsed());
    }
    trickle.stop();
    for (const int fd : flood) {
        if (fd >= 0)
            ::close(fd);
    }
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.worst = times.back();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int gets = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 20;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &files);

    QTemporaryDir dir;
    const QString share = dir.filePath(QStringLiteral("share"));
    QDir().mkpath(share);
    QFile page(share + QStringLiteral("/page.html"));
    page.open(QIODevice::WriteOnly);
    page.write("<!doctype html><title>shared</title>");
    page.close();

    WebServerService lan(0, share, QStringLiteral("bench"));
    lan.setBindAddress(QHostAddress::LocalHost);
    QCoro::waitFor(lan.start());
    StandInHost::Options options;
    options.dataDir = dir.filePath(QStringLiteral("host"));
    StandInHost host(options);
    HostChannel channel(MethodChannel::kProxyChannelName, &host);
    const auto startShare = [&](const QString &method) -> quint16 {
        const quint16 port = fakes::freeLoopbackPort();
        const ChannelMap args{{QStringLiteral("deviceName"), QStringLiteral("Bench - Quillon")},
                              {QStringLiteral("sharePath"), share},
                              {QStringLiteral("serverPort"), QString::number(port)},
                              {QStringLiteral("deviceId"), QStringLiteral("0000-0000-0000-0001")},
                              {QStringLiteral("languageIsCN"), false}};
        return QCoro::waitFor(channel.invoke(method, args)).result() == QVariant(true) ? port : 0;
    };
    const struct {
        const char *name;
        quint16 port;
        QByteArray target;
    } servers[] = {
        {"LAN", lan.boundPort(), "/files"},
        {"DLNA", startShare(QStringLiteral("startDLNAServer")), "/rootDesc.xml"},
        {"WebDAV", startShare(QStringLiteral("startWebdavServer")), "/page.html"},
    };
    bool met = true;
    std::printf("GET beside 12 addresses x 32 trickling connections, %d GETs each (goal: every one within 1000 ms)\n",
                gets);
    for (const auto &server : servers) {
        if (server.port == 0) {
            std::printf("%-7s did not start\n", server.name);
            met = false;
            continue;
        }
        const Figures figures = measure(server.port, server.target, gets);
        const bool ok = figures.unanswered == 0 && figures.worst < 1000;
        met = met && ok;
        std::printf("%-7s median %4lld ms, worst %5lld ms, unanswered %d  %s\n", server.name,
                    static_cast<long long>(figures.median), static_cast<long long>(figures.worst), figures.unanswered,
                    ok ? "met" : "NOT MET");
        std::fflush(stdout);
    }
    QCoro::waitFor(host.stopShareServers());
    QCoro::waitFor(lan.stop());
    std::printf("goal %s\n", met ? "met" : "NOT MET");
    return 0;
}
