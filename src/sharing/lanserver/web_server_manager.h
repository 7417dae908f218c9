#pragma once

#include "sharing/lanserver/web_server_service.h"

#include <QPointer>

namespace quillon {

// The process-wide owner of the LAN web file server: at most one current service, kept while
// its port, folder and title stay the same.
class WebServerManager {
public:
    static WebServerManager &instance();

    // The current service when it was made for these values (whatever its state); else the
    // current one is disposed and a new, stopped service becomes current. Never starts it.
    WebServerService *initOrGet(int port, const QString &rootDir, const QString &title);
    bool isRunning() const;
    WebServerService *current() const { return m_current; }

    // At quit: the current service closes as a stop does (grace, then its requests end) and
    // goes. Connected to the application's quit when the manager is first used.
    void shutdown();

    // Tests: drops the current service at once.
    void resetForTests();

private:
    WebServerManager() = default;
    QPointer<WebServerService> m_current;
};

} // namespace quillon
