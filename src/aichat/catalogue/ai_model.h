#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quillon {

// The provider kind of a model; it picks the client that serves the model.
enum class ModelType { openai, claude, qwen, gemini, cloudflare, deepseek, openrouter };

// "ModelType." + the value's name: the form the stored and remote JSON records hold.
QString modelTypeText(ModelType type);
// The kind whose text form equals `text`; none for anything else (a bare "qwen" included).
std::optional<ModelType> modelTypeFromText(const QString &text);

// A stored or remote record that cannot be read. The message names the field, never a value:
// records of the custom list carry the user's provider keys.
class AIModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One AI model of the catalogue. The catalogue's operations are static and read the settings
// store afresh at every call: nothing is cached.
class AIModel {
public:
    static inline const QString kDefaultModelsKey = QStringLiteral("keyDefaultModels");
    static inline const QString kCustomModelsKey = QStringLiteral("keyCustomModels");
    // What the window tells the user once a custom list that cannot be read is kept aside.
    static inline const QString kCustomModelsUnreadableNotice = QStringLiteral("app_notices.custom_models_unreadable");
    // The key value that marks a model served through the maker's AI relay.
    static inline const QString kRelayApiKey = QStringLiteral("key");
    // The public API base addresses of the built-in models. The dispatcher recognises the Qwen
    // one character for character.
    static inline const QString kQwenInternationalBaseUrl = QStringLiteral("https://dashscope-intl.aliyuncs.com");
    static inline const QString kCloudflareBaseUrl = QStringLiteral("https://api.cloudflare.com");
    static inline const QString kDeepSeekBaseUrl = QStringLiteral("https://api.deepseek.com");
    static inline const QString kOpenAiBaseUrl = QStringLiteral("https://api.openai.com/v1");

    static constexpr double kDefaultTemperature = 0.7;
    static constexpr qint64 kDefaultMaxTokens = 409600;

    QString id;
    QString productName;
    QString modelId;
    QString baseUrl;
    QString publisher;
    QString apiKey;
    double temperature = kDefaultTemperature;
    qint64 maxTokens = kDefaultMaxTokens;
    ModelType type = ModelType::openai;
    qint64 feature = 0;
    qint64 limit = 0;
    qint64 sort = 0;

    // Lenient reading of one record; throws AIModelFormatError when `feature`, `limit` or
    // `sort` holds anything but an integer (or nothing).
    static AIModel fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    friend bool operator==(const AIModel &a, const AIModel &b);
    friend bool operator!=(const AIModel &a, const AIModel &b) { return !(a == b); }

    // The models that stand in when no stored default list can be read.
    static QList<AIModel> builtInModels();

    // The stored lists. They never fail: an unreadable default list gives the built-in models,
    // an unreadable custom list gives none. (Synchronous: the settings store answers from memory.)
    static QList<AIModel> getDefaultModels();
    static QList<AIModel> getCustomModels();
    // Stores the custom list (the models page's save). With the keyring in use the records
    // hold references to their keys, which the keyring holds; a model's key is named
    // apiKeySecretName(id) there. Throws what EncryptionUtil::encryptAES throws.
    static bool storeCustomModels(const QList<AIModel> &models);
    static QString apiKeySecretName(const QString &id);
    // Moves the keys that the stored custom list still holds itself into the keyring (once
    // it holds them, the records hold references). Nothing without a keyring.
    static QCoro::Task<> moveCustomKeysToKeyring();
    static QList<AIModel> getAllModels();        // default list, then custom list, not merged
    static QList<AIModel> getAllEnabledModels(); // those whose enabled setting (key = id) is true

    // The models-changed registry, process-wide. A listener is identified by the id that
    // joining answers; with a context object it also leaves when the context is destroyed.
    using ListenerId = quint64;
    static ListenerId addModelsChangedListener(std::function<void()> callback, QObject *context = nullptr);
    static void removeModelsChangedListener(ListenerId id);
    // Calls every listener once, in joining order. The round works on a snapshot: a listener
    // may add or remove listeners (itself included) while it runs; one removed during the
    // round is not called afterwards, one added during it is called from the next round on.
    // An exception thrown by a listener reaches the caller and ends the round.
    static void notifyModelsChanged();
    static qsizetype modelsChangedListenerCount();
};

size_t qHash(const AIModel &model, size_t seed = 0) noexcept;

} // namespace quillon
