#include "shell/startup/quit_signals.h"

#include "core/platform/quit_watch.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quillon {

namespace {

// The write end of the pipe, read by the handler.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void writeSignalNumber(int received)
{
    // Only async-signal-safe calls here: the write (and keeping errno for the code the
    // signal interrupted). A full pipe drops the byte; one waiting byte is enough.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(received);
    if (const int fd = g_writeEnd.load(std::memory_order_relaxed); fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    if (g_writeEnd.load() >= 0) {
        qWarning() << "Quit signals are already handled by another object";
        return;
    }
    if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "No pipe for the quit signals:" << std::strerror(errno);
        m_pipe = {-1, -1};
        return;
    }
    g_writeEnd.store(m_pipe[1]);
    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    // The handler stays: every later signal is read (and absorbed) too.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            qWarning().noquote() << "Signal" << number << "cannot be handled:" << std::strerror(errno);
            restoreDefaults();
            g_writeEnd.store(-1);
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
            m_pipe = {-1, -1};
            return;
        }
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
}

QuitSignals::~QuitSignals()
{
    if (m_pipe[0] < 0)
        return;
    delete m_notifier;
    if (m_quitting) {
        // The process is on its way out: a signal from now on is still absorbed. The
        // handler finds no pipe and does nothing; the pipe stays open, so no write of a
        // handler already under way can reach a file that reuses its number.
        g_writeEnd.store(-1);
        return;
    }
    restoreDefaults();
    g_writeEnd.store(-1);
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void QuitSignals::restoreDefaults()
{
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
}

void QuitSignals::readSignal()
{
    unsigned char number = 0;
    // Every byte waiting is read: signals that came together are handled together.
    while (::read(m_pipe[0], &number, 1) == 1) {
        if (m_quitting) {
            QuitWatch::progress();
            if (!m_absorbedLogged) {
                m_absorbedLogged = true;
                qInfo().noquote() << "Signal" << int(number)
                                  << "during the quit: absorbed, the quit goes on (SIGKILL ends the app at once)";
            }
            continue;
        }
        m_quitting = true;
        QuitWatch::begin();
        qInfo().noquote() << "Quitting on signal" << int(number);
        if (m_quit)
            m_quit(int(number));
    }
}

} // namespace quillon
