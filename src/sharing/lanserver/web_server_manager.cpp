#include "sharing/lanserver/web_server_manager.h"

#include <QCoreApplication>

namespace quillon {

WebServerManager &WebServerManager::instance()
{
    static WebServerManager _instance;
    static const bool hooked = [] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { _instance.shutdown(); });
        return true;
    }();
    Q_UNUSED(hooked);
    return _instance;
}

WebServerService *WebServerManager::initOrGet(int port, const QString &rootDir, const QString &title)
{
    if (m_current && !m_current->isDisposed() && m_current->port() == port && m_current->rootDir() == rootDir
        && m_current->title() == title)
        return m_current;
    if (m_current)
        m_current->dispose(); // it deletes itself once its listener is closed
    m_current = new WebServerService(port, rootDir, title);
    return m_current;
}

bool WebServerManager::isRunning() const
{
    return m_current && m_current->state() == WebServerState::running;
}

void WebServerManager::shutdown()
{
    if (!m_current)
        return;
    m_current->stopForQuit();
    delete m_current.data();
    m_current = nullptr;
}

void WebServerManager::resetForTests()
{
    delete m_current.data();
    m_current = nullptr;
}

} // namespace quillon
