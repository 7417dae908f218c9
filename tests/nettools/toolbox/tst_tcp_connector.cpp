// The real seams of the network checks on loopback: connection attempts (made, refused,
// ended by their limit or a cancellation), the cancellable pause and the host lookup.
#include "fakes/core_config_files.h"
#include "fakes/task_support.h"
#include "nettools/toolbox/tcp_connector.h"
#include "proxy/net/cancel_token.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

// A loopback listener whose queue of one is full, so a further connection attempt gets no
// answer at all (its SYN is dropped) and hangs.
class SilentListener {
public:
    bool open()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            m_fillers.push_back(std::move(filler));
        }
        // Full once one of them is in the queue; the others' SYNs are dropped from then on.
        return QTest::qWaitFor([this] {
            return std::any_of(m_fillers.cbegin(), m_fillers.cend(),
                               [](const auto &f) { return f->state() == QAbstractSocket::ConnectedState; });
        }, 20000);
    }
    int port() const { return m_port; }
    ~SilentListener()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

} // namespace

class TestTcpConnector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectsAndRefuses();
    void limitAndCancelEndAHangingAttempt();
    void pauseEndsEarlyWhenCancelled();
    void resolver();
};

void TestTcpConnector::connectsAndRefuses()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    const TcpConnect connect = tcp_connector::realConnect();
    auto cancel = std::make_shared<CancelToken>();
    const TcpConnectResult made = testing::await(connect(QStringLiteral("127.0.0.1"), listener.serverPort(), 5s, cancel));
    QVERIFY(made.connected);
    QVERIFY(made.error.isEmpty());
    QVERIFY(made.elapsedMs >= 0);
    // The connection is closed again at once.
    QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 5000);
    QTcpSocket *accepted = listener.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(accepted->state(), QAbstractSocket::UnconnectedState, 5000);

    const TcpConnectResult refused =
        testing::await(connect(QStringLiteral("127.0.0.1"), fakes::freeLoopbackPort(), 5s, cancel));
    QVERIFY(!refused.connected);
    QVERIFY(!refused.error.isEmpty());

    const TcpConnectResult badPort = testing::await(connect(QStringLiteral("127.0.0.1"), 70000, 5s, cancel));
    QVERIFY(!badPort.connected);

    // A clock of its own measures the attempt.
    auto now = std::make_shared<qint64>(1000);
    const TcpConnect timed = tcp_connector::realConnect([now] { return (*now += 7); });
    QCOMPARE(testing::await(timed(QStringLiteral("127.0.0.1"), listener.serverPort(), 5s, cancel)).elapsedMs, 7);
}

void TestTcpConnector::limitAndCancelEndAHangingAttempt()
{
    SilentListener silent;
    QVERIFY(silent.open());
    const TcpConnect connect = tcp_connector::realConnect();

    auto cancel = std::make_shared<CancelToken>();
    const TcpConnectResult late = testing::await(connect(QStringLiteral("127.0.0.1"), silent.port(), 300ms, cancel));
    QVERIFY(!late.connected);
    QVERIFY2(late.error.contains(QStringLiteral("timed out")), qPrintable(late.error));
    QVERIFY(late.elapsedMs >= 250);

    auto stop = std::make_shared<CancelToken>();
    QTimer::singleShot(100, stop.get(), [stop] { stop->cancel(); });
    QElapsedTimer wall;
    wall.start();
    const TcpConnectResult aborted = testing::await(connect(QStringLiteral("127.0.0.1"), silent.port(), 60s, stop));
    QVERIFY(!aborted.connected);
    QCOMPARE(aborted.error, QStringLiteral("cancelled"));
    QVERIFY(wall.elapsed() < 30000);

    // Already cancelled: no attempt at all.
    QCOMPARE(testing::await(connect(QStringLiteral("127.0.0.1"), silent.port(), 60s, stop)).error, QStringLiteral("cancelled"));
}

void TestTcpConnector::pauseEndsEarlyWhenCancelled()
{
    const Delay delay = tcp_connector::realDelay();
    auto cancel = std::make_shared<CancelToken>();
    QTimer::singleShot(50, cancel.get(), [cancel] { cancel->cancel(); });
    QElapsedTimer wall;
    wall.start();
    testing::await(delay(600s, cancel));
    QVERIFY(wall.elapsed() < 60000);
    testing::await(delay(0ms, std::make_shared<CancelToken>()));
}

void TestTcpConnector::resolver()
{
    const HostResolver resolve = tcp_connector::realResolver();
    auto cancel = std::make_shared<CancelToken>();
    QCOMPARE(testing::await(resolve(QStringLiteral("127.0.0.1"), cancel)), QList<QHostAddress>{QHostAddress::LocalHost});
    QCOMPARE(testing::await(resolve(QStringLiteral("::1"), cancel)), QList<QHostAddress>{QHostAddress::LocalHostIPv6});
    const QList<QHostAddress> local = testing::await(resolve(QStringLiteral("localhost"), cancel));
    QVERIFY(!local.isEmpty());
    for (const QHostAddress &a : local)
        QVERIFY(a.isLoopback());
    // Cancelled before the answer: no addresses.
    auto stop = std::make_shared<CancelToken>();
    stop->cancel();
    QVERIFY(testing::await(resolve(QStringLiteral("localhost"), stop)).isEmpty());
}

QTEST_GUILESS_MAIN(TestTcpConnector)
#include "tst_tcp_connector.moc"
