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
// the event loop; `quit` runs there. Each signal's handler is set back to the default action
// by the system as it runs (SA_RESETHAND), and the first signal that reaches the event loop
// sets all three back, so a second signal during the quit ends the process at once, even if
// the event loop does not get to read it.
//
// One object at a time; destroying it restores the default action.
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
    std::array<int, 2> m_pipe{-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quillon
