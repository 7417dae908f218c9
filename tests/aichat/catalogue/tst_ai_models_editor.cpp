#include "aichat/catalogue/ai_model.h"
#include "aichat/catalogue/ai_models_editor.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace quillon;

namespace {

AIModel custom(const QString &id, const QString &name = QStringLiteral("Mine"))
{
    AIModel m;
    m.id = id;
    m.productName = name;
    m.modelId = QStringLiteral("my-model");
    m.baseUrl = QStringLiteral("https://api.example.com/v1");
    m.publisher = QStringLiteral("Custom");
    m.apiKey = QStringLiteral("sk-secret");
    m.temperature = 0.3;
    m.maxTokens = 2048;
    m.type = ModelType::claude;
    return m;
}

void storeCustom(const QList<AIModel> &models)
{
    QJsonArray list;
    for (const AIModel &m : models)
        list.append(m.toJson());
    QVERIFY(AppSetting::setUserStringConfig(AIModel::kCustomModelsKey,
                                            EncryptionUtil::encryptAES(QString::fromUtf8(QJsonDocument(list).toJson()))));
}

// Every model switched off but those named.
void enableOnly(const QStringList &ids)
{
    for (const AIModel &m : AIModel::getAllModels())
        QVERIFY(AppSetting::setUserBoolConfig(m.id, ids.contains(m.id)));
}

AIModelFormInput validForm()
{
    AIModelFormInput in;
    in.displayName = QStringLiteral("My model");
    in.modelName = QStringLiteral("gpt-x");
    in.baseUrl = QStringLiteral("https://api.example.com/v1");
    in.apiKey = QStringLiteral("sk-1");
    in.temperature = QStringLiteral("0.7");
    in.maxTokens = QStringLiteral("409600");
    return in;
}

} // namespace

class TestAIModelsEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_settings = std::make_unique<testing::ScopedSettings>(); }
    void cleanup() { m_settings.reset(); }

    void lastEnabledModelStaysOn();
    void twoEnabledOneCanGo();
    void deletingNeedsTwoEnabled();
    void deleteRemovesAndNotifies();
    void duplicateGetsNewIdAndCopyName();
    void addStoresEnabledSetting();
    void editKeepsId();
    void formRules_data();
    void formRules();
    void httpAddressWarns();
    void formValuesOfAModel();
    void qwenExampleIsTheBuiltInAddress();
    void storedListHoldsNoKeyInClear();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestAIModelsEditor::lastEnabledModelStaysOn()
{
    const QString only = AIModel::builtInModels().first().id;
    enableOnly({only});
    AIModelsEditor editor;
    editor.loadAllModels();
    QCOMPARE(editor.enabledCount(), 1);
    int notified = 0;
    QObject context;
    AIModel::addModelsChangedListener([&] { ++notified; }, &context);
    QVERIFY(!editor.toggleModel(only, false));
    QVERIFY(editor.isEnabled(only));
    QVERIFY(AppSetting::getUserBoolConfig(only, false));
    QCOMPARE(notified, 0);
    // Switching another one on is always allowed.
    const QString other = AIModel::builtInModels().last().id;
    QVERIFY(editor.toggleModel(other, true));
    QCOMPARE(notified, 1);
    QVERIFY(AppSetting::getUserBoolConfig(other, false));
}

void TestAIModelsEditor::twoEnabledOneCanGo()
{
    const QList<AIModel> builtIn = AIModel::builtInModels();
    enableOnly({builtIn[0].id, builtIn[1].id});
    AIModelsEditor editor;
    editor.loadAllModels();
    QVERIFY(editor.toggleModel(builtIn[0].id, false));
    QVERIFY(!AppSetting::getUserBoolConfig(builtIn[0].id, true));
    QVERIFY(!editor.toggleModel(builtIn[1].id, false));
    QVERIFY(editor.isEnabled(builtIn[1].id));
    QCOMPARE(AIModel::getAllEnabledModels().size(), 1);
}

void TestAIModelsEditor::deletingNeedsTwoEnabled()
{
    storeCustom({custom("custom_1"), custom("custom_2")});
    // One enabled model: not even a disabled custom model can go.
    enableOnly({QStringLiteral("custom_1")});
    AIModelsEditor editor;
    editor.loadAllModels();
    QVERIFY(!editor.canDeleteCustomModel());
    QVERIFY(!editor.deleteCustomModel(custom("custom_2")));
    QCOMPARE(AIModel::getCustomModels().size(), 2);

    // Two enabled: deleting an enabled one leaves one, which then cannot be switched off.
    enableOnly({QStringLiteral("custom_1"), QStringLiteral("custom_2")});
    editor.loadAllModels();
    QVERIFY(editor.deleteCustomModel(custom("custom_2")));
    QCOMPARE(AIModel::getCustomModels(), QList<AIModel>{custom("custom_1")});
    QCOMPARE(editor.enabledCount(), 1);
    QVERIFY(!editor.toggleModel(QStringLiteral("custom_1"), false));
    // The stored enabled setting of the deleted model stays.
    QVERIFY(AppSetting::isConfigExist(QStringLiteral("custom_2")));
}

void TestAIModelsEditor::deleteRemovesAndNotifies()
{
    storeCustom({custom("custom_1"), custom("custom_2")});
    AIModelsEditor editor;
    editor.loadAllModels();
    int notified = 0;
    QObject context;
    AIModel::addModelsChangedListener([&] { ++notified; }, &context);
    QVERIFY(!editor.deleteCustomModel(custom("custom_3")));
    QCOMPARE(notified, 0);
    QVERIFY(editor.deleteCustomModel(custom("custom_1")));
    QCOMPARE(notified, 1);
    QCOMPARE(editor.customModels(), AIModel::getCustomModels());
    QCOMPARE(editor.customModels().size(), 1);
}

void TestAIModelsEditor::duplicateGetsNewIdAndCopyName()
{
    storeCustom({custom("custom_1", QStringLiteral("Mine"))});
    AIModelsEditor editor;
    editor.setClock([] { return qint64(1700000000123); });
    editor.loadAllModels();
    const AIModel source = editor.customModels().first();
    const AIModelFormInput form = AIModelsEditor::formFor(&source, AIModelsEditor::FormMode::Duplicate);
    QCOMPARE(form.displayName, QStringLiteral("Mine Copy"));
    const AIModel copy = editor.applyForm(form, AIModelsEditor::FormMode::Duplicate);
    QCOMPARE(copy.id, QStringLiteral("custom_1700000000123"));
    QCOMPARE(copy.publisher, QStringLiteral("Custom"));
    QCOMPARE(copy.productName, QStringLiteral("Mine Copy"));
    QCOMPARE(copy.modelId, source.modelId);
    QCOMPARE(copy.apiKey, source.apiKey);
    QCOMPARE(copy.type, ModelType::claude);
    QVERIFY(editor.isEnabled(copy.id));
    QVERIFY(!AppSetting::isConfigExist(copy.id));
    QCOMPARE(AIModel::getCustomModels().size(), 2);
    QVERIFY(AIModel::getAllEnabledModels().contains(copy));
    // A second copy in the same millisecond still gets an id of its own.
    const AIModel again = editor.applyForm(form, AIModelsEditor::FormMode::Duplicate);
    QVERIFY(again.id != copy.id);
    QVERIFY(again.id.startsWith(QLatin1String("custom_")));
}

void TestAIModelsEditor::addStoresEnabledSetting()
{
    AIModelsEditor editor;
    editor.loadAllModels();
    int notified = 0;
    QObject context;
    AIModel::addModelsChangedListener([&] { ++notified; }, &context);
    AIModelFormInput in = validForm();
    in.type = ModelType::gemini;
    in.temperature = QStringLiteral("1");
    const AIModel m = editor.applyForm(in, AIModelsEditor::FormMode::Add);
    QVERIFY(m.id.startsWith(QLatin1String("custom_")));
    QCOMPARE(m.temperature, 1.0);
    QCOMPARE(m.maxTokens, qint64(409600));
    QCOMPARE(m.type, ModelType::gemini);
    QCOMPARE(m.feature + m.limit + m.sort, qint64(0));
    QVERIFY(AppSetting::isConfigExist(m.id));
    QVERIFY(AppSetting::getUserBoolConfig(m.id, false));
    QCOMPARE(AIModel::getCustomModels(), QList<AIModel>{m});
    QCOMPARE(notified, 1);
}

void TestAIModelsEditor::editKeepsId()
{
    storeCustom({custom("custom_1"), custom("custom_2")});
    QVERIFY(AppSetting::setUserBoolConfig(QStringLiteral("custom_2"), false));
    AIModelsEditor editor;
    editor.loadAllModels();
    const AIModel before = editor.customModels().at(1);
    AIModelFormInput form = AIModelsEditor::formFor(&before, AIModelsEditor::FormMode::Edit);
    QCOMPARE(form.displayName, before.productName);
    form.displayName = QStringLiteral("  Renamed ");
    const AIModel after = editor.applyForm(form, AIModelsEditor::FormMode::Edit, before.id);
    QCOMPARE(after.id, QStringLiteral("custom_2"));
    QCOMPARE(after.productName, QStringLiteral("  Renamed "));
    const QList<AIModel> stored = AIModel::getCustomModels();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(1), after);
    QCOMPARE(stored.at(0), custom("custom_1"));
    // Its enabled setting stays as it was.
    QVERIFY(!AppSetting::getUserBoolConfig(QStringLiteral("custom_2"), true));
}

void TestAIModelsEditor::formRules_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    const QString tempErr = QStringLiteral("settings.ai_models.model_info.temperature_error");
    const QString tokErr = QStringLiteral("settings.ai_models.model_info.max_tokens_error");
    const QString urlErr = QStringLiteral("settings.ai_models.model_info.base_url_error");
    const QString required = QStringLiteral("common.errors.required");
    QTest::newRow("temperature 0") << "temperature" << "0" << "";
    QTest::newRow("temperature 1") << "temperature" << "1" << "";
    QTest::newRow("temperature 0.55") << "temperature" << "0.55" << "";
    QTest::newRow("temperature 1.01") << "temperature" << "1.01" << tempErr;
    QTest::newRow("temperature -0.1") << "temperature" << "-0.1" << tempErr;
    QTest::newRow("temperature text") << "temperature" << "warm" << tempErr;
    QTest::newRow("temperature nan") << "temperature" << "nan" << tempErr;
    QTest::newRow("temperature empty") << "temperature" << "" << required;
    QTest::newRow("max tokens 0") << "maxTokens" << "0" << tokErr;
    QTest::newRow("max tokens 1") << "maxTokens" << "1" << "";
    QTest::newRow("max tokens 1.5") << "maxTokens" << "1.5" << tokErr;
    QTest::newRow("max tokens -5") << "maxTokens" << "-5" << tokErr;
    QTest::newRow("max tokens empty") << "maxTokens" << "" << required;
    QTest::newRow("url https") << "baseUrl" << "https://api.example.com/v1" << "";
    QTest::newRow("url http") << "baseUrl" << "http://127.0.0.1:8080" << "";
    QTest::newRow("url three letters") << "baseUrl" << "abc" << urlErr;
    QTest::newRow("url empty") << "baseUrl" << "" << urlErr;
    QTest::newRow("url ftp") << "baseUrl" << "ftp://example.com" << urlErr;
    QTest::newRow("url file") << "baseUrl" << "file:///etc/passwd" << urlErr;
    QTest::newRow("url no host") << "baseUrl" << "https://" << urlErr;
    QTest::newRow("url blank") << "baseUrl" << "   " << urlErr;
    QTest::newRow("display empty") << "displayName" << "" << "settings.ai_models.model_info.display_name_error";
    QTest::newRow("display blanks") << "displayName" << "  " << "";
    QTest::newRow("model empty") << "modelName" << "" << "settings.ai_models.model_info.model_name_error";
    QTest::newRow("key empty") << "apiKey" << "" << "settings.ai_models.model_info.api_key_error";
}

void TestAIModelsEditor::formRules()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    AIModelFormInput in = validForm();
    QString actual;
    if (field == "temperature") {
        actual = AIModelFormRules::temperatureError(text);
        in.temperature = text;
    } else if (field == "maxTokens") {
        actual = AIModelFormRules::maxTokensError(text);
        in.maxTokens = text;
    } else if (field == "baseUrl") {
        actual = AIModelFormRules::baseUrlError(text);
        in.baseUrl = text;
    } else if (field == "displayName") {
        actual = AIModelFormRules::displayNameError(text);
        in.displayName = text;
    } else if (field == "modelName") {
        actual = AIModelFormRules::modelNameError(text);
        in.modelName = text;
    } else {
        actual = AIModelFormRules::apiKeyError(text);
        in.apiKey = text;
    }
    QCOMPARE(actual, error);
    QCOMPARE(AIModelFormRules::isValid(in), error.isEmpty());
}

void TestAIModelsEditor::httpAddressWarns()
{
    const QString warning = QStringLiteral("settings.ai_models.model_info.base_url_http_warning");
    QCOMPARE(AIModelFormRules::baseUrlWarning(QStringLiteral("http://127.0.0.1:8080/v1")), warning);
    QCOMPARE(AIModelFormRules::baseUrlWarning(QStringLiteral("HTTP://localhost")), warning);
    QVERIFY(AIModelFormRules::baseUrlWarning(QStringLiteral("https://api.example.com")).isEmpty());
    QVERIFY(AIModelFormRules::baseUrlWarning(QStringLiteral("abc")).isEmpty());
}

void TestAIModelsEditor::formValuesOfAModel()
{
    const AIModelFormInput fresh = AIModelsEditor::formFor(nullptr, AIModelsEditor::FormMode::Add);
    QCOMPARE(fresh.temperature, QStringLiteral("0.7"));
    QCOMPARE(fresh.maxTokens, QStringLiteral("409600"));
    QCOMPARE(fresh.type, ModelType::openai);
    QVERIFY(fresh.displayName.isEmpty() && fresh.baseUrl.isEmpty() && fresh.apiKey.isEmpty());
    QCOMPARE(AIModelFormRules::temperatureText(1), QStringLiteral("1.0"));
    QCOMPARE(AIModelFormRules::temperatureText(0), QStringLiteral("0.0"));
    QCOMPARE(AIModelFormRules::temperatureText(0.25), QStringLiteral("0.25"));
    QCOMPARE(AIModelFormRules::temperatureText(0.0001), QStringLiteral("0.0001"));
}

void TestAIModelsEditor::qwenExampleIsTheBuiltInAddress()
{
    QCOMPARE(AIModelFormRules::exampleBaseUrl(ModelType::qwen), AIModel::kQwenInternationalBaseUrl);
    const QList<ModelType> kinds{ModelType::openai, ModelType::claude, ModelType::qwen, ModelType::gemini,
                                 ModelType::cloudflare, ModelType::deepseek, ModelType::openrouter};
    for (ModelType t : kinds)
        QVERIFY(AIModelFormRules::baseUrlError(AIModelFormRules::exampleBaseUrl(t)).isEmpty());
    QCOMPARE(AIModelFormRules::formTypes(),
             (QList<ModelType>{ModelType::openai, ModelType::qwen, ModelType::claude, ModelType::gemini, ModelType::deepseek}));
}

void TestAIModelsEditor::storedListHoldsNoKeyInClear()
{
    AIModelsEditor editor;
    editor.loadAllModels();
    testing::LogCapture log;
    AIModelFormInput in = validForm();
    in.apiKey = QStringLiteral("sk-very-secret-key");
    editor.applyForm(in, AIModelsEditor::FormMode::Add);
    const QString stored = AppSetting::getUserStringConfig(AIModel::kCustomModelsKey, QString());
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(QLatin1String("sk-very-secret-key")));
    QVERIFY(log.firstLineContainingAny({QStringLiteral("sk-very-secret-key")}).isEmpty());
}

QTEST_GUILESS_MAIN(TestAIModelsEditor)
#include "tst_ai_models_editor.moc"
