#pragma once

#include "proxy/catalogue/server_entry.h"
#include "proxy/proxy_connection_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quillon {

class ProxyService;

// What the control panel does, without a window: the connect and disconnect road, the
// start result paths, the poll of a pending start, the exit-address check, the selectors
// that reconnect, the notice and the copied proxy command. The panel widget shows what
// this object reports and forwards the user's taps to it.
//
// "Shown" means this object is alive: the widget owns it, so every step after a wait checks
// that it still exists before it changes anything. Waits already under way (a pending-start
// poll, a delayed load) still run to their end; only what they would show is skipped.
class ControlPanelState : public QObject {
    Q_OBJECT
public:
    enum class MessageKind { Plain, Success, Warning, Failure };

    struct Deps {
        // The engine facade; null means ProxyService::instance().
        ProxyService *proxy = nullptr;
        std::function<QCoro::Task<std::optional<ServerEntry>>(QString id)> getServerById;
        std::function<void()> checkFirstRun;
        // The scrolling notice text of the remote configuration, or "".
        std::function<QCoro::Task<QString>()> noticeMessage;
        std::function<void(const QString &name)> logEvent;
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
        // Milliseconds since the epoch.
        std::function<qint64()> now;
        // True when the system could open the address.
        std::function<bool(const QUrl &url)> openUrl;
        std::function<void(const QString &text)> setClipboard;
        // Whether the platform accepts the data folder's path (always true here).
        std::function<bool()> checkPathIsAscii;
    };

    // Working defaults for every dependency (the engine, the event log, real timers).
    static Deps defaultDeps();

    explicit ControlPanelState(Deps deps = defaultDeps(), QObject *parent = nullptr);
    ~ControlPanelState() override;

    // Starts the three start-up steps (status load, notice, network-bus listener).
    void start();

    ProxyConnectionState connectionState() const { return m_state; }
    const std::optional<ServerEntry> &currentServer() const { return m_currentServer; }
    bool globalMode() const { return m_globalMode; }
    bool showKivoraTab() const { return m_showKivoraTab; }
    bool serverPageOpen() const { return m_serverPageOpen; }
    QString runningInfo() const { return m_runningInfo; }
    QString proxyModeLabel() const { return m_proxyModeLabel; }
    // Takes the texts it keeps again in the language now chosen.
    void retranslate() { _loadProxyMode(); }
    QString noticeText() const { return m_noticeText; }
    qint64 attemptStamp() const { return m_attemptStamp; }
    bool shrinkAnimationOn() const { return m_shrinkOn; }
    double buttonScale() const { return m_scale; }
    bool isInitialized() const { return m_initialized; }
    // True from the stop of a reconnect until its wait ends: the button is inert meanwhile.
    bool reconnectPending() const { return m_reconnectPending; }
    // The exit address the latest check found ("" before one ended or when none answered).
    QString exitAddress() const { return m_exitAddress; }

    // The server row's subtitle.
    QString serverSubtitle() const;
    static QString serverDisplayName(const ServerEntry &server);
    // The label of a stored proxy mode ("tun", "system", "tunfix").
    static QString proxyModeName(const QString &mode);
    // The current value of setting proxyMode.
    static QString storedProxyMode();

    QString _getRunningInfo() const;

    // The user's actions. A tap while a reconnect waits does nothing.
    QCoro::Task<void> _toggleConnection();
    void switchToServerListPage();
    void closeServerListPage();
    QCoro::Task<void> _selectNewServer(std::optional<ServerEntry> server, bool keepOpen);
    QCoro::Task<void> _switchGlobalMode(bool value);
    // A choice in the proxy-mode dialog; false when it was the current mode (the dialog stays).
    bool chooseProxyMode(const QString &mode);
    void _onNoticeMessageTap();
    void copyProxyCommand();

    QCoro::Task<void> _loadProxyStatus();
    QCoro::Task<void> _checkToReconnect();

    // Timing of the road; tests shorten nothing here, they inject `delay`.
    static constexpr std::chrono::milliseconds kInitialStatusDelay{50};
    static constexpr std::chrono::milliseconds kBusStatusDelay{100};
    static constexpr std::chrono::milliseconds kAfterSuccessDelay{10};
    static constexpr std::chrono::milliseconds kRunningInfoDelay{512};
    static constexpr std::chrono::milliseconds kPollInterval{300};
    static constexpr int kPollAttempts = 10;
    static constexpr std::chrono::milliseconds kPollHitDelay{1200};
    static constexpr std::chrono::milliseconds kIpRetryDelay{800};
    static constexpr std::chrono::milliseconds kReconnectDelay{500};
    static constexpr std::chrono::milliseconds kProxyModeDelay{300};
    static constexpr std::chrono::milliseconds kShrinkStepDelay{30};

Q_SIGNALS:
    // Anything shown changed (state, texts, scale, selectors).
    void changed();
    void connectionStateChanged(quillon::ProxyConnectionState state);
    void message(const QString &text, quillon::ControlPanelState::MessageKind kind, int milliseconds);
    // The start refusal dialog: "Start failed: " and this text.
    void warningDialogRequested(const QString &text);
    void serverPageOpenChanged(bool open);
    // The pending-start poll ended (true: the core runs).
    void pollFinished(bool running);
    // An exit-address check ended with this address.
    void exitAddressChecked(const QString &address);

private:
    ProxyService &proxy() const;
    void setState(ProxyConnectionState state);
    QCoro::Task<void> _initializeApp();
    QCoro::Task<void> _loadNoticeMessage();
    void _loadProxyMode();
    void onBusEvent(int value);
    QCoro::Task<void> connectWith(ServerEntry server, qint64 stamp);
    QCoro::Task<void> handleStartResult(QVariantMap result, qint64 stamp);
    QCoro::Task<bool> _checkConectSucStatus(qint64 stamp);
    QCoro::Task<void> _checkStatusAfterConect(qint64 stamp);
    QCoro::Task<void> _delayAfterConnect();
    QCoro::Task<void> _testProxyIP(qint64 stamp);
    QCoro::Task<void> stopWithAnimation();
    QCoro::Task<void> delayedStatusLoad(std::chrono::milliseconds pause);
    QCoro::Task<void> delayedReconnect(std::chrono::milliseconds pause);
    QCoro::Task<void> toggle();
    void failToggle(const QString &text);

    Deps m_deps;
    ProxyConnectionState m_state = ProxyConnectionState::disconnected;
    std::optional<ServerEntry> m_currentServer;
    bool m_globalMode = false;
    bool m_serverPageOpen = false;
    QString m_runningInfo;
    QString m_proxyModeLabel = QStringLiteral("Tunfix");
    qint64 m_attemptStamp = 0;
    bool m_showKivoraTab = false;
    QString m_noticeText;
    bool m_shrinkOn = false;
    double m_scale = 1.0;
    bool m_initialized = false;
    bool m_reconnectPending = false;
    QString m_exitAddress;
    QMetaObject::Connection m_busConnection;
};

} // namespace quillon

Q_DECLARE_METATYPE(quillon::ControlPanelState::MessageKind)
