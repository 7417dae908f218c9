#pragma once

#include "aichat/catalogue/ai_model.h"
#include "aichat/providers/anthropic_client.h"
#include "aichat/providers/gemini_client.h"
#include "aichat/providers/openai_chat_client.h"
#include "aichat/providers/provider_stream_reader.h"
#include "aichat/providers/qwen_service.h"
#include "aichat/providers/reply_stream.h"
#include "aichat/providers/text_chat_model.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quillon {

class ProxyService;

// Turns one AIModel into a ready provider client, and a user text with its history into a
// reply stream. Each chat has its own.
//
// Built-in models (key "key") are served through the maker's AI relay: the address carries
// the provider's host, the user id, the device id, the day's request token, the platform
// and the version, and the key sent is the device id; they never use the local proxy. The
// relay address is worked out again for every reply, so a chat that stays open past
// midnight, or across a sign-in, keeps sending the current token. User models go to their
// own address with their own key; the OpenAI-compatible and Anthropic clients go through
// the local HTTP proxy when the proxy engine runs at the moment the client is built.
class AllAIService {
public:
    static inline const QString kModelNotSetMessage = QStringLiteral("AI Model not set. Please call setAIModel first.");
    // The cloud-AI account of the built-in models.
    static inline const QString kCloudflareAccountKey = QStringLiteral("cloudflarePathID");
    static inline const QString kDefaultCloudflareAccountId = QStringLiteral("5f0c2e8d9a7b4c3e1f6a8d2b9c4e7a10");
    static inline const QString kQwenCompatiblePath = QStringLiteral("/compatible-mode/v1/chat/completions");

    // The proxy engine whose running flag picks the route of user models; none means the
    // process-wide one.
    explicit AllAIService(ProxyService *proxy = nullptr);
    ~AllAIService();
    AllAIService(const AllAIService &) = delete;
    AllAIService &operator=(const AllAIService &) = delete;

    // Builds the client of `model` unless it is the current model already (all twelve fields
    // equal). A failure to build reaches the caller, and the model is then not current: the
    // next call with it tries again.
    QCoro::Task<> setAIModel(AIModel model, QString platform, QString appVersion);

    // The reply to `text` after `history` (maps with "role" and "content", oldest first).
    // Never fails here: every failure is the stream's error, "Error in " + product name +
    // " chat: " + the provider's prefix + what went wrong.
    std::unique_ptr<ReplyStream> chatStream(const QString &text, const QList<QJsonObject> &history);

    // Joins two address parts with one slash: drops one trailing slash of `base` and one
    // leading slash of `path`; an empty path leaves the base alone.
    static QString madeUrlFromTwoPath(const QString &base, const QString &path);

    const std::optional<AIModel> &model() const { return _model; }
    // Where the current client sends (the relay address worked out at its build, for
    // built-in models) and which way.
    std::optional<ProviderAccess> currentAccess() const;
    ProviderRoute currentRoute() const { return m_route; }

private:
    struct RelayTarget {
        QString host;
        QString path;
        QString platform;
        QString appVersion;
    };

    void _initAIModel(const AIModel &model, const QString &platform, const QString &appVersion);
    void buildClient(const AIModel &model, const ProviderAccess &access, ProviderRoute route);
    ProviderAccess relayAccess(const RelayTarget &target) const;
    std::unique_ptr<ReplyStream> providerStream(const AIModel &model, const QString &text,
                                                const QList<QJsonObject> &history);
    bool proxyRunning() const;

    ProxyService *m_proxy;
    std::optional<AIModel> _model;
    std::unique_ptr<OpenAiChatClient> _client;
    std::unique_ptr<AnthropicClient> _claudeclient;
    std::unique_ptr<QwenService> _qwenService;
    std::unique_ptr<TextChatModel> _cloudflarechat;
    std::unique_ptr<GeminiClient> _geminiClient;

    // How the current model's client was built.
    std::optional<RelayTarget> m_relay;
    ProviderAccess m_access;
    ProviderRoute m_route = ProviderRoute::Direct;
};

} // namespace quillon
