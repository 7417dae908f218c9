#include "shell/startup/app_lifecycle_service.h"

#include "core/platform/quit_watch.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "shell/shell_hooks.h"

#include <QCoro/QCoroSignal>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>

#include <exception>

namespace quillon {

AppLifecycleService::AppLifecycleService(QObject *parent)
    : QObject(parent)
{
}

AppLifecycleService::~AppLifecycleService()
{
    onClose();
}

void AppLifecycleService::onInit()
{
    if (m_observing || !QCoreApplication::instance()) {
        return;
    }
    m_observing = true;
    // Sees the quit request while the event loop still runs (aboutToQuit comes after it).
    QCoreApplication::instance()->installEventFilter(this);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_state = connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                didChangeAppLifecycleState(AppLifecycleState::Resumed);
                break;
            case Qt::ApplicationInactive:
                didChangeAppLifecycleState(AppLifecycleState::Inactive);
                break;
            case Qt::ApplicationHidden:
                didChangeAppLifecycleState(AppLifecycleState::Hidden);
                break;
            case Qt::ApplicationSuspended:
                didChangeAppLifecycleState(AppLifecycleState::Paused);
                break;
            }
        });
    }
}

void AppLifecycleService::onClose()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    disconnect(m_state);
    m_observing = false;
}

bool AppLifecycleService::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        if (!m_quitting) {
            m_quitting = true;
            // A quit that did not come through the tray's Quit (the last window closing, an
            // update's restart) keeps the replies as cut here, before the proxy stops.
            ShellHooks::beginQuit();
            quitAfterExitCalls();
        }
        // Held: the application quits once the proxy calls are done.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<void> AppLifecycleService::quitAfterExitCalls()
{
    QPointer<AppLifecycleService> self(this);
    const QDeadlineTimer deadline(m_exitWaitLimit);
    co_await _handleAppExit();
    QuitWatch::progress();
    // Other calls to the native host still under way (a status query, the legacy-account
    // check) end too, within what is left of the limit, instead of being cut off.
    if (const auto finish = ShellHooks::instance().finishProxyCalls) {
        const qint64 left = deadline.remainingTime();
        if (left > 0) {
            try {
                co_await finish(std::chrono::milliseconds(left));
            } catch (...) {
            }
        }
    }
    QuitWatch::progress();
    // The keyring's first answer is waited for, and secrets changed just before the quit
    // reach it, within the same limit.
    if (const qint64 left = deadline.remainingTime(); left > 0)
        co_await SecretStore::instance().loadSettled(std::chrono::milliseconds(left));
    if (SecretStore::instance().inKeyring()) {
        const qint64 left = deadline.remainingTime();
        if (left > 0)
            co_await SecretStore::instance().writesDone(std::chrono::milliseconds(left));
    }
    QuitWatch::progress();
    if (!self) {
        QCoreApplication::exit(0);
        co_return;
    }
    if (self->m_exit) {
        self->m_exit(0);
    } else {
        QCoreApplication::exit(0);
    }
}

void AppLifecycleService::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::Detached) {
        _handleAppExit();
    }
}

void AppLifecycleService::trackExitCall(const std::function<QCoro::Task<void>()> &call)
{
    if (!call) {
        return;
    }
    ++m_pendingExitCalls;
    [](QPointer<AppLifecycleService> self, std::function<QCoro::Task<void>()> call) -> QCoro::Task<void> {
        try {
            co_await call();
        } catch (...) {
            // Leaving must not fail.
        }
        if (self && --self->m_pendingExitCalls == 0) {
            Q_EMIT self->exitCallsFinished();
        }
    }(QPointer<AppLifecycleService>(this), call);
}

QCoro::Task<void> AppLifecycleService::_handleAppExit()
{
    QPointer<AppLifecycleService> self(this);
    try {
        if (AppSetting::getUserIntConfig(QStringLiteral("canBackRunning"), 0) != 0) {
            co_return;
        }
        const ShellHooks &hooks = ShellHooks::instance();
        // Both start at once; neither waits for the other.
        trackExitCall(hooks.checkResetProxyConfig);
        trackExitCall(hooks.stopProxy);
    } catch (...) {
        co_return;
    }
    if (m_pendingExitCalls > 0) {
        co_await qCoro(this, &AppLifecycleService::exitCallsFinished, m_exitWaitLimit);
    }
    Q_UNUSED(self);
}

} // namespace quillon
