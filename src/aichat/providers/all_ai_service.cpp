#include "aichat/providers/all_ai_service.h"

#include "aichat/providers/ai_chat_error.h"
#include "core/account/auth_service.h"
#include "core/account/secret_transport.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/proxy_service.h"

#include <QJsonArray>
#include <QTimer>
#include <QUrl>

namespace quillon {

namespace {

// History for the OpenAI-compatible and Anthropic APIs: "user" stays the user's, every other
// role becomes the assistant's; then the new text as the user's.
// The Anthropic API refuses a message with empty content anywhere but last, so for it
// (`skipEmpty`) entries without content (a blocked or filtered answer) are left out.
QJsonArray chatMessages(const QString &text, const QList<QJsonObject> &history, bool skipEmpty = false)
{
    QJsonArray messages;
    const auto add = [&messages](const QString &role, const QString &content) {
        messages.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
    };
    for (const QJsonObject &entry : history) {
        const bool user = entry.value(QStringLiteral("role")).toString() == QLatin1String("user");
        const QString content = entry.value(QStringLiteral("content")).toString();
        if (skipEmpty && content.trimmed().isEmpty())
            continue;
        add(user ? QStringLiteral("user") : QStringLiteral("assistant"), content);
    }
    add(QStringLiteral("user"), text);
    return messages;
}

// History for Gemini: entries without a role or a content are left out; "user" stays the
// user's, every other role becomes the model's; one text part each; then the new text.
QJsonArray geminiContents(const QString &text, const QList<QJsonObject> &history)
{
    QJsonArray contents;
    const auto add = [&contents](const QString &role, const QString &content) {
        const QJsonArray parts{QJsonObject{{QStringLiteral("text"), content}}};
        contents.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("parts"), parts}});
    };
    for (const QJsonObject &entry : history) {
        const QString role = entry.value(QStringLiteral("role")).toString();
        const QString content = entry.value(QStringLiteral("content")).toString();
        if (role.isEmpty() || content.isEmpty())
            continue;
        add(role == QLatin1String("user") ? QStringLiteral("user") : QStringLiteral("model"), content);
    }
    add(QStringLiteral("user"), text);
    return contents;
}

QString providerPrefix(ModelType type)
{
    switch (type) {
    case ModelType::claude:
        return QStringLiteral("Error communicating with Claude: ");
    case ModelType::gemini:
        return QStringLiteral("Error in Gemini-2.0-flash-thinking chat: ");
    case ModelType::qwen:
        return QStringLiteral("Error communicating with Qwen: ");
    case ModelType::cloudflare:
        return QStringLiteral("Error communicating with Cloudflare: ");
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        break;
    }
    return QStringLiteral("Error communicating: ");
}

// Only the OpenAI-compatible and the Anthropic clients can go through the local proxy.
bool takesLocalProxy(ModelType type)
{
    return type == ModelType::openai || type == ModelType::deepseek || type == ModelType::openrouter
           || type == ModelType::claude;
}

// A stream that fails on the next turn of the event loop, once its consumer listens.
std::unique_ptr<ReplyStream> failingStream(const QString &text)
{
    auto stream = std::make_unique<ReplyStream>();
    ReplyStream *target = stream.get();
    QTimer::singleShot(0, target, [target, text] { target->fail(text); });
    return stream;
}

QString failureOf(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const AIChatError *>(&e))
        return own->text();
    return QString::fromUtf8(e.what());
}

} // namespace

AllAIService::AllAIService(ProxyService *proxy)
    : m_proxy(proxy)
{
}

AllAIService::~AllAIService() = default;

QString AllAIService::madeUrlFromTwoPath(const QString &base, const QString &path)
{
    QString left = base;
    QString right = path;
    if (left.endsWith(QLatin1Char('/')))
        left.chop(1);
    if (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    if (right.isEmpty())
        return left;
    return left + QLatin1Char('/') + right;
}

bool AllAIService::proxyRunning() const
{
    return (m_proxy ? m_proxy : &ProxyService::instance())->isRunning();
}

QCoro::Task<> AllAIService::setAIModel(AIModel model, QString platform, QString appVersion)
{
    if (!_model || *_model != model)
        _initAIModel(model, platform, appVersion);
    co_return;
}

ProviderAccess AllAIService::relayAccess(const RelayTarget &target) const
{
    AuthService &auth = AuthService::instance();
    const QString userId = auth.getUserId();
    const QString deviceId = auth.getDeviceId();
    const QString relayBase = CommonUtil::getProxyUrl();
    // The address itself carries the ids and the day's token, and the key is the device id.
    const QUrl relay(relayBase);
    if (!secret_transport::mayCarrySecrets(relay))
        throw AIChatError(secret_transport::refusal(relay));
    const QString prefix = relayBase + QLatin1Char('/') + target.host + QLatin1Char('/') + userId + QLatin1Char('/')
                           + deviceId + QLatin1Char('/') + auth.generateToken() + QLatin1Char('/') + target.platform
                           + QLatin1Char('/') + target.appVersion;
    return ProviderAccess{madeUrlFromTwoPath(prefix, target.path), deviceId};
}

void AllAIService::_initAIModel(const AIModel &model, const QString &platform, const QString &appVersion)
{
    // Until the build succeeds no model is current: a failed one is tried again next time.
    _model.reset();
    m_relay.reset();
    if (model.apiKey == AIModel::kRelayApiKey) {
        const QUrl url(model.baseUrl, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw AIChatError(QStringLiteral("Invalid base address: ") + model.baseUrl);
        RelayTarget target{url.host(QUrl::FullyEncoded), url.path(QUrl::FullyEncoded), platform, appVersion};
        buildClient(model, relayAccess(target), ProviderRoute::Direct);
        m_relay = std::move(target);
    } else {
        const ProviderRoute route = takesLocalProxy(model.type) && proxyRunning() ? ProviderRoute::LocalProxy
                                                                                   : ProviderRoute::Direct;
        buildClient(model, ProviderAccess{model.baseUrl, model.apiKey}, route);
    }
    _model = model;
}

void AllAIService::buildClient(const AIModel &model, const ProviderAccess &access, ProviderRoute route)
{
    switch (model.type) {
    case ModelType::claude:
        _claudeclient = std::make_unique<AnthropicClient>(access, route);
        break;
    case ModelType::qwen: {
        const QString path = model.baseUrl == AIModel::kQwenInternationalBaseUrl ? kQwenCompatiblePath : QString();
        _qwenService = std::make_unique<QwenService>(access.key, access.baseAddress, path, model.modelId);
        break;
    }
    case ModelType::gemini:
        _geminiClient = std::make_unique<GeminiClient>(access);
        break;
    case ModelType::cloudflare: {
        const QString account = AppSetting::getUserStringConfig(kCloudflareAccountKey, kDefaultCloudflareAccountId);
        _cloudflarechat = std::make_unique<TextChatModel>(account, access.key, access.baseAddress, model.maxTokens,
                                                          model.modelId, model.temperature);
        break;
    }
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        _client = std::make_unique<OpenAiChatClient>(access, route);
        break;
    }
    m_access = access;
    m_route = route;
}

std::optional<ProviderAccess> AllAIService::currentAccess() const
{
    if (!_model)
        return std::nullopt;
    return m_access;
}

std::unique_ptr<ReplyStream> AllAIService::providerStream(const AIModel &model, const QString &text,
                                                          const QList<QJsonObject> &history)
{
    if (m_relay) {
        // The relay address holds the day's token: a new day (or another signed-in user)
        // needs a client for the new address.
        const ProviderAccess now = relayAccess(*m_relay);
        if (now != m_access)
            buildClient(model, now, ProviderRoute::Direct);
    }
    switch (model.type) {
    case ModelType::claude:
        return _claudeclient->chatStream(model.modelId, chatMessages(text, history, true), model.maxTokens,
                                         model.temperature);
    case ModelType::qwen:
        return _qwenService->chatStream(text, history);
    case ModelType::gemini:
        return _geminiClient->chatStream(model.modelId, geminiContents(text, history), model.temperature,
                                         model.maxTokens);
    case ModelType::cloudflare:
        _cloudflarechat->loadMessages(history);
        return _cloudflarechat->chatStream(text);
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        break;
    }
    return _client->chatStream(model.modelId, chatMessages(text, history), model.temperature);
}

std::unique_ptr<ReplyStream> AllAIService::chatStream(const QString &text, const QList<QJsonObject> &history)
{
    if (!_model)
        return failingStream(AIChatError::textOf(kModelNotSetMessage));
    const QString prefix = QStringLiteral("Error in ") + _model->productName + QStringLiteral(" chat: ")
                           + providerPrefix(_model->type);
    std::unique_ptr<ReplyStream> inner;
    try {
        inner = providerStream(*_model, text, history);
    } catch (const std::exception &e) {
        return failingStream(prefix + withoutSecret(failureOf(e), m_access.key));
    }
    auto stream = std::make_unique<ReplyStream>();
    stream->follow(std::move(inner), [prefix](const QString &failure) { return prefix + failure; });
    return stream;
}

} // namespace quillon
