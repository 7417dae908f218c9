#include "aichat/providers/ai_chat_error.h"
#include "aichat/providers/all_ai_service.h"
#include "core/account/auth_service.h"
#include "core/account/request_token.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "proxy/proxy_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

constexpr int kWait = 15000; // generous: the machine is shared

const QString kDevice = QStringLiteral("DEV-1234-ABCD");
const QString kVersion = QStringLiteral("1.2.3");
const QString kUserKey = QStringLiteral("sk-user-Secret-5e4d3c");

// Everything a reply stream signalled, in order.
class StreamProbe {
public:
    explicit StreamProbe(ReplyStream *stream)
    {
        QObject::connect(stream, &ReplyStream::piece, stream, [this](const QString &p) { pieces << p; });
        QObject::connect(stream, &ReplyStream::errorOccurred, stream, [this](const QString &e) { error = e; });
        QObject::connect(stream, &ReplyStream::finished, stream, [this] { ended = true; });
    }
    QStringList pieces;
    QString error;
    bool ended = false;
};

AIModel userModel(ModelType type, const QString &baseUrl)
{
    AIModel m;
    m.id = QStringLiteral("custom_1700000000000");
    m.productName = QStringLiteral("My Model");
    m.modelId = QStringLiteral("m-1");
    m.baseUrl = baseUrl;
    m.publisher = QStringLiteral("Custom");
    m.apiKey = kUserKey;
    m.temperature = 0.5;
    m.maxTokens = 1000;
    m.type = type;
    return m;
}

AIModel builtIn(const QString &id)
{
    for (const AIModel &m : AIModel::builtInModels()) {
        if (m.id == id)
            return m;
    }
    qFatal("no built-in model %s", qPrintable(id));
}

QJsonObject msg(const QString &role, const QString &content)
{
    return QJsonObject{{"role", role}, {"content", content}};
}

const QList<QJsonObject> kHistory{msg("user", "q1"), msg("assistant", "a1"), msg("system", "s1"), msg("assistant", "")};

// `body` with every line ended by `end` ("\n", "\r" or "\r\n").
QByteArray withLineEnds(QByteArray body, const QByteArray &end)
{
    return body.replace("\r\n", "\n").replace("\n", end);
}

QString tokenFor(const QString &userId)
{
    return RequestToken::make(userId + kDevice);
}

// What a reader made of an answer, read as the exchange reads it: the text, how the reply
// stopped, or the error that ended it.
struct ReadOutcome {
    QString text;
    ReplyStop stop;
    QString error;
};

ReadOutcome readAnswer(StreamReader &reader, const QList<QByteArray> &blocks, std::optional<qint64> length)
{
    StreamedResponse head;
    head.statusCode = 200;
    head.contentLength = length;
    ReadOutcome o;
    if (const std::optional<QString> refused = reader.accept(head)) {
        o.error = *refused;
        return o;
    }
    bool stopped = false;
    for (const QByteArray &block : blocks) {
        const StreamReader::Output out = reader.read(block);
        o.text += out.pieces.join(QString());
        if (out.failure) {
            o.error = *out.failure;
            return o;
        }
        if ((stopped = out.stop))
            break;
    }
    o.text += reader.end().join(QString());
    if (!stopped) {
        if (const std::optional<QString> cut = reader.incomplete()) {
            o.error = *cut;
            return o;
        }
    }
    o.stop = reader.replyStop();
    return o;
}

// `body` cut into blocks in the ways that matter: whole; between every CR and its LF;
// inside every character of more than one byte; byte by byte.
QList<QPair<QString, QList<QByteArray>>> readSplits(const QByteArray &body)
{
    const auto cutAfter = [&body](const std::function<bool(qsizetype)> &cutHere) {
        QList<QByteArray> blocks;
        qsizetype from = 0;
        for (qsizetype i = 0; i + 1 < body.size(); ++i) {
            if (cutHere(i)) {
                blocks << body.mid(from, i + 1 - from);
                from = i + 1;
            }
        }
        blocks << body.mid(from);
        return blocks;
    };
    QList<QPair<QString, QList<QByteArray>>> splits{{"whole", {body}}};
    if (body.contains("\r\n"))
        splits.append({"CR | LF", cutAfter([&body](qsizetype i) { return body.at(i) == '\r' && body.at(i + 1) == '\n'; })});
    if (std::any_of(body.begin(), body.end(), [](char c) { return uchar(c) >= 0xC0; }))
        splits.append({"inside characters", cutAfter([&body](qsizetype i) { return uchar(body.at(i)) >= 0xC0; })});
    splits.append({"byte by byte", cutAfter([](qsizetype) { return true; })});
    return splits;
}

std::unique_ptr<StreamReader> readerFor(ModelType type)
{
    switch (type) {
    case ModelType::claude:
        return std::make_unique<AnthropicStreamReader>(kUserKey);
    case ModelType::gemini:
        return std::make_unique<GeminiStreamReader>(kUserKey);
    default:
        return std::make_unique<OpenAiStreamReader>(kUserKey);
    }
}


// One event of Anthropic's stream: its type line and its data line.
QByteArray anthropicEvent(const QByteArray &name, const QJsonObject &payload)
{
    return "event: " + name + "\n" + ai_answers::dataLine(payload);
}

// Anthropic's event with a piece of the reply's text.
QByteArray anthropicTextDelta(const QString &text)
{
    return anthropicEvent("content_block_delta", {{"type", "content_block_delta"},
                                                  {"index", 0},
                                                  {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
}

} // namespace

class TestAllAIService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void relayNeverTakesTheKeyOverPlainHttp();

    void madeUrlFromTwoPath_data();
    void madeUrlFromTwoPath();

    void relayAddress_data();
    void relayAddress();
    void customModelWithRelayKey();
    void relayTokenFollowsTheDay();

    void exchangePerKind_data();
    void exchangePerKind();

    void nestedErrors_data();
    void nestedErrors();
    void modelNotSet();
    void failedBuildIsTriedAgain();

    void sameModelBuildsOnce();
    void userModelsUseTheRunningProxy();
    void builtInModelsNeverUseTheProxy();

    void readersPickTheirPieces_data();
    void readersPickTheirPieces();
    void everyLineEndReadsAlike_data();
    void everyLineEndReadsAlike();
    void answersReadAsTheProvidersMeanThem_data();
    void answersReadAsTheProvidersMeanThem();
    void streamShapesInEveryReadSplit_data();
    void streamShapesInEveryReadSplit();
    void cancelThroughTheProxy();
    void anthropicAddressAndTokenLimit();
    void twoGeminiChatsAtOnce();
    void keysStayOutOfFailures();

private:
    std::unique_ptr<ReplyStream> send(AllAIService &service, const AIModel &model,
                                      const QList<QJsonObject> &history = {});
    void setProxyRunning(bool running);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<FakeAiProvider> m_fake;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_proxy;
};

void TestAllAIService::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_fake = std::make_unique<FakeAiProvider>();
    QVERIFY(m_fake->listen());
    // The relay is the fake, below a path of its own.
    AppSetting::setUserStringConfig("proxy_urls", m_fake->baseUrl() + "/relay ;http://127.0.0.1:9/unused");
    AppSetting::setUserIntConfig("proxyurl_index", 0);
    AppSetting::setUserIntConfig("httpPort", m_fake->port());
    AuthService::instance().resetForTesting();
    AuthService::instance().setDeviceIdSourceForTesting([] { return kDevice; });
    m_channel = std::make_unique<FakeChannel>();
    m_proxy = std::make_unique<ProxyService>(m_channel.get());
}

void TestAllAIService::cleanup()
{
    RequestToken::setClockForTesting({});
    AuthService::instance().resetForTesting();
    m_proxy.reset();
    m_channel.reset();
    m_fake.reset();
    m_settings.reset();
}

std::unique_ptr<ReplyStream> TestAllAIService::send(AllAIService &service, const AIModel &model,
                                                    const QList<QJsonObject> &history)
{
    testing::await(service.setAIModel(model, "macOS", kVersion));
    return service.chatStream("Hi", history);
}

void TestAllAIService::setProxyRunning(bool running)
{
    // The engine learns that the core runs from a successful status query, and that it
    // stopped from an answered stop.
    if (running) {
        m_channel->setReply("getProxyStats", FakeChannel::Script::value(QVariantMap{{"success", true}}));
        testing::await(m_proxy->getProxyStats());
    } else {
        m_channel->setReply("stopProxy", FakeChannel::Script::value(true));
        testing::await(m_proxy->stopProxy());
    }
    QCOMPARE(m_proxy->isRunning(), running);
}

void TestAllAIService::madeUrlFromTwoPath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("joined");
    QTest::newRow("slash on both sides") << "https://a.test/x/" << "/v1" << "https://a.test/x/v1";
    QTest::newRow("no slash") << "https://a.test/x" << "v1" << "https://a.test/x/v1";
    QTest::newRow("empty path") << "https://a.test/x/" << "" << "https://a.test/x";
    QTest::newRow("path a single slash") << "https://a.test/x/" << "/" << "https://a.test/x";
    QTest::newRow("base ends in two slashes") << "https://a.test/x//" << "v1" << "https://a.test/x//v1";
    QTest::newRow("path begins with two slashes") << "https://a.test/x" << "//v1" << "https://a.test/x//v1";
    QTest::newRow("path keeps its trailing slash") << "https://a.test" << "/v1/" << "https://a.test/v1/";
}

void TestAllAIService::madeUrlFromTwoPath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, joined);
    QCOMPARE(AllAIService::madeUrlFromTwoPath(base, path), joined);
}

void TestAllAIService::relayAddress_data()
{
    QTest::addColumn<QString>("modelId");
    QTest::addColumn<QString>("userId"); // empty: signed out
    QTest::addColumn<QString>("tail");   // after the relay prefix
    QTest::addColumn<QString>("requestPath");

    QTest::newRow("path /v1, signed in") << "gpt-4" << "user-42" << "/v1" << "/chat/completions";
    QTest::newRow("path /v1, signed out") << "chatgpt-4o-latest" << "" << "/v1" << "/chat/completions";
    QTest::newRow("no path, signed in") << "DeepSeek" << "user-42" << "" << "/chat/completions";
    QTest::newRow("qwen, signed out") << "QWen Turbo" << "" << "" << "/compatible-mode/v1/chat/completions";
}

void TestAllAIService::relayAddress()
{
    QFETCH(QString, modelId);
    QFETCH(QString, userId);
    QFETCH(QString, tail);
    QFETCH(QString, requestPath);
    if (!userId.isEmpty())
        AuthService::instance().setUserIdForTesting(userId);
    const QString sentUser = userId.isEmpty() ? QStringLiteral("0") : userId;
    const AIModel model = builtIn(modelId);
    const QString host = QUrl(model.baseUrl).host();
    m_fake->setReply(FakeAiReply::events(model.type == ModelType::qwen ? ai_answers::qwenChunks({"ok"})
                                                                       : ai_answers::openAiChunks({"ok"})));

    AllAIService service(m_proxy.get());
    setProxyRunning(true); // built-in models ignore it
    auto stream = send(service, model);
    const QString prefix = m_fake->baseUrl() + "/relay/" + host + "/" + sentUser + "/" + kDevice + "/"
                           + tokenFor(sentUser) + "/macOS/" + kVersion;
    QCOMPARE(service.currentAccess()->baseAddress, prefix + tail);
    QCOMPARE(service.currentAccess()->key, kDevice);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.error, QString());
    QVERIFY(probe.pieces.contains("ok"));
    const FakeAiRequest r = m_fake->lastRequest();
    QVERIFY(!r.viaProxy);
    QCOMPARE(r.path, QUrl(prefix).path() + tail + requestPath);
    QCOMPARE(r.header("authorization"), "Bearer " + kDevice.toUtf8());
    QCOMPARE(r.json.value("model").toString(), model.modelId);
}

void TestAllAIService::customModelWithRelayKey()
{
    AuthService::instance().setUserIdForTesting("user-42");
    AIModel model = userModel(ModelType::openai, "https://api.provider.test/v1");
    model.apiKey = "key";
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"ok"})));
    AllAIService service(m_proxy.get());
    auto stream = send(service, model);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    const FakeAiRequest r = m_fake->lastRequest();
    QCOMPARE(r.path, "/relay/api.provider.test/user-42/" + kDevice + "/" + tokenFor("user-42") + "/macOS/" + kVersion
                         + "/v1/chat/completions");
    QCOMPARE(r.header("authorization"), "Bearer " + kDevice.toUtf8());
}

void TestAllAIService::relayTokenFollowsTheDay()
{
    QDateTime now(QDate(2026, 3, 1), QTime(23, 59, 50), QTimeZone::utc());
    RequestToken::setClockForTesting([&now] { return now; });
    const AIModel model = builtIn("gpt-4");
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"ok"})));
    AllAIService service(m_proxy.get());
    const QString day1 = tokenFor("0");
    for (int i = 0; i < 2; ++i) {
        auto stream = send(service, model);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        QCOMPARE(probe.error, QString());
        now = now.addSecs(60); // past midnight
    }
    const QString day2 = tokenFor("0");
    QVERIFY(day1 != day2);
    QCOMPARE(m_fake->requests().size(), 2);
    QVERIFY2(m_fake->requests().at(0).path.contains("/" + day1 + "/"), qPrintable(m_fake->requests().at(0).path));
    QVERIFY2(m_fake->requests().at(1).path.contains("/" + day2 + "/"), qPrintable(m_fake->requests().at(1).path));
}

void TestAllAIService::exchangePerKind_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("headers");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QStringList>("pieces");

    const QStringList reply{"Hel", QString::fromUtf8("lo 世界")};
    const QJsonArray chat{msg("user", "q1"), msg("assistant", "a1"), msg("assistant", "s1"), msg("assistant", ""),
                          msg("user", "Hi")};
    const QJsonObject openAiHeaders{{"authorization", "Bearer " + kUserKey},
                                    {"http-referer", OpenAiChatClient::kReferer},
                                    {"x-title", "Parlavo"}};
    const QJsonObject openAiBody{{"model", "m-1"}, {"messages", chat}, {"temperature", 0.5}, {"stream", true}};
    for (ModelType t : {ModelType::openai, ModelType::deepseek, ModelType::openrouter}) {
        QTest::addRow("%s", qPrintable(modelTypeText(t)))
            << int(t) << "/api/v1/" << ai_answers::openAiChunks(reply) << "/api/v1/chat/completions" << openAiHeaders
            << openAiBody << (QStringList{""} + reply);
    }
    // The Anthropic API refuses an empty message before the last one: it is left out.
    QJsonArray claudeChat = chat;
    claudeChat.removeAt(3);
    QTest::newRow("claude") << int(ModelType::claude) << "/api" << ai_answers::anthropicEvents(reply)
                            << "/api/v1/messages"
                            << QJsonObject{{"x-api-key", kUserKey}, {"anthropic-version", "2023-06-01"}}
                            << QJsonObject{{"model", "m-1"},
                                           {"messages", claudeChat},
                                           {"max_tokens", 1000},
                                           {"temperature", 0.5},
                                           {"stream", true}}
                            << reply;
    auto part = [](const QString &role, const QString &text) {
        return QJsonObject{{"role", role}, {"parts", QJsonArray{QJsonObject{{"text", text}}}}};
    };
    QTest::newRow("gemini") << int(ModelType::gemini) << "/api" << ai_answers::geminiCandidates(reply)
                            << "/api/v1beta/models/m-1:streamGenerateContent"
                            << QJsonObject{{"x-goog-api-key", kUserKey}}
                            << QJsonObject{{"contents", QJsonArray{part("user", "q1"), part("model", "a1"),
                                                                   part("model", "s1"), part("user", "Hi")}},
                                           {"generationConfig",
                                            QJsonObject{{"temperature", 0.5}, {"maxOutputTokens", 1000}}}}
                            << reply;
    // Not the international base address: posted to the base address itself.
    QTest::newRow("qwen") << int(ModelType::qwen) << "/api/qwen" << ai_answers::qwenChunks(reply) << "/api/qwen"
                          << QJsonObject{{"authorization", "Bearer " + kUserKey}}
                          << QJsonObject{{"model", "m-1"},
                                         {"messages", QJsonArray{msg("user", "q1"), msg("assistant", "a1"),
                                                                 msg("system", "s1"), msg("assistant", ""),
                                                                 msg("user", "Hi")}},
                                         {"stream", true},
                                         {"stream_options", QJsonObject{{"include_usage", true}}}}
                          << (QStringList{""} + reply);
    QTest::newRow("cloudflare") << int(ModelType::cloudflare) << "/api" << ai_answers::cloudAiEvents(reply)
                                << "/api/client/v4/accounts/acc-7/ai/run/m-1"
                                << QJsonObject{{"authorization", "Bearer " + kUserKey}}
                                << QJsonObject{{"messages", chat},
                                               {"max_tokens", 1000},
                                               {"temperature", 0.5},
                                               {"stream", true}}
                                << reply;
}

void TestAllAIService::exchangePerKind()
{
    QFETCH(int, type);
    QFETCH(QString, basePath);
    QFETCH(QByteArray, answer);
    QFETCH(QString, path);
    QFETCH(QJsonObject, headers);
    QFETCH(QJsonObject, body);
    QFETCH(QStringList, pieces);

    AppSetting::setUserStringConfig("cloudflarePathID", "acc-7");
    // Each block on its own, so the pieces arrive one after another.
    QList<QByteArray> blocks;
    for (const QByteArray &line : answer.split('\n'))
        blocks << line + '\n';
    m_fake->setReply(FakeAiReply::events(blocks, 2));

    AllAIService service(m_proxy.get());
    auto stream = send(service, userModel(ModelType(type), m_fake->baseUrl() + basePath), kHistory);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.error, QString());
    QCOMPARE(probe.pieces, pieces);
    QCOMPARE(stream->state(), ReplyStream::State::Finished);

    QCOMPARE(m_fake->requests().size(), 1);
    const FakeAiRequest r = m_fake->lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, path);
    if (ModelType(type) == ModelType::gemini)
        QCOMPARE(r.query.queryItemValue("alt"), QString("sse"));
    for (auto it = headers.begin(); it != headers.end(); ++it)
        QCOMPARE(QString::fromUtf8(r.header(it.key().toUtf8())), it.value().toString());
    QVERIFY(r.header("content-type").startsWith("application/json"));
    QCOMPARE(r.json, body);
    QVERIFY(!r.viaProxy);
}

void TestAllAIService::nestedErrors_data()
{
    QTest::addColumn<bool>("builtInQwen");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    QTest::newRow("refused Qwen key") << true << int(ModelType::qwen) << 401
                                      << QByteArray(R"({"code":"InvalidApiKey"})")
                                      << "Error in QWen Turbo chat: Error communicating with Qwen: Exception: "
                                         "Invalid Qwen API key. Please check your credentials.";
    // What the provider said stays in the failure: the chat recognises refusals by it.
    const QByteArray refusal = R"({"error":{"code": 803,"message":"User not authorized to use this API"}})";
    QTest::newRow("openai refusal keeps the answer")
        << false << int(ModelType::openai) << 403 << refusal
        << "Error in My Model chat: Error communicating: Exception: Request failed with status code 403 (Forbidden): "
               + QString::fromUtf8(refusal);
    QTest::newRow("claude status")
        << false << int(ModelType::claude) << 503
        << QByteArray(R"({"type":"error","error":{"type":"overloaded_error"}})")
        << "Error in My Model chat: Error communicating with Claude: Exception: Request failed with status code 503 "
           "(Service Unavailable): {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}";
    // A limit the model cannot write is refused by the provider, whose own words reach the user.
    const QByteArray tooMany =
        R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: 100000 > 64000, which is the maximum allowed number of output tokens for claude-test"}})";
    QTest::newRow("claude refuses the token limit")
        << false << int(ModelType::claude) << 400 << tooMany
        << "Error in My Model chat: Error communicating with Claude: Exception: Request failed with status code 400 "
           "(Bad Request): "
               + QString::fromUtf8(tooMany);
    QTest::newRow("gemini status without a body")
        << false << int(ModelType::gemini) << 500 << QByteArray()
        << "Error in My Model chat: Error in Gemini-2.0-flash-thinking chat: Exception: Request failed with "
           "status code 500 (Internal Server Error)";
    QTest::newRow("claude error event mid-stream")
        << false << int(ModelType::claude) << 200
        << QByteArray("event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n")
        << "Error in My Model chat: Error communicating with Claude: Exception: Stream error: "
           "{\"error\":{\"type\":\"overloaded_error\"},\"type\":\"error\"}";
    QTest::newRow("cloudflare status") << false << int(ModelType::cloudflare) << 403 << QByteArray()
                                       << "Error in My Model chat: Error communicating with Cloudflare: Error in chat "
                                          "stream: Exception: HTTP error 403";
}

void TestAllAIService::nestedErrors()
{
    QFETCH(bool, builtInQwen);
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);

    FakeAiReply reply = status == 200 ? FakeAiReply::events(answer) : FakeAiReply::error(status, answer);
    m_fake->setReply(reply);
    AllAIService service(m_proxy.get());
    const AIModel model = builtInQwen ? builtIn("QWen Turbo") : userModel(ModelType(type), m_fake->baseUrl());
    auto stream = send(service, model);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.error, error);
    QCOMPARE(stream->state(), ReplyStream::State::Failed);
}

void TestAllAIService::modelNotSet()
{
    AllAIService service(m_proxy.get());
    auto stream = service.chatStream("Hi", {});
    StreamProbe probe(stream.get()); // connected after the call: the failure still arrives
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.error, QString("Exception: AI Model not set. Please call setAIModel first."));
    QVERIFY(m_fake->requests().isEmpty());
}

void TestAllAIService::failedBuildIsTriedAgain()
{
    AllAIService service(m_proxy.get());
    const AIModel model = builtIn("LLAMA 3.3 70B");
    AppSetting::setUserStringConfig("cloudflarePathID", "  ");
    const auto failure = testing::awaitFailure<AIChatError>(service.setAIModel(model, "macOS", kVersion));
    QVERIFY(failure);
    QCOMPARE(failure->text(), QString("Exception: Account ID cannot be empty"));
    QVERIFY(!service.model());

    // A built-in model whose address does not parse cannot be built either.
    AIModel broken = builtIn("gpt-4");
    broken.baseUrl = "not an address";
    QVERIFY(testing::awaitFailure<AIChatError>(service.setAIModel(broken, "macOS", kVersion)));

    AppSetting::setUserStringConfig("cloudflarePathID", "acc-9");
    m_fake->setReply(FakeAiReply::events(ai_answers::cloudAiEvents({"ok"})));
    auto stream = send(service, model);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces, QStringList{"ok"});
    QVERIFY2(m_fake->lastRequest().path.endsWith("/client/v4/accounts/acc-9/ai/run/" + model.modelId),
             qPrintable(m_fake->lastRequest().path));
}

void TestAllAIService::sameModelBuildsOnce()
{
    // The route of a user model is fixed when its client is built: setting the same model
    // again after the proxy started builds nothing, so it stays direct; any changed field
    // builds again, and the new client takes the running proxy.
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"ok"})));
    AllAIService service(m_proxy.get());
    AIModel model = userModel(ModelType::openai, m_fake->baseUrl() + "/v1");
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            setProxyRunning(true);
        if (round == 2)
            model.temperature = 0.9;
        auto stream = send(service, model);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        QCOMPARE(probe.error, QString());
        const FakeAiRequest r = m_fake->lastRequest();
        QCOMPARE(r.viaProxy, round == 2);
        QCOMPARE(r.json.value("temperature").toDouble(), model.temperature);
    }
    QCOMPARE(m_fake->requests().size(), 3);
}

void TestAllAIService::userModelsUseTheRunningProxy()
{
    setProxyRunning(true);
    AllAIService service(m_proxy.get());
    // The provider's host is only known to the proxy (the fake, at setting httpPort).
    const QList<QPair<ModelType, QByteArray>> cases{{ModelType::openai, ai_answers::openAiChunks({"p"})},
                                                    {ModelType::claude, ai_answers::anthropicEvents({"p"})}};
    for (const auto &[type, answer] : cases) {
        m_fake->setReply(FakeAiReply::events(answer));
        auto stream = send(service, userModel(type, "http://api.provider.test/v1"));
        QCOMPARE(service.currentRoute(), ProviderRoute::LocalProxy);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        QCOMPARE(probe.error, QString());
        QCOMPARE(probe.pieces.last(), QString("p"));
        const FakeAiRequest r = m_fake->lastRequest();
        QVERIFY(r.viaProxy);
        QCOMPARE(r.proxyTarget, QByteArray("api.provider.test:80"));
        QCOMPARE(r.path, type == ModelType::claude ? QString("/v1/messages") : QString("/v1/chat/completions"));
    }

    // The proxy stopped: a newly built client goes direct again.
    setProxyRunning(false);
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"d"})));
    auto stream = send(service, userModel(ModelType::openai, m_fake->baseUrl()));
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QVERIFY(!m_fake->lastRequest().viaProxy);
}

void TestAllAIService::builtInModelsNeverUseTheProxy()
{
    setProxyRunning(true);
    AppSetting::setUserIntConfig("httpPort", 9); // nothing there: a proxied request would fail
    AllAIService service(m_proxy.get());
    const QList<QPair<QString, QByteArray>> cases{{"gpt-4", ai_answers::openAiChunks({"ok"})},
                                                  {"QWen Plus", ai_answers::qwenChunks({"ok"})},
                                                  {"QWen 1.5 7B", ai_answers::cloudAiEvents({"ok"})}};
    for (const auto &[id, answer] : cases) {
        m_fake->setReply(FakeAiReply::events(answer));
        auto stream = send(service, builtIn(id));
        QCOMPARE(service.currentRoute(), ProviderRoute::Direct);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        QCOMPARE(probe.error, QString());
        QVERIFY(probe.pieces.contains("ok"));
        QVERIFY(!m_fake->lastRequest().viaProxy);
    }
}

void TestAllAIService::readersPickTheirPieces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<bool>("stopped");

    const auto choices = [](const QJsonArray &list) { return ai_answers::dataLine({{"choices", list}}); };
    const auto delta = [](const QJsonValue &content) {
        return QJsonObject{{"delta", content.isUndefined() ? QJsonObject() : QJsonObject{{"content", content}}}};
    };
    const QByteArray two = choices({delta("a"), delta("b")});
    const QByteArray noText = choices({delta(QJsonValue::Null), delta(QJsonValue::Undefined)});
    const QByteArray last = "data: {broken\n" + choices({delta("c")}) + "data: [DONE]\n\n" + choices({delta("late")});
    QTest::newRow("openai: every choice, split line, [DONE] drops the rest")
        << "openai" << QList<QByteArray>{two.left(9), two.mid(9) + noText, last} << QStringList{"a", "b", "c"} << true;
    // The event-stream standard lets the value follow the colon straight away.
    const QByteArray noSpace = "data:" + choices({delta("x")}).mid(6) + "data:[DONE]\n" + choices({delta("y")});
    QTest::newRow("openai: data: without the space is an event too")
        << "openai" << QList<QByteArray>{noSpace} << QStringList{"x"} << true;

    const auto event = [](const QByteArray &name, const QJsonObject &payload) {
        return "event: " + name + "\n" + ai_answers::dataLine(payload);
    };
    const auto textDelta = [](const QString &text) {
        return QJsonObject{{"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    };
    const auto blockDelta = [](const QString &type, const QString &field, const QString &value) {
        return QJsonObject{
            {"type", "content_block_delta"}, {"index", 0}, {"delta", QJsonObject{{"type", type}, {field, value}}}};
    };
    const QByteArray blockEvent = "content_block_delta";
    QTest::newRow("anthropic: only text deltas, message_stop ends")
        << "anthropic"
        << QList<QByteArray>{event("ping", {{"type", "ping"}}),
                             event(blockEvent, blockDelta("thinking_delta", "thinking", "hmm")),
                             event(blockEvent, blockDelta("text_delta", "text", "T1")),
                             event(blockEvent, blockDelta("input_json_delta", "partial_json", "{")),
                             // A payload without its type: the event line names it.
                             event(blockEvent, textDelta("T2")),
                             event("message_stop", {{"type", "message_stop"}})
                                 + event(blockEvent, blockDelta("text_delta", "text", "late"))}
        << QStringList{"T1", "T2"} << true;
    QTest::newRow("anthropic: an event name does not outlive its event")
        << "anthropic"
        << QList<QByteArray>{event(blockEvent, {{"type", "ping"}}) + ai_answers::dataLine(textDelta("no"))}
        << QStringList{} << false;

    const auto candidates = [](const QJsonArray &list) { return ai_answers::dataLine({{"candidates", list}}); };
    const auto parts = [](const QJsonArray &list) { return QJsonObject{{"content", QJsonObject{{"parts", list}}}}; };
    const auto text = [](const QString &t) { return QJsonObject{{"text", t}}; };
    const QJsonObject thought{{"text", "thought"}, {"thought", true}};
    QTest::newRow("gemini: every text part of each candidate, thoughts left out")
        << "gemini"
        << QList<QByteArray>{candidates({parts({thought, text("G1")}), QJsonObject{{"finishReason", "SAFETY"}},
                                         parts({}), parts({text("x"), QJsonObject{{"inlineData", QJsonObject()}}}),
                                         parts({text("G2")})})}
        << QStringList{"G1", "x", "G2"} << true;
}

void TestAllAIService::readersPickTheirPieces()
{
    QFETCH(QString, kind);
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, pieces);
    QFETCH(bool, stopped);

    std::unique_ptr<StreamReader> reader;
    if (kind == "openai")
        reader = std::make_unique<OpenAiStreamReader>(kUserKey);
    else if (kind == "anthropic")
        reader = std::make_unique<AnthropicStreamReader>(kUserKey);
    else
        reader = std::make_unique<GeminiStreamReader>(kUserKey);
    testing::LogCapture log;
    QStringList got;
    bool stop = false;
    for (const QByteArray &block : blocks) {
        const StreamReader::Output out = reader->read(block);
        QVERIFY(!out.failure);
        got += out.pieces;
        if ((stop = out.stop))
            break;
    }
    QCOMPARE(got, pieces);
    QCOMPARE(stop, stopped);
    if (blocks.join().contains("{broken"))
        QVERIFY(!log.firstLineContainingAny({"Error parsing JSON: "}).isEmpty());
}

void TestAllAIService::everyLineEndReadsAlike_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error"); // a part of the failure text; empty for none

    const QStringList reply{"Hel", QString::fromUtf8("lo, wörld")};
    const QList<QPair<const char *, QByteArray>> ends{{"LF", "\n"}, {"CR", "\r"}, {"CRLF", "\r\n"}};
    for (const auto &[name, end] : ends) {
        QTest::addRow("openai, %s", name) << int(ModelType::openai) << withLineEnds(ai_answers::openAiChunks(reply), end)
                                          << (QStringList{""} + reply) << "";
        QTest::addRow("claude, %s", name) << int(ModelType::claude)
                                          << withLineEnds(ai_answers::anthropicEvents(reply), end) << reply << "";
        QTest::addRow("gemini, %s", name) << int(ModelType::gemini)
                                          << withLineEnds(ai_answers::geminiCandidates(reply), end) << reply << "";
    }
    // Qwen's lines end at a line feed: a CR alone ends none, and the answer carried no event.
    QTest::newRow("qwen, LF") << int(ModelType::qwen) << ai_answers::qwenChunks(reply) << (QStringList{""} + reply) << "";
    QTest::newRow("qwen, CRLF") << int(ModelType::qwen) << withLineEnds(ai_answers::qwenChunks(reply), "\r\n")
                                << (QStringList{""} + reply) << "";
    QTest::newRow("qwen, CR") << int(ModelType::qwen) << withLineEnds(ai_answers::qwenChunks(reply), "\r")
                              << QStringList{} << "Qwen API error: " + ProviderStreamReader::kNoEventText;
}

void TestAllAIService::everyLineEndReadsAlike()
{
    QFETCH(int, type);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);

    // Cut at every third byte, so that a CR and its LF also arrive apart.
    QList<QByteArray> blocks;
    for (qsizetype at = 0; at < answer.size(); at += 3)
        blocks << answer.mid(at, 3);
    FakeAiReply reply = FakeAiReply::events(blocks, 0);
    m_fake->setReply(reply);
    AllAIService service(m_proxy.get());
    auto stream = send(service, userModel(ModelType(type), m_fake->baseUrl()));
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces.join(QString()), pieces.join(QString()));
    if (error.isEmpty())
        QCOMPARE(probe.error, QString());
    else
        QVERIFY2(probe.error.contains(error), qPrintable(probe.error));
}

void TestAllAIService::answersReadAsTheProvidersMeanThem_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<bool>("hold");         // the connection stays open after the blocks
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");      // the pieces joined
    QTest::addColumn<QString>("error");     // a part of the failure text; empty for none
    QTest::addColumn<QString>("detail");    // the failure's detail, when it matters
    QTest::addColumn<int>("stop");          // ReplyStop::Kind of a reply that completed

    const QByteArray sse = "text/event-stream";
    const int complete = int(ReplyStop::Kind::Complete);
    const int length = int(ReplyStop::Kind::Length);
    const int filtered = int(ReplyStop::Kind::ContentFilter);
    const int other = int(ReplyStop::Kind::Other);
    const QByteArray done = "data: [DONE]\n\n";
    const auto chunk = [](const QString &content, const QJsonValue &finish = QJsonValue::Null) {
        return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"delta", QJsonObject{{"content", content}}},
                                                                         {"finish_reason", finish}}}}});
    };
    const auto gemini = [](const QString &text, const QString &finish = {}) {
        QJsonObject candidate{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", text}}}}, {"role", "model"}}}};
        if (!finish.isEmpty())
            candidate.insert("finishReason", finish);
        return QJsonObject{{"candidates", QJsonArray{candidate}}};
    };
    const auto geminiLine = [&](const QString &text, const QString &finish = {}) {
        return ai_answers::dataLine(gemini(text, finish));
    };
    const QByteArray messageStop = anthropicEvent("message_stop", {{"type", "message_stop"}});
    const auto stopReason = [&](const QString &reason) {
        return anthropicEvent("message_delta", {{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", reason}}}});
    };

    // One object spread over the data lines of one event.
    const QByteArray hello = chunk("Hel");
    const QByteArray spread = "data: {\"choices\":[{\"index\":0,\n"
                              "data: \"delta\":{\"content\":\"lo, w\xC3\xB6rld\"}}]}\n\n";
    QTest::newRow("openai: an object over two data lines") << int(ModelType::openai)
        << QList<QByteArray>{hello, spread, chunk("", "stop") + done} << false << sse
        << QString::fromUtf8("Hello, wörld") << "" << "" << complete;
    QTest::newRow("gemini: an object over three data lines") << int(ModelType::gemini)
        << QList<QByteArray>{"data: {\"candidates\":[{\"content\":\ndata: {\"parts\":[{\"text\":\"whole\"}]},\n"
                             "data: \"finishReason\":\"STOP\"}]}\n\n"}
        << false << sse << "whole" << "" << "" << complete;
    // Servers that leave out the blank lines: one whole object per line still reads.
    QTest::newRow("openai: no blank lines between events") << int(ModelType::openai)
        << QList<QByteArray>{chunk("a").trimmed() + "\n" + chunk("b").trimmed() + "\ndata: {broken\n" + chunk("c").trimmed()
                             + "\n" + done}
        << false << sse << "abc" << "" << "" << complete;
    // A stream is not refused for its label.
    QTest::newRow("openai: a good stream labelled text/plain") << int(ModelType::openai)
        << QList<QByteArray>{ai_answers::openAiChunks({"fine"})} << false << QByteArray("text/plain") << "fine" << ""
        << "" << complete;

    // A 200 that carried no event.
    const QByteArray geminiError = R"({"error":{"code":429,"message":"Quota exceeded for the model","status":"RESOURCE_EXHAUSTED"}})";
    QTest::newRow("gemini: a JSON error object") << int(ModelType::gemini) << QList<QByteArray>{geminiError} << false
        << QByteArray("application/json") << "" << "Stream error: " + QString::fromUtf8(geminiError)
        << "Quota exceeded for the model" << complete;
    QTest::newRow("gemini: the error inside a list") << int(ModelType::gemini)
        << QList<QByteArray>{"[" + geminiError + "]"} << false << QByteArray("application/json") << ""
        << "Stream error: " << "Quota exceeded for the model" << complete;
    const QByteArray portal = "<!DOCTYPE html>\n<html><body>Sign in to the hotel network</body></html>\n";
    for (ModelType t : {ModelType::gemini, ModelType::openai, ModelType::claude}) {
        QTest::addRow("%s: an HTML page", qPrintable(modelTypeText(t))) << int(t) << QList<QByteArray>{portal} << false
            << QByteArray("text/html") << "" << ProviderStreamReader::kNoEventText + ": <!DOCTYPE html>"
            << "<!DOCTYPE html>" << complete;
    }
    QTest::newRow("qwen: an HTML page") << int(ModelType::qwen) << QList<QByteArray>{portal} << false
        << QByteArray("text/html") << "" << "Qwen API error: " + ProviderStreamReader::kNoEventText + ": <!DOCTYPE html>"
        << "<!DOCTYPE html>" << complete;
    QTest::newRow("openai: an empty body") << int(ModelType::openai) << QList<QByteArray>{} << false << sse << ""
        << ProviderStreamReader::kNoEventText << ProviderStreamReader::kEmptyAnswerText << complete;
    QTest::newRow("openai: only a comment") << int(ModelType::openai) << QList<QByteArray>{": keep-alive\n\n"} << false
        << sse << "" << ProviderStreamReader::kNoEventText << ": keep-alive" << complete;
    const QByteArray whole = QJsonDocument(QJsonArray{gemini("Whole "), gemini("reply", "MAX_TOKENS")}).toJson();
    QTest::newRow("gemini: the non-streamed list") << int(ModelType::gemini) << QList<QByteArray>{whole} << false
        << QByteArray("application/json") << "Whole reply" << "" << "" << length;
    const QByteArray completion = QJsonDocument(QJsonObject{
        {"object", "chat.completion"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"message", QJsonObject{{"role", "assistant"}, {"content", "All of it"}}},
                                           {"finish_reason", "stop"}}}}}).toJson();
    QTest::newRow("openai: the non-streamed completion") << int(ModelType::openai) << QList<QByteArray>{completion}
        << false << QByteArray("application/json") << "All of it" << "" << "" << complete;
    QTest::newRow("qwen: the non-streamed completion") << int(ModelType::qwen) << QList<QByteArray>{completion} << false
        << QByteArray("application/json") << "All of it" << "" << "" << complete;
    const QByteArray message = QJsonDocument(QJsonObject{
        {"type", "message"},
        {"role", "assistant"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Claude's"}}}},
        {"stop_reason", "max_tokens"}}).toJson();
    QTest::newRow("claude: the non-streamed message") << int(ModelType::claude) << QList<QByteArray>{message} << false
        << QByteArray("application/json") << "Claude's" << "" << "" << length;
    QTest::newRow("qwen: a JSON error object") << int(ModelType::qwen)
        << QList<QByteArray>{R"({"error":{"code":"Throttling","message":"Requests rate limit exceeded"}})"} << false
        << QByteArray("application/json") << "" << "Qwen API error: Stream error: " << "Requests rate limit exceeded"
        << complete;

    // An Anthropic error event fails the reply, whatever its data.
    QTest::newRow("claude: error event with a bare message") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("cut"), "event: error\ndata: {\"message\":\"Overloaded\"}\n\n", messageStop}
        << false << sse << "cut" << "Stream error: {\"message\":\"Overloaded\"}" << "Overloaded" << complete;
    QTest::newRow("claude: error event with text data") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("cut"), "event: error\ndata: Overloaded\n\n", messageStop} << false << sse << "cut"
        << "Stream error: Overloaded" << "Overloaded" << complete;
    QTest::newRow("claude: error event holding the end marker") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("cut"), "event: error\ndata: [DONE]\n\n", messageStop} << false << sse << "cut"
        << "Stream error: [DONE]" << "[DONE]" << complete;

    // Ends that never come.
    QTest::newRow("gemini: the connection stays open after the finish reason") << int(ModelType::gemini)
        << QList<QByteArray>{geminiLine("All "), geminiLine("done", "STOP")} << true << sse << "All done" << "" << ""
        << complete;
    const QByteArray qwenError = ai_answers::dataLine(
        {{"error", QJsonObject{{"code", "data_inspection_failed"}, {"message", "Output data may contain inappropriate content."}}}});
    QTest::newRow("qwen: an error chunk, then [DONE]") << int(ModelType::qwen)
        << QList<QByteArray>{chunk("Part"), qwenError + done} << false << sse << "Part" << "Qwen API error: Stream error: "
        << "Output data may contain inappropriate content." << complete;
    QTest::newRow("qwen: an error chunk on a connection that stays open") << int(ModelType::qwen)
        << QList<QByteArray>{chunk("Part"), qwenError} << true << sse << "Part" << "Qwen API error: Stream error: "
        << "Output data may contain inappropriate content." << complete;

    // A reply the provider stopped early keeps its text and says why.
    QTest::newRow("openai: length") << int(ModelType::openai) << QList<QByteArray>{chunk("Long"), chunk(" text", "length") + done}
        << false << sse << "Long text" << "" << "" << length;
    QTest::newRow("openai: content filter") << int(ModelType::openai)
        << QList<QByteArray>{chunk("Some"), chunk("", "content_filter") + done} << false << sse << "Some" << "" << ""
        << filtered;
    QTest::newRow("qwen: length") << int(ModelType::qwen) << QList<QByteArray>{chunk("Long"), chunk(" text", "length") + done}
        << false << sse << "Long text" << "" << "" << length;
    QTest::newRow("claude: max_tokens") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("Long"), anthropicTextDelta(" text"), stopReason("max_tokens") + messageStop} << false << sse
        << "Long text" << "" << "" << length;
    QTest::newRow("claude: end_turn") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("Short"), stopReason("end_turn") + messageStop} << false << sse << "Short" << ""
        << "" << complete;
    QTest::newRow("gemini: MAX_TOKENS") << int(ModelType::gemini)
        << QList<QByteArray>{geminiLine("Long"), geminiLine(" text", "MAX_TOKENS")} << false << sse << "Long text" << ""
        << "" << length;
    QTest::newRow("gemini: SAFETY") << int(ModelType::gemini)
        << QList<QByteArray>{geminiLine("Some"), geminiLine("", "SAFETY")} << false << sse << "Some" << "" << ""
        << filtered;
    QTest::newRow("gemini: RECITATION") << int(ModelType::gemini) << QList<QByteArray>{geminiLine("Some", "RECITATION")}
        << false << sse << "Some" << "" << "" << int(ReplyStop::Kind::Blocked);
    QTest::newRow("gemini: BLOCKLIST") << int(ModelType::gemini)
        << QList<QByteArray>{geminiLine("Some"), geminiLine("", "BLOCKLIST")} << false << sse << "Some" << "" << ""
        << int(ReplyStop::Kind::Blocked);
    QTest::newRow("claude: refusal") << int(ModelType::claude)
        << QList<QByteArray>{anthropicTextDelta("I can't"), stopReason("refusal") + messageStop} << false << sse
        << "I can't" << "" << "" << int(ReplyStop::Kind::Refusal);
    QTest::newRow("gemini: another reason") << int(ModelType::gemini)
        << QList<QByteArray>{geminiLine("Some", "MALFORMED_FUNCTION_CALL")} << false << sse << "Some" << "" << ""
        << other;
}

void TestAllAIService::answersReadAsTheProvidersMeanThem()
{
    QFETCH(int, type);
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(bool, hold);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, detail);
    QFETCH(int, stop);

    FakeAiReply reply = FakeAiReply::events(blocks, 20);
    reply.contentType = contentType;
    if (hold)
        reply.hold();
    m_fake->setReply(reply);
    AllAIService service(m_proxy.get());
    auto stream = send(service, userModel(ModelType(type), m_fake->baseUrl()));
    StreamProbe probe(stream.get());
    // Well within the idle limit (600 s): an answer that ends only there fails here.
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces.join(QString()), text);
    if (error.isEmpty()) {
        QCOMPARE(probe.error, QString());
        QCOMPARE(stream->state(), ReplyStream::State::Finished);
        QCOMPARE(int(stream->stop().kind), stop);
    } else {
        QVERIFY2(probe.error.contains(error), qPrintable(probe.error));
        QCOMPARE(stream->state(), ReplyStream::State::Failed);
        if (!detail.isEmpty())
            QCOMPARE(stream->errorDetail(), detail);
    }
}

void TestAllAIService::streamShapesInEveryReadSplit_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("contentLength"); // the body's length is announced (else chunked)
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stop");           // ReplyStop::Kind of a reply that completed
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("error");      // a part of the failure text; empty for none

    const auto crlf = [](QByteArray body) { return body.replace("\n", "\r\n"); };
    const auto chunk = [](const QString &content, const QJsonValue &finish = QJsonValue::Null) {
        return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"delta", QJsonObject{{"content", content}}},
                                                                         {"finish_reason", finish}}}}});
    };
    const auto stopReason = [&](const QString &reason) {
        return anthropicEvent("message_delta", {{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", reason}}}});
    };
    const QByteArray messageStop = anthropicEvent("message_stop", {{"type", "message_stop"}});
    const QByteArray done = "data: [DONE]\n\n";
    const QByteArray bom = "\xEF\xBB\xBF";
    const int complete = int(ReplyStop::Kind::Complete);

    // A line of spaces and a tab inside an event is a line like any other: the event goes on.
    QTest::newRow("openai: a line of blanks inside an event") << int(ModelType::openai)
        << crlf(chunk(QString::fromUtf8("Grüße, ")) + "data: {\"choices\":[{\"index\":0,\n \t \n"
                "data: \"delta\":{\"content\":\"w\xC3\xB6rld\"},\"finish_reason\":\"length\"}]}\n\n" + done)
        << false << QString::fromUtf8("Grüße, wörld") << int(ReplyStop::Kind::Length) << "length" << "";
    // "event" alone names no event: the error named before it is gone.
    QTest::newRow("claude: an event line without a colon") << int(ModelType::claude)
        << crlf("event: error\nevent\ndata: {\"type\":\"ping\"}\n\n" + anthropicTextDelta(QString::fromUtf8("naïve"))
                + stopReason("end_turn") + messageStop)
        << false << QString::fromUtf8("naïve") << complete << "" << "";
    // A byte-order mark is skipped at the start of the stream only; further on, the line it
    // starts names a field of its own, which is ignored.
    QTest::newRow("openai: byte-order marks") << int(ModelType::openai)
        << crlf(bom + chunk(QString::fromUtf8("Olá")) + bom + chunk(" ignored") + chunk(" mundo", "stop") + done)
        << false << QString::fromUtf8("Olá mundo") << complete << "" << "";
    QTest::newRow("claude: refusal") << int(ModelType::claude)
        << crlf(anthropicTextDelta(QString::fromUtf8("Je ne peux pas… ")) + stopReason("refusal") + messageStop) << false
        << QString::fromUtf8("Je ne peux pas… ") << int(ReplyStop::Kind::Refusal) << "refusal" << "";
    QTest::newRow("claude: max_tokens") << int(ModelType::claude)
        << crlf(anthropicTextDelta(QString::fromUtf8("Долгий ")) + stopReason("max_tokens") + messageStop) << false
        << QString::fromUtf8("Долгий ") << int(ReplyStop::Kind::Length) << "max_tokens" << "";
    const QByteArray blocked = crlf(ai_answers::dataLine(
        {{"promptFeedback", QJsonObject{{"blockReason", "PROHIBITED_CONTENT"}}},
         {"usageMetadata", QJsonObject{{"promptTokenCount", 8}, {"totalTokenCount", 8}}},
         {"modelVersion", "gemini-2.0-flash"}}));
    for (const bool announced : {false, true}) {
        QTest::addRow("gemini: a blocked prompt, %s", announced ? "Content-Length" : "chunked") << int(ModelType::gemini)
            << blocked << announced << "" << int(ReplyStop::Kind::PromptBlocked) << "PROHIBITED_CONTENT" << "";
    }
    QTest::newRow("gemini: MAX_TOKENS") << int(ModelType::gemini)
        << ai_answers::geminiCandidates({QString::fromUtf8("日本"), QString::fromUtf8("語")}).replace("\"STOP\"", "\"MAX_TOKENS\"")
        << true << QString::fromUtf8("日本語") << int(ReplyStop::Kind::Length) << "MAX_TOKENS" << "";
    // Every code point of a piece reaches the reply, a U+FEFF that starts a piece too; bytes
    // that are no UTF-8 read as the standard decoder reads them: the first two bytes of a
    // three-byte character, cut off by a letter, are one U+FFFD.
    const QString mark = QString(QChar(0xFEFF));
    const QByteArray cut = "\xE2\x82"; // of U+20AC
    const auto withCut = [&cut](QByteArray body) { return body.replace("@", cut); };
    const QString replacement = QString(QChar(QChar::ReplacementCharacter));
    const QString marked = QStringLiteral("Hel") + mark + QStringLiteral("lo w") + mark + QStringLiteral("orld");
    const QString cutText = QStringLiteral("5 ") + replacement + QStringLiteral("x, ") + replacement;
    QTest::newRow("openai: U+FEFF inside a word") << int(ModelType::openai)
        << crlf(chunk("Hel") + chunk(mark + "lo w" + mark + "orld", "stop") + done) << false << marked << complete << "" << "";
    QTest::newRow("openai: a character cut short") << int(ModelType::openai)
        << withCut(crlf(chunk("5 @x, @", "stop") + done)) << false << cutText << complete << "" << "";
    QTest::newRow("claude: U+FEFF inside a word") << int(ModelType::claude)
        << crlf(anthropicTextDelta("Hel") + anthropicTextDelta(mark + "lo w" + mark + "orld") + stopReason("end_turn") + messageStop)
        << false << marked << complete << "" << "";
    QTest::newRow("claude: a character cut short") << int(ModelType::claude)
        << withCut(crlf(anthropicTextDelta("5 @x, @") + stopReason("end_turn") + messageStop)) << false << cutText << complete
        << "" << "";
    QTest::newRow("gemini: U+FEFF inside a word") << int(ModelType::gemini)
        << ai_answers::geminiCandidates({"Hel", mark + "lo w" + mark + "orld"}) << true << marked << complete << "" << "";
    QTest::newRow("gemini: a character cut short") << int(ModelType::gemini)
        << withCut(ai_answers::geminiCandidates({"5 @x, @"})) << true << cutText << complete << "" << "";
    QTest::newRow("openai: the body ends before its end") << int(ModelType::openai)
        << crlf(chunk(QString::fromUtf8("Hallo Wélt"))) << false << QString::fromUtf8("Hallo Wélt") << complete << ""
        << ProviderStreamReader::kCutText;
}

void TestAllAIService::streamShapesInEveryReadSplit()
{
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    QFETCH(bool, contentLength);
    QFETCH(QString, text);
    QFETCH(int, stop);
    QFETCH(QString, reason);
    QFETCH(QString, error);

    const auto check = [&](const QString &how, const QString &gotText, const ReplyStop &gotStop, const QString &gotError) {
        const QByteArray where = how.toUtf8();
        QVERIFY2(gotText == text, where + ": " + gotText.toUtf8());
        if (error.isEmpty()) {
            QVERIFY2(gotError.isEmpty(), where + ": " + gotError.toUtf8());
            QVERIFY2(int(gotStop.kind) == stop && gotStop.reason == reason, where + ": " + gotStop.reason.toUtf8());
        } else {
            QVERIFY2(gotError.contains(error), where + ": " + gotError.toUtf8());
        }
    };
    const std::optional<qint64> length = contentLength ? std::optional<qint64>(body.size()) : std::nullopt;
    const QList<QPair<QString, QList<QByteArray>>> splits = readSplits(body);
    QVERIFY(splits.size() >= 3);
    for (const auto &[name, blocks] : splits) {
        const std::unique_ptr<StreamReader> reader = readerFor(ModelType(type));
        const ReadOutcome o = readAnswer(*reader, blocks, length);
        check(name, o.text, o.stop, o.error);
    }
    if (QTest::currentTestFailed())
        return;

    // The same bytes from the fake provider, a CR and its LF (or the byte after) in two writes.
    FakeAiReply reply = FakeAiReply::events(splits.at(1).second, 5);
    reply.framing = contentLength ? FakeAiReply::Framing::ContentLength : FakeAiReply::Framing::Chunked;
    m_fake->setReply(reply);
    AllAIService service(m_proxy.get());
    auto stream = send(service, userModel(ModelType(type), m_fake->baseUrl()));
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    check("from the fake", probe.pieces.join(QString()), stream->stop(), probe.error);
}

void TestAllAIService::cancelThroughTheProxy()
{
    setProxyRunning(true);
    const QJsonObject first{{"delta", QJsonObject{{"content", "first"}}}};
    m_fake->setReply(FakeAiReply::events(ai_answers::dataLine({{"choices", QJsonArray{first}}})).hold());
    AllAIService service(m_proxy.get());
    auto stream = send(service, userModel(ModelType::openai, "http://api.provider.test/v1"));
    StreamProbe probe(stream.get());
    QTRY_COMPARE_WITH_TIMEOUT(probe.pieces, QStringList{"first"}, kWait);
    QVERIFY(m_fake->lastRequest().viaProxy);
    stream->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closedByClient(), 1, kWait);
    QVERIFY(!probe.ended);
}

void TestAllAIService::anthropicAddressAndTokenLimit()
{
    struct Case {
        QString basePath;
        qint64 maxTokens;
        std::optional<qint64> cap;
        QString path;
        qint64 sent;
    };
    const QList<Case> cases{
        // Above the most any current model writes: capped, so that the provider does not refuse.
        {"/v1", 409600, std::nullopt, "/v1/messages", 128000},
        // A limit a current model can write is sent as set: a reply is never cut short silently.
        {"/v1", 32000, std::nullopt, "/v1/messages", 32000},
        {"/v1", 128000, std::nullopt, "/v1/messages", 128000},
        {"/v1/", 500, std::nullopt, "/v1/messages", 500},
        {"/proxy", 409600, 1000, "/proxy/v1/messages", 1000},
        {"", 0, std::nullopt, "/v1/messages", 1000}, // no limit of its own: the cap
    };
    AllAIService service(m_proxy.get());
    for (const Case &c : cases) {
        if (c.cap)
            AppSetting::setUserIntConfig(AnthropicClient::kMaxTokensCapKey, *c.cap);
        m_fake->setReply(FakeAiReply::events(ai_answers::anthropicEvents({"ok"})));
        AIModel model = userModel(ModelType::claude, m_fake->baseUrl() + c.basePath);
        model.maxTokens = c.maxTokens;
        auto stream = send(service, model);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        QCOMPARE(probe.pieces, QStringList{"ok"});
        QCOMPARE(m_fake->lastRequest().path, c.path);
        QCOMPARE(m_fake->lastRequest().json.value("max_tokens").toInteger(), c.sent);
    }
}

void TestAllAIService::twoGeminiChatsAtOnce()
{
    // Chat A gets its first piece and then waits; chat B streams all of its reply meanwhile.
    // (The chunk with the finish reason is the last one read.)
    const auto firstChunk = [](const QByteArray &answer) { return answer.left(answer.indexOf("\r\n\r\n") + 4); };
    m_fake->setHandler([firstChunk](const FakeAiRequest &r) {
        if (r.path.contains("gemini-a")) {
            const QByteArray answer = ai_answers::geminiCandidates({"A1", "A2"});
            FakeAiReply reply = FakeAiReply::events(firstChunk(answer));
            return reply.pause(60000).write(answer.mid(firstChunk(answer).size()));
        }
        const QByteArray answer = ai_answers::geminiCandidates({"B1", "B2"});
        return FakeAiReply::events({firstChunk(answer), answer.mid(firstChunk(answer).size())}, 30);
    });
    AIModel a = userModel(ModelType::gemini, m_fake->baseUrl());
    a.modelId = "gemini-a";
    a.apiKey = "key-of-chat-a";
    AIModel b = userModel(ModelType::gemini, m_fake->baseUrl() + "/v1");
    b.modelId = "gemini-b";
    b.apiKey = "key-of-chat-b";

    AllAIService chatA(m_proxy.get());
    AllAIService chatB(m_proxy.get());
    auto streamA = send(chatA, a);
    StreamProbe probeA(streamA.get());
    QTRY_COMPARE_WITH_TIMEOUT(probeA.pieces, QStringList{"A1"}, kWait);
    auto streamB = send(chatB, b);
    StreamProbe probeB(streamB.get());
    QTRY_VERIFY_WITH_TIMEOUT(probeB.ended, kWait);
    QCOMPARE(probeB.pieces, (QStringList{"B1", "B2"}));
    QCOMPARE(probeB.error, QString());
    QVERIFY(streamA->isRunning());
    QCOMPARE(probeA.pieces, QStringList{"A1"});

    QCOMPARE(m_fake->requests().size(), 2);
    const FakeAiRequest ra = m_fake->requests().at(0);
    const FakeAiRequest rb = m_fake->requests().at(1);
    QCOMPARE(ra.path, QString("/v1beta/models/gemini-a:streamGenerateContent"));
    QCOMPARE(ra.header("x-goog-api-key"), QByteArray("key-of-chat-a"));
    QCOMPARE(rb.path, QString("/v1/models/gemini-b:streamGenerateContent"));
    QCOMPARE(rb.header("x-goog-api-key"), QByteArray("key-of-chat-b"));
    streamA->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closedByClient(), 1, kWait);
}

void TestAllAIService::keysStayOutOfFailures()
{
    testing::LogCapture log;
    const QByteArray echoed = "{\"error\":{\"message\":\"Incorrect API key provided: " + kUserKey.toUtf8() + "\"}}";
    QStringList errors;
    for (ModelType type : {ModelType::openai, ModelType::claude, ModelType::gemini}) {
        for (const FakeAiReply &reply :
             {FakeAiReply::error(401, echoed), FakeAiReply::events(ai_answers::dataLine(
                                                   QJsonObject{{"error", QJsonObject{{"key", kUserKey}}}}))}) {
            m_fake->setReply(reply);
            AllAIService service(m_proxy.get());
            auto stream = send(service, userModel(type, m_fake->baseUrl()));
            StreamProbe probe(stream.get());
            QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
            errors << probe.error;
        }
    }
    for (const QString &e : errors) {
        QVERIFY(!e.isEmpty());
        QVERIFY2(!e.contains(kUserKey), qPrintable(e));
        QVERIFY2(e.contains("***"), qPrintable(e));
    }
    QCOMPARE(log.firstLineContainingAny({kUserKey}), QString());
}

// The relay address carries the user id, the device id (the key) and the day's token: a relay
// on plain http of another machine is refused before anything is sent, whatever the setting
// says. A user's own model on plain http is the user's choice (its form warns) and is built.
void TestAllAIService::relayNeverTakesTheKeyOverPlainHttp()
{
    AppSetting::setUserStringConfig("proxy_urls", "http://relay.example.com");
    AppSetting::setUserIntConfig("proxyurl_index", 0);
    AllAIService service(m_proxy.get());
    std::optional<QString> failure;
    try {
        testing::await(service.setAIModel(builtIn("gpt-4"), "macOS", kVersion));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains(QLatin1String("http://relay.example.com")) && !failure->contains(kDevice), qPrintable(*failure));
    QVERIFY(!service.model());
    const std::unique_ptr<ReplyStream> stream = service.chatStream("Hi", {});
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.error.isEmpty(), kWait);

    testing::await(service.setAIModel(userModel(ModelType::openai, "http://llm.example.com/v1"), "macOS", kVersion));
    QVERIFY(service.model());
    QCOMPARE(m_fake->requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestAllAIService)
#include "tst_all_ai_service.moc"
