#include "shell/app_lifecycle_service.h"

#include "core/app_setting.h"
#include "shell/shell_hooks.h"

#include <QGuiApplication>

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
    m_quit = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { didChangeAppLifecycleState(AppLifecycleState::Detached); });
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
    disconnect(m_quit);
    disconnect(m_state);
    m_observing = false;
}

void AppLifecycleService::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::Detached) {
        _handleAppExit();
    }
}

void AppLifecycleService::_handleAppExit()
{
    try {
        if (AppSetting::getUserIntConfig(QStringLiteral("canBackRunning"), 0) != 0) {
            return;
        }
        const ShellHooks &hooks = ShellHooks::instance();
        // Neither is awaited: the application is on its way out.
        if (hooks.checkResetProxyConfig) {
            hooks.checkResetProxyConfig();
        }
        if (hooks.stopProxy) {
            hooks.stopProxy();
        }
    } catch (...) {
        // Leaving must not fail.
    }
}

} // namespace quillon
