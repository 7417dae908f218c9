#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

class QWidget;

namespace quillon {

// The services the shell drives but does not own. Each one is connected by the code that
// provides the service (main.cpp wires them at start-up); one left empty is simply not
// called, so the shell runs before every service exists.
struct ShellHooks {
    // Remote configuration and model catalogue: started by the home page, stopped when it
    // goes; the home page waits for the ready flag before it places the window.
    std::function<void()> startBackgroundService;
    std::function<void()> stopBackgroundService;
    std::function<bool()> isBackgroundServiceInitialized;

    // The loopback HTTP server (proxy auto-configuration and status).
    std::function<void()> startHttpServer;
    std::function<void()> stopHttpServer;

    // The tray icon and menu.
    std::function<QCoro::Task<void>()> initializeTray;
    std::function<QCoro::Task<void>()> destroyTray;
    std::function<bool()> isTrayInitialized;
    // Hides the window and the dock icon into the tray.
    std::function<QCoro::Task<void>()> minimizeToTray;

    // The proxy engine.
    std::function<QCoro::Task<void>()> stopProxy;
    std::function<QCoro::Task<void>()> checkResetProxyConfig;
    // Asks the native host about a legacy account ("getOldUserStatus") or confirms its
    // migration ("updateOldUser"); answers the host's map, `success` false on failure.
    std::function<QCoro::Task<QVariantMap>(const QString &method)> oldUserCheckAndUpdate;
    // Ends when no call to the native host is under way any more, or after the limit; the
    // application waits for it before it quits.
    std::function<QCoro::Task<void>(std::chrono::milliseconds limit)> finishProxyCalls;

    // Dialogs: the login dialog (modal, not dismissed by a click outside; the task ends
    // when it closes) and the settings dialog at a tab (0 user profile, 1 application).
    std::function<QCoro::Task<void>(QWidget *parent)> showLoginDialog;
    std::function<void(QWidget *parent, int tab)> showSettingsDialog;

    // Runs once after the first frame: initialise the account service and the usage-event
    // logger, check the signed-in state (recording the device access when nobody is signed
    // in) and log "start".
    std::function<QCoro::Task<void>()> initializeAccount;
    // Started without waiting after initializeAccount: the local DNS choice.
    std::function<void()> resolveLocalDns;

    // Usage events.
    std::function<void(const QString &name, const QVariantMap &parameters)> logEvent;

    // The quit has begun: every reply still streaming is kept now with what arrived, marked
    // as cut by the quit, before anything the quit stops (the proxy) can end its stream.
    std::function<void()> keepRepliesAsCut;

    static ShellHooks &instance();
    // The first step of every quit (the tray's Quit, a quit signal, the last window closing):
    // keeps the replies still streaming as cut and starts the quit watch. Calling it again
    // does no harm: a reply is cut once.
    static void beginQuit();
    // Empties every hook; tests start from it.
    static void reset();
};

} // namespace quillon
