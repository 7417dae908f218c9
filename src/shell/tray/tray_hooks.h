#pragma once

namespace quillon {

struct ShellHooks;

// Connects the tray service and the background service to the shell: the tray at start and
// on the tray bus, minimising into the tray, and the background service with its ready flag.
class TrayHooks {
public:
    static void connect(ShellHooks &hooks);
};

} // namespace quillon
