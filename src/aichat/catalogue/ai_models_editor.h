#pragma once

#include "aichat/catalogue/ai_model.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace quillon {

// What the model form holds, as typed.
struct AIModelFormInput {
    QString displayName;
    QString modelName;
    QString baseUrl;
    QString apiKey;
    QString temperature;
    QString maxTokens;
    ModelType type = ModelType::openai;
};

// The checks of the model form. Each answers the translation key of its message, or an
// empty text when the field passes.
class AIModelFormRules {
public:
    static QString displayNameError(const QString &text);
    static QString modelNameError(const QString &text);
    // An absolute http or https address with a host: the provider key is sent there.
    static QString baseUrlError(const QString &text);
    // The key of a warning for an address that passes but sends the key in clear text.
    static QString baseUrlWarning(const QString &text);
    static QString apiKeyError(const QString &text);
    static QString temperatureError(const QString &text);
    static QString maxTokensError(const QString &text);
    static bool isValid(const AIModelFormInput &input);

    // The temperature in its shortest decimal form with at least one digit after the point.
    static QString temperatureText(double temperature);
    // The example base address the help offers for a provider kind.
    static QString exampleBaseUrl(ModelType type);
    // The kinds the form's provider drop-down offers, in order.
    static QList<ModelType> formTypes();
    static QString typeName(ModelType type);
};

// The models page's state without its widgets: both lists, the enabled flags of every
// shown model, and the changes (switching, adding, editing, duplicating, deleting), each
// stored at once and followed by AIModel::notifyModelsChanged so open chat pages reload.
class AIModelsEditor {
public:
    enum class FormMode { Add, Edit, Duplicate };

    // Reads both lists and the enabled settings again.
    void loadAllModels();

    const QList<AIModel> &defaultModels() const { return m_defaultModels; }
    const QList<AIModel> &customModels() const { return m_customModels; }
    // A model without an entry counts as enabled.
    bool isEnabled(const QString &id) const { return m_enabledModels.value(id, true); }
    int enabledCount() const;

    // Switching the last enabled model off is refused (answers false, nothing changes).
    bool toggleModel(const QString &id, bool value);
    // No custom model can be deleted while at most one model is enabled.
    bool canDeleteCustomModel() const { return enabledCount() > 1; }
    // Removes the first custom model equal to `model` and stores the list. The model's
    // stored enabled setting stays.
    bool deleteCustomModel(const AIModel &model);

    // The form's starting values for a model (none: a new one). A duplicate's display name
    // gets " Copy".
    static AIModelFormInput formFor(const AIModel *model, FormMode mode);
    // Applies a confirmed form: a new model and a duplicate get a fresh "custom_" id and are
    // appended; an edit keeps the model's id and replaces it. Stores the list; a new model's
    // enabled setting is stored as true. Answers the record built.
    AIModel applyForm(const AIModelFormInput &input, FormMode mode, const QString &editedId = {});

    // Stores the custom list (encrypted) and tells the listeners.
    void saveCustomModels();

    // The clock that makes "custom_" ids (milliseconds since 1970); for tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

private:
    QString newId();

    QList<AIModel> m_defaultModels;
    QList<AIModel> m_customModels;
    QHash<QString, bool> m_enabledModels;
    std::function<qint64()> m_clock;
    qint64 m_lastId = 0;
};

} // namespace quillon
