#pragma once

namespace quillon {

struct ShellHooks;

// Connects the login dialog (the legacy-account migration at start opens it, and a click
// outside does not close it there) and the settings dialog to the shell.
class AccountDialogs {
public:
    static void connect(ShellHooks &hooks);
};

} // namespace quillon
