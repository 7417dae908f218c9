#pragma once

#include "aichat/catalogue/ai_models_editor.h"
#include "widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace quillon {

class DropDown;
class TextField;

// The form of one custom model (new, edited or duplicated). It closes with Accepted only
// when every field passes its check.
class AIModelDialog : public OverlayDialog {
    Q_OBJECT

public:
    AIModelDialog(QWidget *anyWidgetOfWindow, const AIModelFormInput &input, AIModelsEditor::FormMode mode);

    AIModelFormInput input() const;
    TextField *baseUrlField() const { return m_baseUrl; }
    TextField *apiKeyField() const { return m_apiKey; }
    QLabel *baseUrlWarning() const { return m_warning; }
    // The help with the example base address of the chosen provider; its copy button puts
    // the address into the base-address field.
    QCoro::Task<> _showUrlInfoDialog();
    // Checks every field and shows the messages; answers whether all pass.
    bool validateAll();

private:
    void showWarning();
    // What the token limit sends for the chosen provider: the general caps, or the value
    // sent in place of a limit above them.
    void showTokenCap();

    TextField *m_displayName = nullptr;
    DropDown *m_provider = nullptr;
    TextField *m_modelName = nullptr;
    TextField *m_baseUrl = nullptr;
    QLabel *m_warning = nullptr;
    TextField *m_apiKey = nullptr;
    TextField *m_temperature = nullptr;
    TextField *m_maxTokens = nullptr;
    QLabel *m_tokenCap = nullptr;
    ModelType m_selectedType = ModelType::openai;
};

// The models page of the AI settings: the default and the custom models with their
// switches, and the custom models' add, edit, duplicate and delete.
class AIModelsPage : public QWidget {
    Q_OBJECT

public:
    explicit AIModelsPage(QWidget *parent = nullptr);

    AIModelsEditor &editor() { return m_editor; }
    QTabWidget *tabs() const { return m_tabs; }

    void loadAllModels();
    void _toggleModel(const QString &id, bool value);
    QCoro::Task<> _deleteCustomModel(AIModel model);
    // Opens the form (none: a new model) and applies a confirmed one.
    QCoro::Task<> _showModelDialog(std::optional<AIModel> model, bool duplicate);
    QCoro::Task<> _duplicateCustomModel(AIModel model);
    // The form shown now, if any.
    AIModelDialog *modelDialog() const { return m_dialog; }

private:
    void rebuild();
    QWidget *buildModelList(const QList<AIModel> &models, bool isDefault);

    AIModelsEditor m_editor;
    QTabWidget *m_tabs = nullptr;
    QPointer<AIModelDialog> m_dialog;
};

} // namespace quillon
