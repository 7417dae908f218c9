#include "shell/shell_hooks.h"

namespace quillon {

ShellHooks &ShellHooks::instance()
{
    static ShellHooks hooks;
    return hooks;
}

void ShellHooks::reset()
{
    instance() = ShellHooks{};
}

} // namespace quillon
