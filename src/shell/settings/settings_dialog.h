#pragma once

#include "widgets/settings_dialog_frame.h"

namespace quillon {

// The settings: a header (icon, title, close button), a collapsed sidebar of three tabs
// (user profile, application settings, about) and the selected tab's page, made anew at
// each selection. In a window at least 600 wide it is a 760 x 720 box that a click outside
// also closes; in a narrower one it fills the window and only its close button closes it.
class SettingsDialog : public SettingsDialogFrame {
    Q_OBJECT

public:
    SettingsDialog(QWidget *anyWidgetOfWindow, int tab);

    // The sidebar's labels; fixed texts, not translated.
    static QString tabLabel(int index);

protected:
    QWidget *createPage(int tab, QWidget *area) override;
};

// Opens the settings at a tab (0 user, 1 application settings, 2 about) over the window
// of `anyWidgetOfWindow`, without waiting for them to close; logs "inAPPSetting".
SettingsDialog *showSettingsDialog(QWidget *anyWidgetOfWindow, int tab);

} // namespace quillon
