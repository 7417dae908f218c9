#include "aichat/catalogue/ai_model.h"

#include "core/platform/app_notices.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "core/settings/secret_store.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <cmath>
#include <limits>

namespace quillon {

namespace {

constexpr ModelType kAllTypes[] = {ModelType::openai, ModelType::claude,     ModelType::qwen,
                                   ModelType::gemini, ModelType::cloudflare, ModelType::deepseek,
                                   ModelType::openrouter};

// JSON keeps no difference between 1 and 1.0; Qt reads a number without a fraction as an
// integer, which is what the readers below count as one.
bool isInteger(const QJsonValue &value)
{
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

QString numberText(const QJsonValue &value)
{
    if (isInteger(value))
        return QString::number(value.toInteger());
    const double d = value.toDouble();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21)
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString readText(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return numberText(v);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

double readTemperature(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : AIModel::kDefaultTemperature;
    }
    return AIModel::kDefaultTemperature;
}

qint64 truncated(double d, qint64 fallback)
{
    const double t = std::trunc(d);
    if (!std::isfinite(t))
        return fallback;
    if (t >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (t < -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(t);
}

qint64 readMaxTokens(const QJsonValue &v)
{
    if (isInteger(v))
        return v.toInteger();
    if (v.isDouble())
        return truncated(v.toDouble(), AIModel::kDefaultMaxTokens);
    if (v.isString())
        return AppSetting::parseInt(v.toString()).value_or(AIModel::kDefaultMaxTokens);
    return AIModel::kDefaultMaxTokens;
}

qint64 readStrictInteger(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (v.isNull() || v.isUndefined())
        return 0;
    if (isInteger(v))
        return v.toInteger();
    throw AIModelFormatError("AI model field \"" + key.toStdString() + "\" is not an integer");
}

AIModel builtIn(const char *id, const char *productName, const char *modelId, ModelType type,
                const char *publisher, double temperature, const QString &baseUrl)
{
    AIModel m;
    m.id = QString::fromUtf8(id);
    m.productName = QString::fromUtf8(productName);
    m.modelId = QString::fromUtf8(modelId);
    m.baseUrl = baseUrl;
    m.publisher = QString::fromUtf8(publisher);
    m.apiKey = AIModel::kRelayApiKey;
    m.temperature = temperature;
    m.maxTokens = AIModel::kDefaultMaxTokens;
    m.type = type;
    return m;
}

// Reads a stored list: encrypted JSON text of an array of records. Throws on any fault; the
// messages say what failed, never what the records hold.
QList<AIModel> readStoredList(const QString &key)
{
    const QString plain = EncryptionUtil::decryptAES(AppSetting::getUserStringConfig(key, QString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AIModelFormatError("model list is not JSON: " + parseError.errorString().toStdString());
    if (!doc.isArray())
        throw AIModelFormatError("model list is not a JSON list");
    QList<AIModel> models;
    const QJsonArray array = doc.array();
    models.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw AIModelFormatError("model list holds an element that is not an object");
        models.append(AIModel::fromJson(element.toObject()));
    }
    return models;
}

std::optional<QList<AIModel>> tryReadStoredList(const QString &key)
{
    try {
        if (!AppSetting::isConfigExist(key))
            return std::nullopt;
        return readStoredList(key);
    } catch (const std::exception &e) {
        // Kept aside before anything can replace it; the user hears of it when a custom list
        // is first kept.
        try {
            if (AppSetting::keepUnreadableValue(key, QString::fromUtf8(e.what())) && key == AIModel::kCustomModelsKey)
                AppNotices::instance().post(AIModel::kCustomModelsUnreadableNotice);
        } catch (const std::exception &other) {
            qWarning().noquote() << QStringLiteral("Cannot keep the unreadable model list %1: %2")
                                            .arg(key, QString::fromUtf8(other.what()));
        }
    }
    return std::nullopt;
}

struct Listener {
    AIModel::ListenerId id;
    std::function<void()> callback;
    bool hasContext;
    QPointer<QObject> context;
};

QList<Listener> &listeners()
{
    static QList<Listener> list;
    return list;
}

AIModel::ListenerId g_nextListenerId = 1;

const Listener *findListener(AIModel::ListenerId id)
{
    for (const Listener &l : listeners()) {
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

} // namespace

QString modelTypeText(ModelType type)
{
    switch (type) {
    case ModelType::openai: return QStringLiteral("ModelType.openai");
    case ModelType::claude: return QStringLiteral("ModelType.claude");
    case ModelType::qwen: return QStringLiteral("ModelType.qwen");
    case ModelType::gemini: return QStringLiteral("ModelType.gemini");
    case ModelType::cloudflare: return QStringLiteral("ModelType.cloudflare");
    case ModelType::deepseek: return QStringLiteral("ModelType.deepseek");
    case ModelType::openrouter: return QStringLiteral("ModelType.openrouter");
    }
    return QStringLiteral("ModelType.openai");
}

std::optional<ModelType> modelTypeFromText(const QString &text)
{
    for (ModelType t : kAllTypes) {
        if (modelTypeText(t) == text)
            return t;
    }
    return std::nullopt;
}

AIModel AIModel::fromJson(const QJsonObject &json)
{
    AIModel m;
    m.id = readText(json, QStringLiteral("id"));
    m.productName = readText(json, QStringLiteral("productName"));
    m.modelId = readText(json, QStringLiteral("modelId"));
    m.baseUrl = readText(json, QStringLiteral("baseUrl"));
    m.publisher = readText(json, QStringLiteral("publisher"));
    m.apiKey = readText(json, QStringLiteral("apiKey"));
    m.temperature = readTemperature(json.value(QStringLiteral("temperature")));
    m.maxTokens = readMaxTokens(json.value(QStringLiteral("maxTokens")));
    const QJsonValue type = json.value(QStringLiteral("type"));
    m.type = (type.isString() ? modelTypeFromText(type.toString()) : std::nullopt).value_or(ModelType::openai);
    m.feature = readStrictInteger(json, QStringLiteral("feature"));
    m.limit = readStrictInteger(json, QStringLiteral("limit"));
    m.sort = readStrictInteger(json, QStringLiteral("sort"));
    return m;
}

QJsonObject AIModel::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("productName"), productName);
    o.insert(QStringLiteral("modelId"), modelId);
    o.insert(QStringLiteral("baseUrl"), baseUrl);
    o.insert(QStringLiteral("publisher"), publisher);
    o.insert(QStringLiteral("apiKey"), apiKey);
    o.insert(QStringLiteral("temperature"), temperature);
    o.insert(QStringLiteral("maxTokens"), maxTokens);
    o.insert(QStringLiteral("type"), modelTypeText(type));
    o.insert(QStringLiteral("feature"), feature);
    o.insert(QStringLiteral("limit"), limit);
    o.insert(QStringLiteral("sort"), sort);
    return o;
}

bool operator==(const AIModel &a, const AIModel &b)
{
    return a.id == b.id && a.productName == b.productName && a.modelId == b.modelId && a.baseUrl == b.baseUrl
           && a.publisher == b.publisher && a.apiKey == b.apiKey && a.temperature == b.temperature
           && a.maxTokens == b.maxTokens && a.type == b.type && a.feature == b.feature && a.limit == b.limit
           && a.sort == b.sort;
}

size_t qHash(const AIModel &m, size_t seed) noexcept
{
    // 0.0 and -0.0 are equal, so they must hash alike.
    const double temperature = m.temperature == 0.0 ? 0.0 : m.temperature;
    return qHashMulti(seed, m.id, m.productName, m.modelId, m.baseUrl, m.publisher, m.apiKey, temperature,
                      m.maxTokens, int(m.type), m.feature, m.limit, m.sort);
}

QList<AIModel> AIModel::builtInModels()
{
    return {
        builtIn("LLAMA 3.3 70B", "LLAMA 3.3 70B", "@cf/meta/llama-3.3-70b-instruct-fp8-fast", ModelType::cloudflare,
                "Meta", 0.7, kCloudflareBaseUrl),
        builtIn("QWen 1.5 7B", "QWen 1.5 7B", "@cf/qwen/qwen1.5-7b-chat-awq", ModelType::cloudflare, "Alibaba", 0.7,
                kCloudflareBaseUrl),
        builtIn("QWen 1.5 14B", "QWen 1.5 14B", "@cf/qwen/qwen1.5-14b-chat-awq", ModelType::cloudflare, "Alibaba",
                0.7, kCloudflareBaseUrl),
        builtIn("QWen Turbo", "QWen Turbo", "qwen-turbo", ModelType::qwen, "Alibaba", 0.7, kQwenInternationalBaseUrl),
        builtIn("QWen Plus", "QWen Plus", "qwen-plus", ModelType::qwen, "Alibaba", 0.7, kQwenInternationalBaseUrl),
        builtIn("Qwen-Max", "Qwen-Max", "qwen-max", ModelType::qwen, "Alibaba", 0.7, kQwenInternationalBaseUrl),
        builtIn("DeepSeek", "DeepSeek", "deepseek-chat", ModelType::deepseek, "Deep Seek", 1, kDeepSeekBaseUrl),
        builtIn("gpt-4", "ChatGPT-4", "gpt-4", ModelType::openai, "OpenAI", 0.7, kOpenAiBaseUrl),
        builtIn("chatgpt-o1-mini", "ChatGPT-o1", "o1-mini", ModelType::openai, "OpenAI", 1, kOpenAiBaseUrl),
        builtIn("chatgpt-4o-latest", "ChatGPT-4o", "chatgpt-4o-latest", ModelType::openai, "OpenAI", 0.7,
                kOpenAiBaseUrl),
    };
}

QList<AIModel> AIModel::getDefaultModels()
{
    std::optional<QList<AIModel>> stored = tryReadStoredList(kDefaultModelsKey);
    if (!stored)
        return builtInModels();
    // Every default model goes through the relay, whatever key the catalogue carried.
    for (AIModel &m : *stored)
        m.apiKey = kRelayApiKey;
    return *stored;
}

QList<AIModel> AIModel::getCustomModels()
{
    QList<AIModel> models = tryReadStoredList(kCustomModelsKey).value_or(QList<AIModel>());
    // A key in the keyring is stored in the record as a reference to it.
    const SecretStore &secrets = SecretStore::instance();
    for (AIModel &m : models)
        m.apiKey = secrets.resolve(m.apiKey);
    return models;
}

QString AIModel::apiKeySecretName(const QString &id)
{
    return QStringLiteral("ai_model_key:") + id;
}

namespace {

QString customListText(const QList<AIModel> &models)
{
    QJsonArray list;
    for (const AIModel &m : models)
        list.append(m.toJson());
    return EncryptionUtil::encryptAES(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

} // namespace

bool AIModel::storeCustomModels(const QList<AIModel> &models)
{
    SecretStore &secrets = SecretStore::instance();
    // The keys of models that are no longer in the list leave the keyring with them.
    QSet<QString> kept;
    QList<AIModel> records = models;
    for (AIModel &m : records) {
        m.apiKey = secrets.keep(apiKeySecretName(m.id), m.apiKey);
        kept.insert(apiKeySecretName(m.id));
    }
    for (const AIModel &old : tryReadStoredList(kCustomModelsKey).value_or(QList<AIModel>())) {
        if (SecretStore::isReference(old.apiKey) && !kept.contains(apiKeySecretName(old.id)))
            secrets.forget(apiKeySecretName(old.id));
    }
    return AppSetting::setUserStringConfig(kCustomModelsKey, customListText(records));
}

QCoro::Task<> AIModel::moveCustomKeysToKeyring()
{
    SecretStore &secrets = SecretStore::instance();
    if (!secrets.inKeyring())
        co_return;
    const bool listed = AppSetting::isConfigExist(kCustomModelsKey);
    std::optional<QList<AIModel>> stored = tryReadStoredList(kCustomModelsKey);
    if (listed && !stored)
        co_return; // an unreadable list: its keys stay where they are
    // The keys of models that the list no longer refers to (removed by a run without the
    // keyring) leave the keyring.
    QSet<QString> referred;
    for (const AIModel &m : stored.value_or(QList<AIModel>())) {
        if (SecretStore::isReference(m.apiKey))
            referred.insert(m.apiKey.mid(SecretStore::kReferencePrefix.size()));
    }
    const QString prefix = apiKeySecretName(QString());
    for (const QString &name : secrets.names()) {
        if (name.startsWith(prefix) && !referred.contains(name))
            secrets.forget(name);
    }
    if (!stored)
        co_return;
    bool plainKeys = false;
    for (const AIModel &m : *stored) {
        if (!m.apiKey.isEmpty() && !SecretStore::isReference(m.apiKey)) {
            secrets.keep(apiKeySecretName(m.id), m.apiKey);
            plainKeys = true;
        }
    }
    if (!plainKeys)
        co_return;
    // The keys leave the list only once the keyring holds them.
    if (!co_await secrets.writesDone())
        co_return;
    // The list as it is now: an edit in the meantime has stored its keys itself.
    std::optional<QList<AIModel>> now = tryReadStoredList(kCustomModelsKey);
    if (!now)
        co_return;
    bool changed = false;
    for (AIModel &m : *now) {
        const QString name = apiKeySecretName(m.id);
        if (!m.apiKey.isEmpty() && !SecretStore::isReference(m.apiKey) && secrets.secret(name) == m.apiKey) {
            m.apiKey = SecretStore::referenceTo(name);
            changed = true;
        }
    }
    if (changed) {
        try {
            AppSetting::setUserStringConfig(kCustomModelsKey, customListText(*now));
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Cannot store the model list %1: %2")
                                      .arg(kCustomModelsKey, QString::fromUtf8(e.what()));
        }
    }
}

QList<AIModel> AIModel::getAllModels()
{
    QList<AIModel> all = getDefaultModels();
    all.append(getCustomModels());
    return all;
}

QList<AIModel> AIModel::getAllEnabledModels()
{
    QList<AIModel> enabled;
    for (const AIModel &m : getAllModels()) {
        if (AppSetting::getUserBoolConfig(m.id, true))
            enabled.append(m);
    }
    return enabled;
}

AIModel::ListenerId AIModel::addModelsChangedListener(std::function<void()> callback, QObject *context)
{
    const ListenerId id = g_nextListenerId++;
    listeners().append(Listener{id, std::move(callback), context != nullptr, QPointer<QObject>(context)});
    return id;
}

void AIModel::removeModelsChangedListener(ListenerId id)
{
    listeners().removeIf([id](const Listener &l) { return l.id == id; });
}

void AIModel::notifyModelsChanged()
{
    // Drop listeners whose context is gone, then call a snapshot of the ids: the list may
    // change under a listener's feet.
    listeners().removeIf([](const Listener &l) { return l.hasContext && !l.context; });
    QList<ListenerId> round;
    round.reserve(listeners().size());
    for (const Listener &l : listeners())
        round.append(l.id);
    for (ListenerId id : round) {
        const Listener *l = findListener(id);
        if (!l || (l->hasContext && !l->context))
            continue;
        // A copy: the listener may remove itself while it runs.
        const std::function<void()> callback = l->callback;
        if (callback)
            callback();
    }
}

qsizetype AIModel::modelsChangedListenerCount()
{
    listeners().removeIf([](const Listener &l) { return l.hasContext && !l.context; });
    return listeners().size();
}

} // namespace quillon
