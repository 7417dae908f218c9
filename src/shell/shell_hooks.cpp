#include "shell/shell_hooks.h"

#include "core/platform/quit_watch.h"

namespace quillon {

ShellHooks &ShellHooks::instance()
{
    static ShellHooks hooks;
    return hooks;
}

void ShellHooks::beginQuit()
{
    QuitWatch::begin();
    if (const auto &keep = instance().keepRepliesAsCut)
        keep();
}

void ShellHooks::reset()
{
    instance() = ShellHooks{};
}

} // namespace quillon
