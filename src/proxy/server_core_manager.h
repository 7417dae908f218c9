#pragma once

#include <QString>

namespace quillon {

// The proxy engine's static toolbox: the server catalogue and every configuration file that
// the native proxy core reads. Each group of operations is implemented in its own source
// file (server_core_manager_<group>.cpp).
class ServerCoreManager {
public:
    // ---- Server catalogue (server_core_manager_catalogue.cpp) ----

    // True when the interface language is Chinese (setting "app_language" contains "zh_").
    static bool isChineseUser();



    // ---- HTTP filter configuration and rule files (server_core_manager_http.cpp) ----



    // ---- TUN configuration and advanced rules file (server_core_manager_tun.cpp) ----



    // ---- Start and proxy configuration files (server_core_manager_start.cpp) ----



};

} // namespace quillon
