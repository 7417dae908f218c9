#include "shell/startup/my_app.h"

#include "core/appearance/theme_controller.h"
#include "shell/home/main_window.h"
#include "shell/shell_hooks.h"
#include "shell/theme_applier.h"

#include <QDebug>
#include <QTimer>

#include <exception>

namespace quillon {

MyApp::MyApp(MainWindow *window, ThemeController *theme, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_theme(theme)
{
}

void MyApp::run()
{
    if (m_theme) {
        ThemeApplier::follow(m_theme);
    }
    if (!m_window) {
        return;
    }
    m_window->setUpHomePage();
    m_window->show();
    // Runs after the events that draw the first frame.
    QTimer::singleShot(0, this, [this] { _initializeApp(); });
}

QCoro::Task<void> MyApp::_initializeApp()
{
    QPointer<MyApp> self(this);
    const auto initializeAccount = ShellHooks::instance().initializeAccount;
    if (initializeAccount) {
        try {
            co_await initializeAccount();
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("Failed to initialise the account: ") + QString::fromUtf8(e.what());
        }
    }
    if (const auto resolveLocalDns = ShellHooks::instance().resolveLocalDns) {
        resolveLocalDns();
    }
    if (self) {
        Q_EMIT self->appInitialized();
    }
}

} // namespace quillon
