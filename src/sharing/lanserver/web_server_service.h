#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quillon {

enum class WebServerState { stopped, starting, running, stopping, error };

// A failure of start() or stop(); the text is the platform's description, the code the
// errno of the failed call (0 when the failure has none).
class WebServerError : public std::runtime_error {
public:
    explicit WebServerError(const std::string &what, int code = 0)
        : std::runtime_error(what)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code = 0;
};

struct WebServerCore;

// The LAN web file server for one shared folder. Requests are answered on libmicrohttpd's
// threads (one per processor, each waiting on many connections), never on the window's: a big
// transfer or a slow client is served piece by piece as its socket is ready and holds no
// thread. The state and log "streams" are the signals below, always emitted on the thread
// that owns this object.
class WebServerService : public QObject {
    Q_OBJECT

public:
    WebServerService(int port, QString rootDir, QString title, QObject *parent = nullptr);
    // Stops at once (open connections are closed).
    ~WebServerService() override;

    int port() const { return m_port; }
    QString rootDir() const { return m_rootDir; }
    QString title() const { return m_title; }
    WebServerState state() const { return m_state.load(); }
    // The port actually listened on while running (differs from port() when that is 0).
    quint16 boundPort() const { return m_boundPort.load(); }

    // The IPv4 address to listen on; the any-address unless changed (tests use 127.0.0.1).
    void setBindAddress(const QHostAddress &address) { m_bindAddress = address; }
    QHostAddress bindAddress() const { return m_bindAddress; }

    // How long a connection may take to send a request line and headers, counted from its
    // accept (or from the end of its previous request); 10 s unless changed before start().
    void setHeaderDeadline(std::chrono::milliseconds deadline) { m_headerDeadline = deadline; }
    // How long stop() lets requests in progress run before it ends them; 2 s unless changed.
    void setStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }
    // How old a small file's last change must be before its response is kept and sent again
    // while the file is unchanged; 3 s (more than the coarsest file system clock's tick)
    // unless changed before start().
    void setSettledAge(std::chrono::milliseconds age) { m_settledAge = age; }
    // Called with the path of each listing or delete, on the thread that then does its work,
    // before it; for diagnostics and tests (a test holds it to show the others are served).
    // Set before start().
    void setWorkObserver(std::function<void(const QString &path)> observer) { m_workObserver = std::move(observer); }

    // Completes when running; throws WebServerError with the platform's text when the port
    // cannot be bound.
    QCoro::Task<> start();
    // Stops accepting, lets requests in progress run for the grace, then ends them and closes;
    // completes when closed. A start() asked for meanwhile waits for it and then starts.
    QCoro::Task<> stop();
    // At quit, when the event loop no longer runs: the same close as stop() (requests get the
    // grace, then end), waited for here. The service is stopped afterwards.
    void stopForQuit();
    // Begins stop() and closes both streams at once; the object deletes itself once stopped.
    void dispose();
    bool isDisposed() const { return m_closed.load(); }

    void _setState(WebServerState state);
    void _log(const QString &message);
    static QString logLine(const QString &message);

Q_SIGNALS:
    void stateChanged(quillon::WebServerState state);
    void logged(const QString &line);

private:
    void _ensureDirectoryExists();
    QCoro::Task<> stopThenDelete();
    void joinStopThread();

    const int m_port;
    const QString m_rootDir;
    const QString m_title;
    QHostAddress m_bindAddress{QHostAddress::AnyIPv4};
    std::chrono::milliseconds m_headerDeadline{10000};
    std::chrono::milliseconds m_stopGrace{2000};
    std::chrono::milliseconds m_settledAge{3000};
    std::function<void(const QString &)> m_workObserver;
    std::atomic<WebServerState> m_state{WebServerState::stopped};
    std::atomic<bool> m_closed{false};
    bool m_closeWhenStopBegins = false; // dispose(): the streams close after the stop's first words
    std::atomic<quint16> m_boundPort{0};
    std::shared_ptr<WebServerCore> m_core;        // the listener's shared state while listening
    std::shared_ptr<WebServerCore> m_closingCore; // the one stop() is closing
    std::thread m_stopThread;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace quillon

Q_DECLARE_METATYPE(quillon::WebServerState)
