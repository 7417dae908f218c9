#include "shell/startup/account_dialogs.h"

#include "shell/login/login_dialog.h"
#include "shell/settings/settings_dialog.h"
#include "shell/shell_hooks.h"

namespace quillon {

void AccountDialogs::connect(ShellHooks &hooks)
{
    hooks.showLoginDialog = [](QWidget *parent) -> QCoro::Task<void> { co_await LoginDialog::run(parent, false); };
    hooks.showSettingsDialog = [](QWidget *parent, int tab) { showSettingsDialog(parent, tab); };
}

} // namespace quillon
