#pragma once

#include "widgets/settings_dialog_frame.h"

namespace quillon {

// The AI chat's settings: a narrow side bar (models, prompts) and the selected page, made
// anew at each selection. In a window at least 600 wide it is a 760 x 720 box that a click
// outside closes; in a narrower one it fills the window and its close button closes it.
class AichatSettingDialog : public SettingsDialogFrame {
    Q_OBJECT

public:
    // Index 1 shows the prompts page, any other the models page.
    AichatSettingDialog(QWidget *anyWidgetOfWindow, int index);

protected:
    QWidget *createPage(int tab, QWidget *area) override;
};

// Opens the AI settings at a page (0 models, 1 prompts) over the window of
// `anyWidgetOfWindow` and answers at once, without waiting for it to close.
AichatSettingDialog *showAichatSettingDialog(QWidget *anyWidgetOfWindow, int index);

} // namespace quillon
