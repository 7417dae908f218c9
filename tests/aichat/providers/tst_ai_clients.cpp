#include "aichat/providers/ai_chat_error.h"
#include "aichat/providers/provider_stream_reader.h"
#include "aichat/providers/qwen_service.h"
#include "aichat/providers/text_chat_model.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

constexpr int kWait = 15000; // generous: the machine is shared

// Everything a reply stream signalled, in order: "piece:…", "error:…", "end".
class StreamProbe {
public:
    explicit StreamProbe(ReplyStream *stream)
    {
        QObject::connect(stream, &ReplyStream::piece, stream, [this](const QString &p) {
            pieces << p;
            events << "piece:" + p;
        });
        QObject::connect(stream, &ReplyStream::errorOccurred, stream, [this](const QString &e) {
            error = e;
            events << "error:" + e;
        });
        QObject::connect(stream, &ReplyStream::finished, stream, [this] {
            ended = true;
            events << "end";
        });
    }
    QStringList pieces;
    QStringList events;
    QString error;
    bool ended = false;
};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray qwenEvent(const QString &content)
{
    return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}});
}

QByteArray cloudEvent(const QString &response)
{
    return ai_answers::dataLine({{"response", response}});
}

const QString kQwenPath = QStringLiteral("/compatible-mode/v1/chat/completions");
const QString kModel = QStringLiteral("@cf/meta/llama-3.3-70b-instruct-fp8-fast");

} // namespace

class TestAiClients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void streamsAgainstTheFake_data();
    void streamsAgainstTheFake();

    void slowTrickleArrivesWhole();
    void qwenRequest();
    void qwenWithoutPathPostsToItsBase();
    void cloudAiRequest();
    void textChatModelNeedsAccountAndKey_data();
    void textChatModelNeedsAccountAndKey();
    void historyRoles();
    void conversationKeepsTheReply();

    void cancelStopsTheRequest_data();
    void cancelStopsTheRequest();
    void stalledAnswerEndsAtTheIdleLimit();
    void refusedConnection();
    void keysStayOutOfErrorsAndLogs();

    void fakeServesAsHttpProxy();

private:
    std::unique_ptr<ReplyStream> startQwen(const QString &key = "sk-qwen", const QList<QJsonObject> &history = {});
    std::unique_ptr<TextChatModel> cloudModel(const QString &account = "acc", const QString &key = "cf-key");

    std::unique_ptr<FakeAiProvider> m_fake;
};

void TestAiClients::init()
{
    m_fake = std::make_unique<FakeAiProvider>();
    QVERIFY(m_fake->listen());
}

void TestAiClients::cleanup()
{
    m_fake.reset();
}

std::unique_ptr<ReplyStream> TestAiClients::startQwen(const QString &key, const QList<QJsonObject> &history)
{
    QwenService qwen(key, m_fake->baseUrl(), kQwenPath, "qwen-turbo");
    // The stream outlives its client.
    return qwen.chatStream("Hi", history);
}

std::unique_ptr<TextChatModel> TestAiClients::cloudModel(const QString &account, const QString &key)
{
    return std::make_unique<TextChatModel>(account, key, m_fake->baseUrl(), 2048, kModel, 0.5);
}

void TestAiClients::streamsAgainstTheFake_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error"); // an exact text, or a prefix when it ends in "…"

    const int chunked = int(FakeAiReply::Framing::Chunked);
    const int length = int(FakeAiReply::Framing::ContentLength);
    const QByteArray done = "data: [DONE]\n\n";
    const QByteArray hello = qwenEvent("Hello");

    QTest::newRow("qwen: event split between two blocks")
        << "qwen" << 200 << QList<QByteArray>{hello.left(25), hello.mid(25) + done} << chunked << false
        << QStringList{"Hello"} << "";
    const QByteArray smile = cloudEvent(QString::fromUtf8("a\xF0\x9F\x98\x80z"));
    const qsizetype at = smile.indexOf("\xF0");
    for (int i = 1; i <= 3; ++i) {
        QTest::addRow("cloud: 4-byte character split after its byte %d", i)
            << "cloud" << 200 << QList<QByteArray>{smile.left(at + i), smile.mid(at + i) + done} << chunked << false
            << QStringList{QString::fromUtf8("a\xF0\x9F\x98\x80z")} << "";
    }
    QTest::newRow("qwen: data: without the space is skipped")
        << "qwen" << 200 << QList<QByteArray>{"data:" + hello.mid(6) + "data:[DONE]\n\n", qwenEvent("b") + done}
        << chunked << false << QStringList{"b"} << "";
    QTest::newRow("qwen: [DONE] then trailing bytes")
        << "qwen" << 200 << QList<QByteArray>{qwenEvent("a") + done + qwenEvent("late"), qwenEvent("later")} << chunked
        << false << QStringList{"a"} << "";
    QTest::newRow("cloud: [DONE] then trailing bytes")
        << "cloud" << 200 << QList<QByteArray>{cloudEvent("a") + done + cloudEvent("tail"), cloudEvent("dropped")}
        << chunked << false << QStringList{"a", "tail"} << "";
    QTest::newRow("qwen: usage-only last event") << "qwen" << 200 << QList<QByteArray>{ai_answers::qwenChunks({"Hi"})}
                                                 << chunked << false << QStringList{"", "Hi"} << "";
    QTest::newRow("qwen: OpenAI-compatible chunks") << "qwen" << 200 << QList<QByteArray>{ai_answers::openAiChunks({"x", "y"})}
                                                    << chunked << false << QStringList{"", "x", "y"} << "";
    QTest::newRow("qwen: 401") << "qwen" << 401 << QList<QByteArray>{R"({"error":{"code":"invalid_api_key"}})"} << length
                               << false << QStringList{} << "Exception: Invalid Qwen API key. Please check your credentials.";
    QTest::newRow("qwen: 500") << "qwen" << 500 << QList<QByteArray>{R"({"error":"boom"})"} << length << false
                               << QStringList{}
                               << "Exception: Qwen API error: Request failed with status code 500 (Internal Server Error)";
    QTest::newRow("cloud: 201") << "cloud" << 201 << QList<QByteArray>{cloudEvent("never")} << length << false
                                << QStringList{} << "Error in chat stream: Exception: HTTP error 201";
    QTest::newRow("cloud: 403") << "cloud" << 403 << QList<QByteArray>{} << length << false << QStringList{}
                                << "Error in chat stream: Exception: HTTP error 403";
    QTest::newRow("cloud: empty response") << "cloud" << 200 << QList<QByteArray>{cloudEvent("") + done} << chunked
                                           << false << QStringList{} << "";
    QTest::newRow("cloud: events without response")
        << "cloud" << 200 << QList<QByteArray>{ai_answers::dataLine({{"p", "x"}}) + done} << chunked << false
        << QStringList{} << "";
    QTest::newRow("qwen: connection closed mid-event")
        << "qwen" << 200 << QList<QByteArray>{qwenEvent("a"), hello.left(20)} << chunked << true << QStringList{"a"}
        << "Exception: Qwen API error: …";
    QTest::newRow("cloud: connection closed mid-event")
        << "cloud" << 200 << QList<QByteArray>{cloudEvent("a"), cloudEvent("b").left(15)} << chunked << true
        << QStringList{"a"} << "Error in chat stream: …";
    // Announced 1000 bytes, sent fewer.
    QTest::newRow("cloud: body shorter than its length")
        << "cloud" << 200 << QList<QByteArray>{cloudEvent("a"), cloudEvent("b").left(15)} << length << true
        << QStringList{"a"} << "Error in chat stream: Connection closed";
    // Both answers end with "[DONE]": a whole body without it was cut short, and what
    // arrived passes on before the error.
    const QString qwenCut = QStringLiteral("Exception: Qwen API error: ") + ProviderStreamReader::kCutText;
    const QString cloudCut = QStringLiteral("Error in chat stream: Exception: ") + ProviderStreamReader::kCutText;
    QTest::newRow("qwen: body ends mid-line") << "qwen" << 200 << QList<QByteArray>{qwenEvent("a") + hello.trimmed()}
                                              << length << false << QStringList{"a"} << qwenCut;
    QTest::newRow("cloud: body ends mid-line") << "cloud" << 200 << QList<QByteArray>{cloudEvent("a") + cloudEvent("b").trimmed()}
                                               << length << false << QStringList{"a", "b"} << cloudCut;
    QTest::newRow("qwen: body ends after one event") << "qwen" << 200 << QList<QByteArray>{qwenEvent("a")} << chunked
                                                     << false << QStringList{"a"} << qwenCut;
    QTest::newRow("cloud: body ends after one event") << "cloud" << 200 << QList<QByteArray>{cloudEvent("a")} << chunked
                                                      << false << QStringList{"a"} << cloudCut;
    const QByteArray garbage = QByteArray::fromHex("89504e470d0a1a0a00ff20676172626167650a");
    // A body without any event is no reply, and says what it was.
    QTest::newRow("qwen: garbage bytes") << "qwen" << 200 << QList<QByteArray>{garbage} << length << false
                                         << QStringList{}
                                         << "Exception: Qwen API error: " + ProviderStreamReader::kNoEventText + ": …";
    QTest::newRow("cloud: garbage bytes") << "cloud" << 200 << QList<QByteArray>{garbage} << length << false
                                          << QStringList{} << cloudCut;
}

void TestAiClients::streamsAgainstTheFake()
{
    QFETCH(QString, client);
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(int, framing);
    QFETCH(bool, cut);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);

    FakeAiReply reply = FakeAiReply::events(blocks, 60);
    reply.status = status;
    reply.framing = FakeAiReply::Framing(framing);
    if (cut) {
        reply.cut();
        reply.announcedLength = 1000;
    }
    m_fake->setReply(reply);

    testing::LogCapture log;
    std::unique_ptr<TextChatModel> cloud;
    std::unique_ptr<ReplyStream> stream;
    if (client == "qwen") {
        stream = startQwen();
    } else {
        cloud = cloudModel();
        stream = cloud->chatStream("Hi");
    }
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces, pieces);
    if (error.endsWith(QChar(0x2026))) {
        QVERIFY2(probe.error.startsWith(error.chopped(1)), qPrintable(probe.error));
        QVERIFY(probe.error.size() > error.size());
    } else {
        QCOMPARE(probe.error, error);
    }
    QCOMPARE(stream->state(), error.isEmpty() ? ReplyStream::State::Finished : ReplyStream::State::Failed);
    QCOMPARE(probe.events.last(), QString("end"));
    if (client == "cloud" && cut)
        QVERIFY(log.contains("Stream processing error: " + probe.error.mid(QString("Error in chat stream: ").size())));
}

void TestAiClients::slowTrickleArrivesWhole()
{
    const QStringList pieces{QString::fromUtf8("Grüße, "), QString::fromUtf8("世界 😀"), "!"};
    FakeAiReply reply;
    reply.trickle(ai_answers::cloudAiEvents(pieces), 3, 2);
    m_fake->setReply(reply);
    auto model = cloudModel();
    auto stream = model->chatStream("Hi");
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces, pieces);
    QCOMPARE(probe.error, QString());
}

void TestAiClients::qwenRequest()
{
    m_fake->setReply(FakeAiReply::events(ai_answers::qwenChunks({"ok"})));
    const QList<QJsonObject> history{
        {{"role", "system"}, {"content", "be brief"}},
        {{"content", "no role"}},
        {{"role", "assistant"}},
    };
    auto stream = startQwen("sk-qwen-123", history);
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(m_fake->requests().size(), 1);
    const FakeAiRequest r = m_fake->lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, kQwenPath);
    QCOMPARE(r.header("authorization"), QByteArray("Bearer sk-qwen-123"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    QCOMPARE(r.header("accept"), QByteArray("text/event-stream"));
    QCOMPARE(r.header("cache-control"), QByteArray("no-cache"));
    QCOMPARE(r.header("connection").toLower(), QByteArray("keep-alive"));
    const QJsonObject expected{
        {"model", "qwen-turbo"},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", "be brief"}},
                                QJsonObject{{"role", "user"}, {"content", "no role"}},
                                QJsonObject{{"role", "assistant"}, {"content", ""}},
                                QJsonObject{{"role", "user"}, {"content", "Hi"}}}},
        {"stream", true},
        {"stream_options", QJsonObject{{"include_usage", true}}},
    };
    QCOMPARE(r.json, expected);
    QVERIFY(!r.viaProxy);
}

void TestAiClients::qwenWithoutPathPostsToItsBase()
{
    m_fake->setReply(FakeAiReply::events(ai_answers::qwenChunks({"ok"})));
    QwenService qwen("k", m_fake->baseUrl() + "/my/endpoint", QString(), "m");
    auto stream = qwen.chatStream("Hi", {});
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(m_fake->lastRequest().path, QString("/my/endpoint"));
    QCOMPARE(probe.pieces, (QStringList{"", "ok"}));
}

void TestAiClients::cloudAiRequest()
{
    m_fake->setReply(FakeAiReply::events(ai_answers::cloudAiEvents({"fine"})));
    auto model = std::make_unique<TextChatModel>(" acc ", "cf-key", m_fake->baseUrl(), 2048, kModel, 0.5);
    QCOMPARE(model->baseUrl(), m_fake->baseUrl() + "/client/v4/accounts/ acc /ai/run");
    auto stream = model->chatStream("Hi");
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces, QStringList{"fine"});
    const FakeAiRequest r = m_fake->lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, "/client/v4/accounts/ acc /ai/run/" + kModel);
    QCOMPARE(r.header("authorization"), QByteArray("Bearer cf-key"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(r.header("accept"), QByteArray("text/event-stream"));
    const QJsonObject expected{
        {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Hi"}}}},
        {"max_tokens", 2048},
        {"temperature", 0.5},
        {"stream", true},
    };
    QCOMPARE(r.json, expected);
}

void TestAiClients::textChatModelNeedsAccountAndKey_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank account") << " \t" << "k" << "Account ID cannot be empty";
    QTest::newRow("empty account, empty key") << "" << "" << "Account ID cannot be empty";
    QTest::newRow("blank key") << "acc" << "  " << "API Key cannot be empty";
}

void TestAiClients::textChatModelNeedsAccountAndKey()
{
    QFETCH(QString, account);
    QFETCH(QString, key);
    QFETCH(QString, message);
    try {
        TextChatModel model(account, key, m_fake->baseUrl(), 10, kModel, 0.7);
        QFAIL("created without an account id or key");
    } catch (const AIChatError &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(e.text(), "Exception: " + message);
    }
}

void TestAiClients::historyRoles()
{
    auto model = cloudModel();
    model->loadMessages({{{"role", "user"}, {"content", "q"}},
                         {{"role", "system"}, {"content", "s"}},
                         {{"role", "assistant"}, {"content", "a"}}});
    QCOMPARE(model->messages(), (QList<ChatMessage>{{Role::user, "q"}, {Role::assistant, "s"}, {Role::assistant, "a"}}));

    m_fake->setReply(FakeAiReply::events(ai_answers::cloudAiEvents({"r"})));
    auto stream = model->chatStream("next");
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    const QJsonArray sent = m_fake->lastRequest().json.value("messages").toArray();
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent.at(1).toObject(), (QJsonObject{{"role", "assistant"}, {"content", "s"}}));

    const QList<ChatMessage> before = model->messages();
    for (const QJsonObject &bad : {QJsonObject{{"role", ""}, {"content", "x"}}, QJsonObject{{"content", "x"}},
                                   QJsonObject{{"role", "tool"}, {"content", "x"}}}) {
        try {
            model->loadMessages({{{"role", "user"}, {"content", "ok"}}, bad});
            QFAIL("an invalid role was read");
        } catch (const AIChatError &e) {
            QCOMPARE(e.message(), QString("Invalid role"));
        }
    }
    QCOMPARE(model->messages(), before);
}

void TestAiClients::conversationKeepsTheReply()
{
    auto model = cloudModel();
    model->loadMessages({{{"role", "user"}, {"content", "q"}}});
    m_fake->setReply(FakeAiReply::events({cloudEvent("Hel"), cloudEvent("lo") + "data: [DONE]\n\n"}, 30));
    auto stream = model->chatStream("again");
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(model->messages(),
             (QList<ChatMessage>{{Role::user, "q"}, {Role::user, "again"}, {Role::assistant, "Hello"}}));

    // A failed reply keeps the user's text and adds nothing else.
    m_fake->setReply(FakeAiReply::error(500));
    auto failed = model->chatStream("third");
    StreamProbe failedProbe(failed.get());
    QTRY_VERIFY_WITH_TIMEOUT(failedProbe.ended, kWait);
    QCOMPARE(model->messages().size(), 4);
    QCOMPARE(model->messages().last(), (ChatMessage{Role::user, "third"}));

    // A stream may outlive its model.
    m_fake->setReply(FakeAiReply::events({cloudEvent("x"), cloudEvent("y")}, 100));
    auto orphan = model->chatStream("fourth");
    StreamProbe orphanProbe(orphan.get());
    model.reset();
    QTRY_VERIFY_WITH_TIMEOUT(orphanProbe.ended, kWait);
    QCOMPARE(orphanProbe.pieces, (QStringList{"x", "y"}));
}

void TestAiClients::cancelStopsTheRequest_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("destroy");
    QTest::newRow("qwen, cancel") << "qwen" << false;
    QTest::newRow("qwen, destroy") << "qwen" << true;
    QTest::newRow("cloud, cancel") << "cloud" << false;
    QTest::newRow("cloud, destroy") << "cloud" << true;
}

void TestAiClients::cancelStopsTheRequest()
{
    QFETCH(QString, client);
    QFETCH(bool, destroy);
    const QByteArray first = client == "qwen" ? qwenEvent("first") : cloudEvent("first");
    const QByteArray more = client == "qwen" ? qwenEvent("more") : cloudEvent("more");
    // One piece, then more a little later, and then the answer stays open.
    m_fake->setReply(FakeAiReply::events({first, more, more}, 150).hold());

    std::unique_ptr<TextChatModel> cloud;
    std::unique_ptr<ReplyStream> stream = client == "qwen" ? startQwen() : (cloud = cloudModel())->chatStream("Hi");
    StreamProbe probe(stream.get());
    QObject::connect(stream.get(), &ReplyStream::piece, stream.get(), [&](const QString &) {
        if (destroy)
            stream.reset(); // at once, from inside the stream's own signal
        else
            stream->cancel();
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closedByClient(), 1, kWait);
    QTest::qWait(400); // time for the later pieces, had the request gone on
    QCOMPARE(probe.events, QStringList{"piece:first"});
    QVERIFY(!probe.ended);
    if (!destroy)
        QCOMPARE(stream->state(), ReplyStream::State::Cancelled);
    if (cloud)
        QCOMPARE(cloud->messages().size(), 1); // the user's text, no reply
}

void TestAiClients::stalledAnswerEndsAtTheIdleLimit()
{
    m_fake->setReply(FakeAiReply::events(qwenEvent("a")).hold());
    QwenService qwen("k", m_fake->baseUrl(), kQwenPath, "m");
    qwen.setTimeouts({std::chrono::seconds(60), std::chrono::milliseconds(300)});
    auto stream = qwen.chatStream("Hi", {});
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.pieces, QStringList{"a"});
    QCOMPARE(probe.error, QString("Exception: Qwen API error: timed out"));

    m_fake->setReply(FakeAiReply::events(cloudEvent("a")).hold());
    auto model = cloudModel();
    model->networkService().setTimeouts({std::chrono::seconds(60), std::chrono::milliseconds(300)});
    auto cloudStream = model->chatStream("Hi");
    StreamProbe cloudProbe(cloudStream.get());
    QTRY_VERIFY_WITH_TIMEOUT(cloudProbe.ended, kWait);
    QCOMPARE(cloudProbe.pieces, QStringList{"a"});
    QCOMPARE(cloudProbe.error, QString("Error in chat stream: timed out"));
}

void TestAiClients::refusedConnection()
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    QwenService qwen("k", base, kQwenPath, "m");
    auto stream = qwen.chatStream("Hi", {});
    StreamProbe probe(stream.get());
    QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
    QCOMPARE(probe.error, QString("Exception: Qwen API error: Connection refused"));

    TextChatModel model("acc", "k", base, 10, kModel, 0.7);
    auto cloudStream = model.chatStream("Hi");
    StreamProbe cloudProbe(cloudStream.get());
    QTRY_VERIFY_WITH_TIMEOUT(cloudProbe.ended, kWait);
    QCOMPARE(cloudProbe.error, QString("Error in chat stream: Connection refused"));
}

void TestAiClients::keysStayOutOfErrorsAndLogs()
{
    const QString secret = QStringLiteral("sk-Secret-9f8e7d6c5b4a");
    testing::LogCapture log;
    QStringList errors;
    const QList<FakeAiReply> replies{FakeAiReply::error(401), FakeAiReply::error(500),
                                     FakeAiReply::events({qwenEvent("a") + "data: {bad\n"}).cut()};
    for (const FakeAiReply &reply : replies) {
        m_fake->setReply(reply);
        auto stream = startQwen(secret);
        StreamProbe probe(stream.get());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ended, kWait);
        errors << probe.error;
        TextChatModel model("acc", secret, m_fake->baseUrl(), 10, kModel, 0.7);
        auto cloudStream = model.chatStream("Hi");
        StreamProbe cloudProbe(cloudStream.get());
        QTRY_VERIFY_WITH_TIMEOUT(cloudProbe.ended, kWait);
        errors << cloudProbe.error;
    }
    QCOMPARE(m_fake->lastRequest().header("authorization"), "Bearer " + secret.toUtf8());
    // The refused answers always fail; whether a stream cut right after its last event
    // fails or ends depends on when the client sees the close.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(!errors.at(i).isEmpty(), qPrintable(QString::number(i)));
    for (const QString &e : errors)
        QVERIFY2(!e.contains(secret), qPrintable(e));
    QCOMPARE(log.firstLineContainingAny({secret}), QString());
}

void TestAiClients::fakeServesAsHttpProxy()
{
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"via proxy"})));
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_fake->port()));

    // Plain HTTP: the absolute-form request is answered as if the fake were the host.
    QNetworkRequest request(QUrl("http://api.provider.test/v1/chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = manager.post(request, QByteArray(R"({"model":"m"})"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWait);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(reply->readAll().contains("via proxy"));
    reply->deleteLater();
    FakeAiRequest seen = m_fake->lastRequest();
    QVERIFY(seen.viaProxy);
    QCOMPARE(seen.proxyTarget, QByteArray("api.provider.test:80"));
    QCOMPARE(seen.path, QString("/v1/chat/completions"));
    QCOMPARE(seen.json.value("model").toString(), QString("m"));

    // HTTPS: the CONNECT is recorded; the fake holds no certificate, so the hand-shake fails.
    QNetworkReply *secure = manager.get(QNetworkRequest(QUrl("https://api.provider.test/v1/models")));
    QTRY_VERIFY_WITH_TIMEOUT(secure->isFinished(), kWait);
    QVERIFY(secure->error() != QNetworkReply::NoError);
    secure->deleteLater();
    // (The client may try the tunnel more than once.)
    QVERIFY(!m_fake->connectTargets().isEmpty());
    for (const QByteArray &target : m_fake->connectTargets())
        QCOMPARE(target, QByteArray("api.provider.test:443"));
    QCOMPARE(m_fake->tlsTunnelAttempts(), int(m_fake->connectTargets().size()));

    // A tunnel that carries plain HTTP is served.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_fake->port());
    QVERIFY(socket.waitForConnected(kWait));
    socket.write("CONNECT relay.test:8443 HTTP/1.1\r\nHost: relay.test:8443\r\n\r\n"
                 "GET /v1/ping HTTP/1.1\r\nHost: relay.test\r\n\r\n");
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).contains("data: [DONE]"), kWait);
    QVERIFY(received.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK"));
    seen = m_fake->lastRequest();
    QVERIFY(seen.viaProxy);
    QCOMPARE(seen.proxyTarget, QByteArray("relay.test:8443"));
    QCOMPARE(seen.path, QString("/v1/ping"));
}

QTEST_GUILESS_MAIN(TestAiClients)
#include "tst_ai_clients.moc"
