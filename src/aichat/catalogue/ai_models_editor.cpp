#include "aichat/catalogue/ai_models_editor.h"

#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

// A failed store is not shown to the user; the change stays in the page.
template<typename Store>
void storeQuietly(const QString &key, Store store)
{
    try {
        if (!store())
            qWarning().noquote() << "Cannot store the setting" << key;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Cannot store the setting" << key << ":" << e.what();
    }
}

} // namespace

QString AIModelFormRules::displayNameError(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("settings.ai_models.model_info.display_name_error") : QString();
}

QString AIModelFormRules::modelNameError(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("settings.ai_models.model_info.model_name_error") : QString();
}

QString AIModelFormRules::baseUrlError(const QString &text)
{
    const bool ok = !text.isEmpty() && CommonUtil::isWebAddress(QUrl(text, QUrl::StrictMode));
    return ok ? QString() : QStringLiteral("settings.ai_models.model_info.base_url_error");
}

QString AIModelFormRules::baseUrlWarning(const QString &text)
{
    if (!baseUrlError(text).isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    return url.scheme().toLower() == QLatin1String("http") ? QStringLiteral("settings.ai_models.model_info.base_url_http_warning")
                                                           : QString();
}

QString AIModelFormRules::apiKeyError(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("settings.ai_models.model_info.api_key_error") : QString();
}

QString AIModelFormRules::temperatureError(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("common.errors.required");
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1)
        return QStringLiteral("settings.ai_models.model_info.temperature_error");
    return {};
}

QString AIModelFormRules::maxTokensError(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("common.errors.required");
    bool ok = false;
    const qint64 value = QLocale::c().toLongLong(text, &ok);
    if (!ok || value < 1)
        return QStringLiteral("settings.ai_models.model_info.max_tokens_error");
    return {};
}

bool AIModelFormRules::isValid(const AIModelFormInput &in)
{
    return displayNameError(in.displayName).isEmpty() && modelNameError(in.modelName).isEmpty()
           && baseUrlError(in.baseUrl).isEmpty() && apiKeyError(in.apiKey).isEmpty()
           && temperatureError(in.temperature).isEmpty() && maxTokensError(in.maxTokens).isEmpty();
}

QString AIModelFormRules::temperatureText(double temperature)
{
    QString text = QString::number(temperature, 'g', QLocale::FloatingPointShortest);
    if (text.contains(QLatin1Char('e')) || text.contains(QLatin1Char('E')))
        text = QString::number(temperature, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && std::isfinite(temperature))
        text += QStringLiteral(".0");
    return text;
}

QString AIModelFormRules::exampleBaseUrl(ModelType type)
{
    switch (type) {
    case ModelType::openai: return AIModel::kOpenAiBaseUrl;
    case ModelType::claude: return QStringLiteral("https://api.anthropic.com/v1");
    case ModelType::qwen: return AIModel::kQwenInternationalBaseUrl;
    case ModelType::gemini: return QStringLiteral("https://generativelanguage.googleapis.com/v1");
    case ModelType::cloudflare: return AIModel::kCloudflareBaseUrl;
    case ModelType::deepseek: return AIModel::kDeepSeekBaseUrl;
    case ModelType::openrouter: return QStringLiteral("https://openrouter.ai/api/v1");
    }
    return AIModel::kOpenAiBaseUrl;
}

QList<ModelType> AIModelFormRules::formTypes()
{
    return {ModelType::openai, ModelType::qwen, ModelType::claude, ModelType::gemini, ModelType::deepseek};
}

QString AIModelFormRules::typeName(ModelType type)
{
    return modelTypeText(type).section(QLatin1Char('.'), 1);
}

void AIModelsEditor::loadAllModels()
{
    m_defaultModels = AIModel::getDefaultModels();
    m_customModels = AIModel::getCustomModels();
    m_enabledModels.clear();
    for (const QList<AIModel> *list : {&m_defaultModels, &m_customModels}) {
        for (const AIModel &m : *list)
            m_enabledModels.insert(m.id, AppSetting::getUserBoolConfig(m.id, true));
    }
}

int AIModelsEditor::enabledCount() const
{
    int count = 0;
    for (auto it = m_enabledModels.cbegin(); it != m_enabledModels.cend(); ++it) {
        if (it.value())
            ++count;
    }
    return count;
}

bool AIModelsEditor::toggleModel(const QString &id, bool value)
{
    if (!value && enabledCount() <= 1)
        return false;
    m_enabledModels.insert(id, value);
    storeQuietly(id, [&] { return AppSetting::setUserBoolConfig(id, value); });
    AIModel::notifyModelsChanged();
    return true;
}

bool AIModelsEditor::deleteCustomModel(const AIModel &model)
{
    if (!canDeleteCustomModel())
        return false;
    const qsizetype index = m_customModels.indexOf(model);
    if (index < 0)
        return false;
    m_customModels.removeAt(index);
    m_enabledModels.remove(model.id);
    saveCustomModels();
    return true;
}

AIModelFormInput AIModelsEditor::formFor(const AIModel *model, FormMode mode)
{
    AIModelFormInput in;
    if (!model) {
        in.temperature = AIModelFormRules::temperatureText(AIModel::kDefaultTemperature);
        in.maxTokens = QString::number(AIModel::kDefaultMaxTokens);
        return in;
    }
    in.displayName = mode == FormMode::Duplicate ? model->productName + QStringLiteral(" Copy") : model->productName;
    in.modelName = model->modelId;
    in.baseUrl = model->baseUrl;
    in.apiKey = model->apiKey;
    in.temperature = AIModelFormRules::temperatureText(model->temperature);
    in.maxTokens = QString::number(model->maxTokens);
    in.type = model->type;
    return in;
}

AIModel AIModelsEditor::applyForm(const AIModelFormInput &in, FormMode mode, const QString &editedId)
{
    AIModel m;
    m.id = mode == FormMode::Edit ? editedId : newId();
    m.productName = in.displayName;
    m.modelId = in.modelName;
    m.baseUrl = in.baseUrl;
    m.publisher = QStringLiteral("Custom");
    m.apiKey = in.apiKey;
    m.temperature = QLocale::c().toDouble(in.temperature);
    m.maxTokens = QLocale::c().toLongLong(in.maxTokens);
    m.type = in.type;
    if (mode == FormMode::Edit) {
        for (AIModel &existing : m_customModels) {
            if (existing.id == editedId) {
                existing = m;
                break;
            }
        }
    } else {
        m_customModels.append(m);
        m_enabledModels.insert(m.id, true);
    }
    saveCustomModels();
    if (mode == FormMode::Add)
        storeQuietly(m.id, [&] { return AppSetting::setUserBoolConfig(m.id, true); });
    return m;
}

void AIModelsEditor::saveCustomModels()
{
    QJsonObject params;
    params.insert(QStringLiteral("num"), int(m_customModels.size()));
    EventLoggingService::instance().logEvent(QStringLiteral("saveCustomModels"), params);
    storeQuietly(AIModel::kCustomModelsKey, [&] { return AIModel::storeCustomModels(m_customModels); });
    AIModel::notifyModelsChanged();
}

QString AIModelsEditor::newId()
{
    qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    // Two models made within one millisecond still get ids of their own.
    const auto taken = [this](qint64 n) {
        const QString id = QStringLiteral("custom_") + QString::number(n);
        return std::any_of(m_customModels.cbegin(), m_customModels.cend(), [&](const AIModel &m) { return m.id == id; });
    };
    if (now <= m_lastId)
        now = m_lastId + 1;
    while (taken(now))
        ++now;
    m_lastId = now;
    return QStringLiteral("custom_") + QString::number(now);
}

} // namespace quillon
