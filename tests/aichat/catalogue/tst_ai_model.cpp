#include "aichat/catalogue/ai_model.h"
#include "core/platform/app_notices.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "core/settings/settings_store.h"
#include "fakes/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace quillon;

namespace {

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

void storeList(const QString &key, const QByteArray &jsonText)
{
    QVERIFY(AppSetting::setUserStringConfig(key, EncryptionUtil::encryptAES(QString::fromUtf8(jsonText))));
}

QStringList ids(const QList<AIModel> &models)
{
    QStringList out;
    for (const AIModel &m : models)
        out.append(m.id);
    return out;
}

QVariant field(const AIModel &m, const QString &name)
{
    if (name == "id") return m.id;
    if (name == "productName") return m.productName;
    if (name == "modelId") return m.modelId;
    if (name == "baseUrl") return m.baseUrl;
    if (name == "publisher") return m.publisher;
    if (name == "apiKey") return m.apiKey;
    if (name == "temperature") return m.temperature;
    if (name == "maxTokens") return m.maxTokens;
    if (name == "type") return modelTypeText(m.type);
    if (name == "feature") return m.feature;
    if (name == "limit") return m.limit;
    if (name == "sort") return m.sort;
    return {};
}

const QStringList kBuiltInIds{"LLAMA 3.3 70B", "QWen 1.5 7B", "QWen 1.5 14B", "QWen Turbo", "QWen Plus",
                              "Qwen-Max",      "DeepSeek",    "gpt-4",        "chatgpt-o1-mini", "chatgpt-4o-latest"};

} // namespace

class TestAIModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_settings = std::make_unique<testing::ScopedSettings>(); }
    void cleanup() { m_settings.reset(); }

    void fromJsonReadsLeniently_data();
    void fromJsonReadsLeniently();
    void fromJsonRefusesNonIntegerCounters_data();
    void fromJsonRefusesNonIntegerCounters();
    void toJsonRoundTripsEveryField();
    void equalityAndHashCoverEveryField();
    void builtInList();

    void listReaders_data();
    void listReaders();
    void defaultRecordsAlwaysUseTheRelayKey();
    void allModelsAndEnabledSettings();
    void customKeysStayOutOfLogsAndFailures();
    void unreadableCustomListIsKeptAside();

    void listenersAreCalledInJoiningOrder();
    void listenersMayJoinAndLeaveDuringANotification();
    void listenerWithAContextLeavesWithIt();
    void listenerFailureReachesTheCaller();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
};

void TestAIModel::fromJsonReadsLeniently_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("maxTokens text") << QByteArray(R"({"maxTokens":"2048"})") << "maxTokens" << QVariant(qint64(2048));
    QTest::newRow("maxTokens bad text") << QByteArray(R"({"maxTokens":"abc"})") << "maxTokens" << QVariant(qint64(409600));
    QTest::newRow("maxTokens real") << QByteArray(R"({"maxTokens":100.9})") << "maxTokens" << QVariant(qint64(100));
    QTest::newRow("maxTokens negative real") << QByteArray(R"({"maxTokens":-3.7})") << "maxTokens" << QVariant(qint64(-3));
    QTest::newRow("maxTokens bool") << QByteArray(R"({"maxTokens":true})") << "maxTokens" << QVariant(qint64(409600));
    QTest::newRow("maxTokens missing") << QByteArray("{}") << "maxTokens" << QVariant(qint64(409600));
    QTest::newRow("temperature text") << QByteArray(R"({"temperature":"1.2"})") << "temperature" << QVariant(1.2);
    QTest::newRow("temperature integer") << QByteArray(R"({"temperature":1})") << "temperature" << QVariant(1.0);
    QTest::newRow("temperature bad text") << QByteArray(R"({"temperature":"x"})") << "temperature" << QVariant(0.7);
    QTest::newRow("temperature null") << QByteArray(R"({"temperature":null})") << "temperature" << QVariant(0.7);
    QTest::newRow("temperature list") << QByteArray(R"({"temperature":[1]})") << "temperature" << QVariant(0.7);
    QTest::newRow("type full form") << QByteArray(R"({"type":"ModelType.qwen"})") << "type" << QVariant("ModelType.qwen");
    QTest::newRow("type bare name") << QByteArray(R"({"type":"qwen"})") << "type" << QVariant("ModelType.openai");
    QTest::newRow("type cloudflare") << QByteArray(R"({"type":"ModelType.cloudflare"})") << "type"
                                     << QVariant("ModelType.cloudflare");
    QTest::newRow("type number") << QByteArray(R"({"type":2})") << "type" << QVariant("ModelType.openai");
    QTest::newRow("id number") << QByteArray(R"({"id":42})") << "id" << QVariant("42");
    QTest::newRow("id null") << QByteArray(R"({"id":null})") << "id" << QVariant("");
    QTest::newRow("name bool") << QByteArray(R"({"productName":true})") << "productName" << QVariant("true");
    QTest::newRow("publisher real") << QByteArray(R"({"publisher":1.5})") << "publisher" << QVariant("1.5");
    QTest::newRow("apiKey missing") << QByteArray("{}") << "apiKey" << QVariant("");
    QTest::newRow("feature integer") << QByteArray(R"({"feature":3})") << "feature" << QVariant(qint64(3));
    QTest::newRow("limit null") << QByteArray(R"({"limit":null})") << "limit" << QVariant(qint64(0));
    QTest::newRow("sort missing") << QByteArray("{}") << "sort" << QVariant(qint64(0));
}

void TestAIModel::fromJsonReadsLeniently()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    const QVariant actual = ::field(AIModel::fromJson(object(json)), field);
    if (expected.typeId() == QMetaType::Double)
        QCOMPARE(actual.toDouble(), expected.toDouble());
    else
        QCOMPARE(actual, expected);
}

void TestAIModel::fromJsonRefusesNonIntegerCounters_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("feature text") << QByteArray(R"({"feature":"1"})");
    QTest::newRow("limit real") << QByteArray(R"({"limit":1.5})");
    QTest::newRow("sort bool") << QByteArray(R"({"sort":true})");
    QTest::newRow("feature object") << QByteArray(R"({"feature":{}})");
}

void TestAIModel::fromJsonRefusesNonIntegerCounters()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(AIModelFormatError, AIModel::fromJson(object(json)));
}

void TestAIModel::toJsonRoundTripsEveryField()
{
    AIModel m;
    m.id = "custom_1700000000000";
    m.productName = "Mine";
    m.modelId = "m-1";
    m.baseUrl = "https://example.test/v1";
    m.publisher = "Custom";
    m.apiKey = "sk-abc";
    m.temperature = 0.25;
    m.maxTokens = 4096;
    m.type = ModelType::openrouter;
    m.feature = 1;
    m.limit = 2;
    m.sort = 3;
    const QJsonObject json = m.toJson();
    QCOMPARE(json.size(), 12);
    QCOMPARE(json.value("type").toString(), QString("ModelType.openrouter"));
    QVERIFY(json.value("temperature").isDouble());
    QCOMPARE(json.value("maxTokens").toInteger(), 4096);
    // Through JSON text, as the stored lists hold it.
    const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(json).toJson()).object();
    QCOMPARE(AIModel::fromJson(reread), m);
    for (const AIModel &builtIn : AIModel::builtInModels())
        QCOMPARE(AIModel::fromJson(builtIn.toJson()), builtIn);
}

void TestAIModel::equalityAndHashCoverEveryField()
{
    const AIModel base = AIModel::builtInModels().at(3);
    QCOMPARE(qHash(base), qHash(AIModel(base)));
    const QList<std::function<void(AIModel &)>> changes{
        [](AIModel &m) { m.id += "x"; },          [](AIModel &m) { m.productName += "x"; },
        [](AIModel &m) { m.modelId += "x"; },     [](AIModel &m) { m.baseUrl += "/"; },
        [](AIModel &m) { m.publisher += "x"; },   [](AIModel &m) { m.apiKey += "x"; },
        [](AIModel &m) { m.temperature += 0.1; }, [](AIModel &m) { m.maxTokens += 1; },
        [](AIModel &m) { m.type = ModelType::gemini; }, [](AIModel &m) { m.feature = 1; },
        [](AIModel &m) { m.limit = 1; },          [](AIModel &m) { m.sort = 1; },
    };
    QSet<AIModel> set{base};
    for (qsizetype i = 0; i < changes.size(); ++i) {
        AIModel changed = base;
        changes.at(i)(changed);
        QVERIFY2(changed != base, qPrintable(QString("change %1").arg(i)));
        set.insert(changed);
    }
    QCOMPARE(set.size(), changes.size() + 1);
    AIModel integral = base;
    integral.temperature = 1;
    AIModel real = base;
    real.temperature = 1.0;
    QCOMPARE(integral, real);
}

void TestAIModel::builtInList()
{
    const QList<AIModel> models = AIModel::builtInModels();
    QCOMPARE(ids(models), kBuiltInIds);
    for (const AIModel &m : models) {
        QCOMPARE(m.apiKey, QString("key"));
        QCOMPARE(m.maxTokens, 409600);
        QCOMPARE(m.feature + m.limit + m.sort, 0);
        const QUrl url(m.baseUrl);
        QCOMPARE(url.scheme(), QString("https"));
        QCOMPARE(url.path(), m.type == ModelType::openai ? QString("/v1") : QString());
        if (m.type == ModelType::qwen)
            QCOMPARE(m.baseUrl, AIModel::kQwenInternationalBaseUrl);
    }
    QCOMPARE(models.at(0).modelId, QString("@cf/meta/llama-3.3-70b-instruct-fp8-fast"));
    QCOMPARE(models.at(6).publisher, QString("Deep Seek"));
    QCOMPARE(models.at(6).temperature, 1.0);
    QCOMPARE(models.at(8).productName, QString("ChatGPT-o1"));
    QCOMPARE(models.at(8).temperature, 1.0);
    QCOMPARE(models.at(9).temperature, 0.7);
}

void TestAIModel::listReaders_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("stored"); // JSON text to encrypt; "!plain" stores it unencrypted
    QTest::addColumn<QStringList>("expected");

    const QString def = AIModel::kDefaultModelsKey;
    const QString custom = AIModel::kCustomModelsKey;
    const QByteArray one = R"([{"id":"a","type":"ModelType.qwen"},{"id":"b"}])";
    QTest::newRow("default nothing stored") << def << QByteArray() << kBuiltInIds;
    QTest::newRow("default empty list") << def << QByteArray("[]") << QStringList();
    QTest::newRow("default stored") << def << one << QStringList{"a", "b"};
    QTest::newRow("default bad encryption") << def << QByteArray("!plain not a cipher text") << kBuiltInIds;
    QTest::newRow("default not JSON") << def << QByteArray("[{") << kBuiltInIds;
    QTest::newRow("default not a list") << def << QByteArray(R"({"id":"a"})") << kBuiltInIds;
    QTest::newRow("default element not an object") << def << QByteArray(R"([{"id":"a"},3])") << kBuiltInIds;
    QTest::newRow("default feature as text") << def << QByteArray(R"([{"id":"a"},{"id":"b","feature":"1"}])")
                                             << kBuiltInIds;
    QTest::newRow("custom nothing stored") << custom << QByteArray() << QStringList();
    QTest::newRow("custom stored") << custom << one << QStringList{"a", "b"};
    QTest::newRow("custom bad encryption") << custom << QByteArray("!plain not a cipher text") << QStringList();
    QTest::newRow("custom feature as text") << custom << QByteArray(R"([{"id":"a"},{"id":"b","feature":"1"}])")
                                            << QStringList();
}

void TestAIModel::listReaders()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, expected);
    if (stored.startsWith('!'))
        QVERIFY(AppSetting::setUserStringConfig(key, QString::fromUtf8(stored.mid(1))));
    else if (!stored.isNull())
        storeList(key, stored);
    const QList<AIModel> models = key == AIModel::kDefaultModelsKey ? AIModel::getDefaultModels()
                                                                    : AIModel::getCustomModels();
    QCOMPARE(ids(models), expected);
}

void TestAIModel::defaultRecordsAlwaysUseTheRelayKey()
{
    storeList(AIModel::kDefaultModelsKey, R"([{"id":"a","apiKey":"sk-own"},{"id":"b"}])");
    storeList(AIModel::kCustomModelsKey, R"([{"id":"c","apiKey":"sk-own"}])");
    const QList<AIModel> defaults = AIModel::getDefaultModels();
    QCOMPARE(defaults.size(), 2);
    QCOMPARE(defaults.at(0).apiKey, QString("key"));
    QCOMPARE(defaults.at(1).apiKey, QString("key"));
    QCOMPARE(AIModel::getCustomModels().at(0).apiKey, QString("sk-own"));
}

void TestAIModel::allModelsAndEnabledSettings()
{
    storeList(AIModel::kDefaultModelsKey, R"([{"id":"same"},{"id":"off"},{"id":"offText"},{"id":"on"}])");
    storeList(AIModel::kCustomModelsKey, R"([{"id":"same","apiKey":"sk-1"},{"id":"mine","apiKey":"sk-2"}])");
    QCOMPARE(ids(AIModel::getAllModels()), (QStringList{"same", "off", "offText", "on", "same", "mine"}));

    QVERIFY(AppSetting::setUserBoolConfig("off", false));
    QVERIFY(AppSetting::setUserStringConfig("offText", "false"));
    QVERIFY(AppSetting::setUserBoolConfig("on", true));
    QCOMPARE(ids(AIModel::getAllEnabledModels()), (QStringList{"same", "on", "same", "mine"}));
    // One enabled setting for both models of that id.
    QVERIFY(AppSetting::setUserBoolConfig("same", false));
    QCOMPARE(ids(AIModel::getAllEnabledModels()), (QStringList{"on", "mine"}));
}

void TestAIModel::customKeysStayOutOfLogsAndFailures()
{
    const QString secret = "sk-live-Secret0123456789";
    const QByteArray list = R"([{"id":"c","apiKey":")" + secret.toUtf8() + R"(","feature":"1"}])";
    testing::LogCapture log;
    storeList(AIModel::kCustomModelsKey, list);
    QVERIFY(AIModel::getCustomModels().isEmpty());
    QVERIFY(!log.lines().isEmpty()); // the failure is reported…
    QCOMPARE(log.firstLineContainingAny({secret, "sk-live"}), QString()); // …without the key
    try {
        AIModel::fromJson(object(R"({"apiKey":")" + secret.toUtf8() + R"(","sort":"x"})"));
        QFAIL("an unreadable record was read");
    } catch (const AIModelFormatError &e) {
        QVERIFY(!QString::fromUtf8(e.what()).contains(secret));
    }
}

// A custom list that cannot be read any more (damaged on disk) is kept aside before anything
// replaces it, and the next save leaves what was kept alone.
void TestAIModel::unreadableCustomListIsKeptAside()
{
    AIModel first;
    first.id = QStringLiteral("custom_1");
    first.modelId = QStringLiteral("gpt-test");
    QVERIFY(AIModel::storeCustomModels({first}));
    QVERIFY(SettingsStore::instance().flush());

    // Damage the stored text in the file (another initialisation vector, so nothing decrypts
    // to the list any more), then start again from the file.
    const QString stored = AppSetting::getUserStringConfig(AIModel::kCustomModelsKey, QString());
    const QString damaged = QStringLiteral("AAAAAAAA") + stored.mid(8);
    QVERIFY(damaged != stored);
    const QString path = m_settings->path();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.contains(stored.toUtf8()));
        bytes.replace(stored.toUtf8(), damaged.toUtf8());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    SettingsStore::instance().setFilePath(path);

    const QDir folder(m_settings->dir());
    const auto kept = [&] {
        QStringList texts;
        for (const QString &name : folder.entryList({AIModel::kCustomModelsKey + QStringLiteral(".unreadable-*")})) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                texts.append(QString::fromUtf8(file.readAll()));
        }
        return texts;
    };
    AppNotices::instance().resetForTesting();
    QVERIFY(AIModel::getCustomModels().isEmpty());
    QCOMPARE(kept(), QStringList{damaged});
    QVERIFY(AIModel::getCustomModels().isEmpty());
    QCOMPARE(kept(), QStringList{damaged}); // kept once
    // The user is told once.
    QCOMPARE(AppNotices::instance().takePending(), QStringList{AIModel::kCustomModelsUnreadableNotice});
    const QFileInfo copy(folder.filePath(folder.entryList({AIModel::kCustomModelsKey + QStringLiteral(".unreadable-*")})
                                                 .value(0)));
    QCOMPARE(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    AIModel second;
    second.id = QStringLiteral("custom_2");
    second.modelId = QStringLiteral("gpt-other");
    QVERIFY(AIModel::storeCustomModels({second}));
    QCOMPARE(ids(AIModel::getCustomModels()), QStringList{second.id});
    QCOMPARE(kept(), QStringList{damaged});
    QVERIFY(AppNotices::instance().takePending().isEmpty());
}

void TestAIModel::listenersAreCalledInJoiningOrder()
{
    QStringList calls;
    const auto a = AIModel::addModelsChangedListener([&] { calls << "a"; });
    const auto b = AIModel::addModelsChangedListener([&] { calls << "b"; });
    const auto c = AIModel::addModelsChangedListener([&] { calls << "c"; });
    AIModel::notifyModelsChanged();
    QCOMPARE(calls, (QStringList{"a", "b", "c"}));
    AIModel::removeModelsChangedListener(b);
    AIModel::notifyModelsChanged();
    QCOMPARE(calls, (QStringList{"a", "b", "c", "a", "c"}));
    AIModel::removeModelsChangedListener(a);
    AIModel::removeModelsChangedListener(c);
    AIModel::removeModelsChangedListener(c); // twice: nothing happens
    QCOMPARE(AIModel::modelsChangedListenerCount(), 0);
}

void TestAIModel::listenersMayJoinAndLeaveDuringANotification()
{
    QStringList calls;
    AIModel::ListenerId self = 0, later = 0, joined = 0;
    self = AIModel::addModelsChangedListener([&] {
        calls << "self";
        AIModel::removeModelsChangedListener(self);
        AIModel::removeModelsChangedListener(later);
        if (!joined)
            joined = AIModel::addModelsChangedListener([&] { calls << "joined"; });
    });
    later = AIModel::addModelsChangedListener([&] { calls << "later"; });
    const auto stays = AIModel::addModelsChangedListener([&] { calls << "stays"; });
    AIModel::notifyModelsChanged();
    QCOMPARE(calls, (QStringList{"self", "stays"}));
    AIModel::notifyModelsChanged();
    QCOMPARE(calls, (QStringList{"self", "stays", "stays", "joined"}));
    AIModel::removeModelsChangedListener(stays);
    AIModel::removeModelsChangedListener(joined);
    QCOMPARE(AIModel::modelsChangedListenerCount(), 0);
}

void TestAIModel::listenerWithAContextLeavesWithIt()
{
    int calls = 0;
    auto page = std::make_unique<QObject>();
    AIModel::addModelsChangedListener([&] { ++calls; }, page.get());
    AIModel::notifyModelsChanged();
    page.reset();
    AIModel::notifyModelsChanged();
    QCOMPARE(calls, 1);
    QCOMPARE(AIModel::modelsChangedListenerCount(), 0);
}

void TestAIModel::listenerFailureReachesTheCaller()
{
    QStringList calls;
    const auto a = AIModel::addModelsChangedListener([&] {
        calls << "a";
        throw std::runtime_error("listener failed");
    });
    const auto b = AIModel::addModelsChangedListener([&] { calls << "b"; });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, AIModel::notifyModelsChanged());
    QCOMPARE(calls, QStringList{"a"});
    AIModel::removeModelsChangedListener(a);
    AIModel::removeModelsChangedListener(b);
}

QTEST_GUILESS_MAIN(TestAIModel)
#include "tst_ai_model.moc"
