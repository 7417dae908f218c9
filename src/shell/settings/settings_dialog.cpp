#include "shell/settings/settings_dialog.h"

#include "shell/settings/about_page.h"
#include "shell/settings/app_settings_page.h"
#include "shell/settings/user_profile_page.h"
#include "shell/shell_hooks.h"

namespace quillon {

QString SettingsDialog::tabLabel(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("用户信息");
    case 2:
        return QStringLiteral("关于");
    default:
        return QStringLiteral("应用设置");
    }
}

SettingsDialog::SettingsDialog(QWidget *anyWidgetOfWindow, int tab)
    : SettingsDialogFrame(anyWidgetOfWindow,
                          {.header = Header::TitleBar,
                           .titleKey = QStringLiteral("settings.title"),
                           .tabs = {{QStringLiteral("person"), tabLabel(0)},
                                    {QStringLiteral("settings"), tabLabel(1)},
                                    {QStringLiteral("info"), tabLabel(2)}},
                           .defaultTab = 1,
                           .names = {QStringLiteral("SettingsDialog"), QStringLiteral("settingsSidebar"),
                                     QStringLiteral("settingsTab%1"), QStringLiteral("settingsClose"),
                                     QStringLiteral("settingsTitle"), QStringLiteral("settingsPageArea")}})
{
    setSelectedIndex(tab);
}

QWidget *SettingsDialog::createPage(int tab, QWidget *)
{
    // Made on their own and then put into the page area.
    if (tab == 0)
        return new UserProfilePage;
    if (tab == 2)
        return new AboutPage;
    return new AppSettingsPage;
}

SettingsDialog *showSettingsDialog(QWidget *anyWidgetOfWindow, int tab)
{
    auto *dialog = new SettingsDialog(anyWidgetOfWindow, tab);
    if (const auto &log = ShellHooks::instance().logEvent) {
        log(QStringLiteral("inAPPSetting"), {});
    }
    OverlayDialog::run(dialog);
    return dialog;
}

} // namespace quillon
