#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace quillon {

// A desktop that logs out or shuts down sends SIGTERM, a terminal SIGINT or SIGHUP. These
// reach the event loop and leave the way the tray menu's Quit does, so the reply being
// written, the settings and the notebooks are kept instead of dying with the process.
//
// The handler only writes the signal's number into a pipe, which a socket notifier reads on
// the event loop; `quit` runs there, for the first signal only. A quit signal that comes
// during the quit (GNU timeout signals the process and then its group; a supervisor may do
// the same) is absorbed and logged once: the quit goes on as it began. SIGKILL is the way to
// end the app at once; a quit that hangs is ended by the quit watch (core/platform/quit_watch.h).
//
// One object at a time; destroying it restores the default action, unless a quit has begun:
// then the signals stay absorbed until the process ends.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

    explicit QuitSignals(std::function<void(int)> quit, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // False when the pipe or a handler could not be set up (the signals then end the
    // process as before).
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignal();
    static void restoreDefaults();

    std::function<void(int)> m_quit;
    bool m_quitting = false;
    bool m_absorbedLogged = false;
    std::array<int, 2> m_pipe{-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quillon
