#include "aichat/ui/aichat_setting_dialog.h"

#include "aichat/ui/ai_models_page.h"
#include "aichat/ui/prompts_page.h"

namespace quillon {

namespace {

// The side bar's labels (tooltips); fixed texts.
QString itemLabel(int index)
{
    return index == 1 ? QStringLiteral("提示词设置") : QStringLiteral("AI模型设置");
}

} // namespace

AichatSettingDialog::AichatSettingDialog(QWidget *anyWidgetOfWindow, int index)
    : SettingsDialogFrame(anyWidgetOfWindow,
                          {.header = Header::InSidebar,
                           .tabs = {{QStringLiteral("smart_toy"), itemLabel(0)}, {QStringLiteral("chat"), itemLabel(1)}},
                           .focusNewPage = true,
                           .names = {QStringLiteral("AichatSettingDialog"), QStringLiteral("aichatSettingSidebar"),
                                     QStringLiteral("aichatSettingItem%1"), QStringLiteral("aichatSettingClose")}})
{
    setSelectedIndex(index);
}

QWidget *AichatSettingDialog::createPage(int tab, QWidget *area)
{
    if (tab == 1)
        return new PromptsPage(area);
    return new AIModelsPage(area);
}

AichatSettingDialog *showAichatSettingDialog(QWidget *anyWidgetOfWindow, int index)
{
    auto *dialog = new AichatSettingDialog(anyWidgetOfWindow, index);
    OverlayDialog::run(dialog);
    return dialog;
}

} // namespace quillon
