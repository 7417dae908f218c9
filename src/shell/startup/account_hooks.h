#pragma once

namespace quillon {

struct ShellHooks;

// Connects the account service and the usage-event logger to the shell: the work after
// the first frame (account start-up check and the "start" event) and the shell's usage
// events.
class AccountHooks {
public:
    static void connect(ShellHooks &hooks);
};

} // namespace quillon
