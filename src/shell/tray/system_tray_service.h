#pragma once

#include "shell/tray/tray_backend.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>

namespace quillon {

class MethodChannel;
class ProxyService;

// The tray icon and its menu: the icon and the start/stop item follow the proxy's running
// flag (the proxy service asks for a rebuild after every start and stop); the menu shows the
// window, starts or stops the proxy, opens the AI chat and LAN sharing pages and quits.
// Minimising hides the window and the dock icon into the tray.
class SystemTrayService : public QObject {
    Q_OBJECT
public:
    static inline const QString kRunningIcon = QStringLiteral("assets/icons/Icon-mac-tray.png");
    static inline const QString kStoppedIcon = QStringLiteral("assets/icons/Icon-mac-tray-stop.png");

    struct Hooks {
        // Ends the application once the proxy is stopped; by default closes the window and
        // leaves the event loop.
        std::function<void()> closeApplication;
    };

    // The process-wide service over the shared proxy service, the desktop's tray and the
    // shared proxy channel (created at first use).
    static SystemTrayService &instance();
    // Removes the process-wide service and its tray icon. The icon is a window of the
    // desktop's tray, so this must happen while the GUI still exists: the start-up does it
    // when it is torn down, before the application object goes.
    static void shutdown();

    // `backend` is not owned; a null `channel` means the shared proxy channel.
    SystemTrayService(ProxyService &proxy, TrayBackend &backend, MethodChannel *channel = nullptr,
                      QObject *parent = nullptr);
    ~SystemTrayService() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    bool isInitialized() const { return m_initialized; }
    // While a forced update is offered the user may only install or quit: the menu's
    // proxy and page items do nothing; "show" and "exit" still work.
    void setForcedUpdateShown(bool shown) { m_forcedUpdateShown = shown; }
    bool isForcedUpdateShown() const { return m_forcedUpdateShown; }
    bool isDockIconVisible() const { return m_dockIconVisible; }
    // The menu and icon as last built.
    QList<TrayMenuItem> menu() const { return m_menu; }
    QString iconPath() const { return m_iconPath; }
    TrayBackend &backend() const { return m_backend; }

    QCoro::Task<void> initialize();
    QCoro::Task<void> destroy();
    QCoro::Task<void> buildMenu();
    QCoro::Task<void> minimize();
    QCoro::Task<void> show();
    QCoro::Task<void> showDockIcon();

    void onTrayMenuItemClick(const TrayMenuItem &item);

    QCoro::Task<void> exitApp();
    QCoro::Task<void> _toggleProxy();
    QCoro::Task<void> _startProxy();
    void showParlavo();
    void showRirodaServer();
    QCoro::Task<void> showFeturePage(int code);

    // The menu for a running or stopped proxy, in the current language.
    static QList<TrayMenuItem> menuFor(bool proxyRunning);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MethodChannel &channel() const;
    void onMouseEvent(TrayBackend::MouseEvent event);
    void onMenuItemClicked(const QString &key);
    // Invokes a dock-icon method; true when the host took it.
    QCoro::Task<bool> invokeDock(QString method);
    static QCoro::Task<void> startProxyOn(ProxyService &proxy);

    ProxyService &m_proxy;
    TrayBackend &m_backend;
    MethodChannel *m_channel;
    Hooks m_hooks;
    bool m_initialized = false;
    bool m_dockIconVisible = true;
    bool m_forcedUpdateShown = false;
    bool m_exiting = false;
    QList<TrayMenuItem> m_menu;
    QString m_iconPath;
    QList<QMetaObject::Connection> m_listeners;
};

} // namespace quillon
