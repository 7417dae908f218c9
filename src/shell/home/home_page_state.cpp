#include "shell/home/home_page_state.h"

#include "core/settings/app_setting.h"
#include "shell/shell_hooks.h"
#include "shell/system_tray_event_bus.h"

#include <QCoro/QCoroTimer>

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <utility>

namespace quillon {

namespace {

HomePageState::Timing &timingRef()
{
    static HomePageState::Timing value;
    return value;
}

void logEvent(const QString &name, const QVariantMap &parameters = {})
{
    if (const auto &hook = ShellHooks::instance().logEvent) {
        hook(name, parameters);
    }
}

} // namespace

void HomePageState::setTiming(Timing timing)
{
    timingRef() = timing;
}

HomePageState::Timing HomePageState::timing()
{
    return timingRef();
}

HomePageState::HomePageState(QObject *parent)
    : QObject(parent)
{
}

HomePageState::~HomePageState()
{
    if (!m_disposed) {
        dispose();
    }
}

void HomePageState::initState()
{
    m_mounted = true;
    auto &hooks = ShellHooks::instance();
    _initializeApp();
    if (hooks.startBackgroundService) {
        hooks.startBackgroundService();
    }
    if (hooks.startHttpServer) {
        hooks.startHttpServer();
    }
    WindowManager::instance().addListener(this);
    _checkOldUserStatus();
    m_busConnection = connect(&SystemTrayEventBus::instance(), &SystemTrayEventBus::eventTypeChanged, this,
            &HomePageState::onTrayEvent);
}

void HomePageState::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_mounted = false;
    endPauses();
    auto &hooks = ShellHooks::instance();
    if (hooks.stopBackgroundService) {
        hooks.stopBackgroundService();
    }
    if (hooks.stopHttpServer) {
        hooks.stopHttpServer();
    }
    WindowManager::instance().removeListener(this);
    disconnect(m_busConnection);
}

void HomePageState::Pause::await_suspend(std::coroutine_handle<> waiting)
{
    state->m_paused.append(waiting);
    QTimer::singleShot(interval, state, [state = state, waiting] { state->resumePaused(waiting); });
}

void HomePageState::resumePaused(std::coroutine_handle<> waiting)
{
    // Not there when dispose() has already ended the pause.
    if (m_paused.removeOne(waiting)) {
        waiting.resume();
    }
}

void HomePageState::endPauses()
{
    for (const std::coroutine_handle<> waiting : std::exchange(m_paused, {})) {
        waiting.resume();
    }
}

void HomePageState::readSwitches()
{
    m_switches.aiChat = AppSetting::getUserBoolConfig(QStringLiteral("show_ai_chat"), true);
    m_switches.lanSharing = AppSetting::getUserBoolConfig(QStringLiteral("show_riroda_server"), true);
    m_switches.markdownEditor = AppSetting::getUserBoolConfig(QStringLiteral("show_markdown_editor"), false);
    m_switches.textStorage = AppSetting::getUserBoolConfig(QStringLiteral("show_text_storage"), true);
    m_switches.calculator = AppSetting::getUserBoolConfig(QStringLiteral("show_privacy_calculator"), false);
    m_switches.fileShredder = AppSetting::getUserBoolConfig(QStringLiteral("show_file_crusher"), true);
    m_switches.webResources = AppSetting::getUserBoolConfig(QStringLiteral("show_web_resource"), true);
}

QList<RailEntry> HomePageState::railEntries() const
{
    using A = RailEntry::Action;
    return {
        {QStringLiteral("network_acceleration"), QStringLiteral("home.network_acceleration"), A::SwitchPage, 0, true},
        {QStringLiteral("ai_chat"), QStringLiteral("home.parlavo"), A::SwitchPage, 1, m_switches.aiChat},
        {QStringLiteral("lan_sharing"), QStringLiteral("home.zelka_share"), A::SwitchPage, 2, m_switches.lanSharing},
        {QStringLiteral("markdown_editor"), QStringLiteral("home.markdown_editor"), A::SwitchPage, 3,
                m_switches.markdownEditor},
        {QStringLiteral("text_storage"), QStringLiteral("home.text_storage"), A::SwitchPage, 4, m_switches.textStorage},
        {QStringLiteral("calculator"), QStringLiteral("home.calculator"), A::SwitchPage, 5, m_switches.calculator},
        {QStringLiteral("file_shredder"), QStringLiteral("home.file_crusher"), A::SwitchPage, 7, m_switches.fileShredder},
        {QStringLiteral("web_resources"), QStringLiteral("home.network_resources"), A::SwitchPage, 8,
                m_switches.webResources},
        {QStringLiteral("user_profile"), QStringLiteral("home_fixed.user_profile"), A::OpenSettings, 0, true},
        {QStringLiteral("settings"), QStringLiteral("aichatpage.settings"), A::OpenSettings, 1, true},
    };
}

void HomePageState::_clickToSwitchPage(int index)
{
    if (index != m_pageIndex) {
        m_pageIndex = index;
        Q_EMIT pageIndexChanged(index);
    }
    logEvent(QStringLiteral("switchPage"), {{QStringLiteral("i"), index}});
}

void HomePageState::_clickSettings(int tab)
{
    if (const auto &hook = ShellHooks::instance().showSettingsDialog) {
        hook(WindowManager::instance().window(), tab);
    }
    logEvent(QStringLiteral("showSetting"));
}

QCoro::Task<void> HomePageState::_initializeApp()
{
    QPointer<HomePageState> self(this);
    readSwitches();
    // Shown at once: the wait below can last for ever when the first start is offline.
    Q_EMIT railChanged();

    try {
        co_await _reloadSystray();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to set up the tray: ") + QString::fromUtf8(e.what());
    }

    try {
        while (self && !self->m_disposed && !self->m_mounted) {
            co_await self->pause(timingRef().mountPoll);
        }
        while (self && !self->m_disposed && ShellHooks::instance().isBackgroundServiceInitialized
                && !ShellHooks::instance().isBackgroundServiceInitialized()) {
            co_await self->pause(timingRef().readyPoll);
        }
        if (self && self->m_mounted) {
            self->_checkStartMaxWindow();
        }
    } catch (...) {
        // Waiting and placing the window are best effort; the rail is redrawn regardless.
    }
    if (self && !self->m_disposed) {
        self->m_initialized = true;
        Q_EMIT self->railChanged();
        Q_EMIT self->initialized();
    }
}

QCoro::Task<void> HomePageState::_reloadSystray()
{
    m_trayEnabled = AppSetting::getUserBoolConfig(QStringLiteral("hide_on_tray"), true);
    // Copies: a hook's captured state must outlive the task it returns.
    const auto initializeTray = ShellHooks::instance().initializeTray;
    const auto isTrayInitialized = ShellHooks::instance().isTrayInitialized;
    const auto destroyTray = ShellHooks::instance().destroyTray;
    if (m_trayEnabled) {
        if (initializeTray) {
            co_await initializeTray();
        }
    } else if (isTrayInitialized && isTrayInitialized() && destroyTray) {
        try {
            co_await destroyTray();
        } catch (...) {
            // A tray that fails to go away is left as it is.
        }
    }
}

void HomePageState::_checkStartMaxWindow()
{
    if (AppSetting::getUserBoolConfig(QStringLiteral("start_max_window"), false)) {
        WindowManager::instance().maximize();
    } else {
        WindowManager::instance().center();
    }
}

QCoro::Task<void> HomePageState::_checkOldUserStatus()
{
    const auto check = ShellHooks::instance().oldUserCheckAndUpdate;
    if (!check) {
        co_return;
    }
    try {
        const QVariantMap status = co_await check(QStringLiteral("getOldUserStatus"));
        const QString email = status.value(QStringLiteral("email")).toString();
        if (!status.value(QStringLiteral("success")).toBool() || !status.contains(QStringLiteral("email"))
                || email.length() <= 4) {
            co_return;
        }
        AppSetting::setUserEncStringConfig(QStringLiteral("last_login_email"), email);
        AppSetting::setUserEncStringConfig(QStringLiteral("last_login_token"), status.value(QStringLiteral("toke")).toString());
        co_await check(QStringLiteral("updateOldUser"));
        if (const auto showLogin = ShellHooks::instance().showLoginDialog) {
            co_await showLogin(WindowManager::instance().window());
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to migrate the legacy account: ") + QString::fromUtf8(e.what());
    }
}

void HomePageState::onTrayEvent(int value)
{
    // Acted on once the events already queued (the next frame) have been handled.
    QTimer::singleShot(0, this, [this, value] { handleTrayCode(value / 1000); });
}

void HomePageState::handleTrayCode(int code)
{
    switch (code) {
    case SystemTrayEventBus::kReloadTray:
        [](QPointer<HomePageState> self) -> QCoro::Task<void> {
            try {
                if (self) {
                    co_await self->_reloadSystray();
                }
            } catch (const std::exception &e) {
                qWarning().noquote() << QStringLiteral("Failed to rebuild the tray: ") + QString::fromUtf8(e.what());
            }
        }(QPointer<HomePageState>(this));
        break;
    case SystemTrayEventBus::kShowAiChat:
        _clickToSwitchPage(1);
        break;
    case SystemTrayEventBus::kShowSharing:
        _clickToSwitchPage(2);
        break;
    default:
        break;
    }
}

QCoro::Task<void> HomePageState::onWindowMinimize()
{
    if (m_trayEnabled) {
        if (const auto minimize = ShellHooks::instance().minimizeToTray) {
            co_await minimize();
        }
    }
}

QCoro::Task<void> HomePageState::onWindowClose()
{
    if (WindowManager::instance().isPreventClose() && m_trayEnabled) {
        if (const auto minimize = ShellHooks::instance().minimizeToTray) {
            co_await minimize();
        }
        co_return;
    }
    if (AppSetting::getUserIntConfig(QStringLiteral("canBackRunning"), 0) == 0) {
        if (const auto stop = ShellHooks::instance().stopProxy) {
            try {
                co_await stop();
            } catch (const std::exception &e) {
                qWarning().noquote() << QStringLiteral("Failed to stop proxy: ") + QString::fromUtf8(e.what());
            }
        }
    }
}

} // namespace quillon
