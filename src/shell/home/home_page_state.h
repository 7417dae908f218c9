#pragma once

#include "shell/window_manager.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>

namespace quillon {

// The rail switches as stored (`show_ai_chat`, ...), with their defaults.
struct RailSwitches {
    bool aiChat = true;
    bool lanSharing = true;
    bool markdownEditor = false;
    bool textStorage = true;
    bool calculator = false;
    bool fileShredder = true;
    bool webResources = true;
};

// One button of the rail: the page it shows (or, for the last two, the settings tab it
// opens), its tooltip key and whether it is offered.
struct RailEntry {
    enum class Action { SwitchPage, OpenSettings };
    QString id;
    QString tooltipKey;
    Action action = Action::SwitchPage;
    int target = 0;
    bool visible = true;
};

// What the home page knows and does, without any widget: the page index, the rail
// switches, the tray switch, the start-up activities, the tray-bus reactions and the
// minimise/close rules. HomePage draws it.
class HomePageState : public QObject, public WindowListener {
    Q_OBJECT

public:
    static constexpr int kEmptyPage = 6;

    struct Timing {
        std::chrono::milliseconds mountPoll{100};
        std::chrono::milliseconds readyPoll{1000};
    };

    explicit HomePageState(QObject *parent = nullptr);
    ~HomePageState() override;

    // Starts the home page's activities, none of them awaited: its own initialisation, the
    // background service, the loopback server, the window listener, the legacy-account
    // check and the tray-bus subscription.
    void initState();
    // Stops the background service and the loopback server and leaves the window.
    void dispose();

    int pageIndex() const { return m_pageIndex; }
    RailSwitches switches() const { return m_switches; }
    bool trayEnabled() const { return m_trayEnabled; }
    bool isMounted() const { return m_mounted; }
    bool isInitialized() const { return m_initialized; }
    // Every rail button, top to bottom, with whether it is shown now.
    QList<RailEntry> railEntries() const;

    void _clickToSwitchPage(int index);
    void _clickSettings(int tab);

    QCoro::Task<void> _initializeApp();
    QCoro::Task<void> _reloadSystray();
    QCoro::Task<void> _checkOldUserStatus();
    void _checkStartMaxWindow();

    QCoro::Task<void> onWindowMinimize() override;
    QCoro::Task<void> onWindowClose() override;

    // Poll intervals of the start-up waits; tests shorten them.
    static void setTiming(Timing timing);
    static Timing timing();

Q_SIGNALS:
    void pageIndexChanged(int index);
    // The rail must be redrawn from railEntries().
    void railChanged();
    // The start-up initialisation has finished (the window is placed).
    void initialized();

private:
    // A pause of the start-up waits that dispose() ends at once, so a wait still under way
    // when the page goes (at quit) finishes and frees its task instead of being left
    // suspended for ever.
    struct Pause {
        HomePageState *state;
        std::chrono::milliseconds interval;
        bool await_ready() const noexcept { return state->m_disposed; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}
    };
    Pause pause(std::chrono::milliseconds interval) { return Pause{this, interval}; }
    void resumePaused(std::coroutine_handle<> waiting);
    void endPauses();

    void readSwitches();
    void onTrayEvent(int value);
    void handleTrayCode(int code);

    int m_pageIndex = 0;
    RailSwitches m_switches;
    bool m_trayEnabled = false;
    bool m_mounted = false;
    bool m_disposed = false;
    bool m_initialized = false;
    QMetaObject::Connection m_busConnection;
    QList<std::coroutine_handle<>> m_paused;
};

} // namespace quillon
