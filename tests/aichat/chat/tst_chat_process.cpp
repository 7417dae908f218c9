#include "aichat/chat/chat_process.h"
#include "aichat/chat/chat_process_registry.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/notebook/notebook_fixture.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(quillon::fakes::FakeAiReply)

using namespace quillon;
using namespace quillon::fakes;

namespace {

constexpr int kWait = 15000; // generous: the machine is shared

const QString kNotebook = QStringLiteral("Default");

struct Report {
    QString chatId;
    bool done;
    QString modelId;
    bool operator==(const Report &o) const { return chatId == o.chatId && done == o.done && modelId == o.modelId; }
};

QString describe(const QList<Report> &reports)
{
    QStringList parts;
    for (const Report &r : reports)
        parts << (r.done ? QStringLiteral("T:") : QStringLiteral("F:")) + r.modelId;
    return parts.join(u' ');
}

AIModel userModel(const QString &baseUrl)
{
    AIModel m;
    m.id = QStringLiteral("custom_1700000000000");
    m.productName = QStringLiteral("My Model");
    m.modelId = QStringLiteral("m-1");
    m.baseUrl = baseUrl;
    m.publisher = QStringLiteral("Custom");
    m.apiKey = QStringLiteral("sk-user-Secret");
    m.type = ModelType::openai;
    return m;
}

QJsonObject entry(const QString &role, const QString &content)
{
    return QJsonObject{{"role", role}, {"content", content}};
}

QString json(const QList<QJsonObject> &entries)
{
    QJsonArray array;
    for (const QJsonObject &e : entries)
        array.append(e);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// "data: " lines written "data:" (the event-stream standard allows both), "event: " too.
QByteArray unspaced(QByteArray body)
{
    return body.replace("data: ", "data:").replace("event: ", "event:");
}

QStringList contents(const QList<QJsonObject> &entries)
{
    QStringList out;
    for (const QJsonObject &e : entries)
        out << e.value("content").toString();
    return out;
}

} // namespace

class TestChatProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void historyWindow_data();
    void historyWindow();
    void replyIsSavedBeforeItsEnd();
    void secondSendWhileSendingIsIgnored();
    void failureTexts_data();
    void failureTexts();
    void failedReplyKeepsItsPieces();
    void buildFailureAddsASystemEntry();
    void cancelRemovesThePendingPair();
    void stoppedReplySaysWhy_data();
    void stoppedReplySaysWhy();
    void notesAreWordedInTheLanguageShown_data();
    void notesAreWordedInTheLanguageShown();
    void stopAfterTheEndKeepsTheExchange();
    void deleteMessage_data();
    void deleteMessage();
    void reloadKeepsRoleContentAndModelName();
    void rowsSavedBeforeNotesGetTheirNotes();
    void chatWithoutConversation_data();
    void chatWithoutConversation();
    void updatedAtForms_data();
    void updatedAtForms();
    void storedUpdateTimes();
    void sendBeforeTheLoadFinished();

    void streamsEndCompleteOrAsErrors_data();
    void streamsEndCompleteOrAsErrors();
    void emptyAnswerInTheHistoryOfAnAnthropicChat();
    void failedFirstReplyLeavesNoEmptyTurn_data();
    void failedFirstReplyLeavesNoEmptyTurn();
    void geminiTokenLimitIsCapped();
    void replyStreamingAtQuitIsKept();

    void registryKeepsTheStreamingProcess();
    void registryDropsIdleProcesses();
    void deletedChatIsNotWrittenBack();

private:
    // A process of the fixture's chat whose reports land in m_reports, loaded.
    ChatProcess *process(const QString &chatId = {});
    void storeConversation(const QList<QJsonObject> &entries, const QString &modelId = QStringLiteral("stored-model"));
    std::optional<QList<QJsonObject>> storedEntries();
    void waitForDone(int count = 1);
    int doneCount() const;

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeAiProvider> m_fake;
    std::unique_ptr<TranslationController> m_translations;
    QString m_chatId;
    QList<Report> m_reports;
    AIModel m_model;
};

void TestChatProcess::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakeAiProvider>();
    QVERIFY(m_fake->listen());
    m_translations = std::make_unique<TranslationController>();
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());

    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(m_dir->path());
    db.initialize();
    Note chat;
    chat.title = QStringLiteral("Chat");
    chat.parentId = QStringLiteral("0");
    chat.createdAt = chat.updatedAt = QDateTime::currentDateTime();
    m_chatId = db.insertNote(kNotebook, chat);
    m_reports.clear();
    m_model = userModel(m_fake->baseUrl());
}

void TestChatProcess::cleanup()
{
    ChatProcessRegistry::instance().resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DatabaseService::instance().closeCurrentDatabase();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_fake.reset();
    m_dir.reset();
    m_settings.reset();
}

ChatProcess *TestChatProcess::process(const QString &chatId)
{
    ChatProcess *p = ChatProcessRegistry::instance().acquire(
        kNotebook, chatId.isEmpty() ? m_chatId : chatId, this,
        [this](const QString &id, bool done, const QString &modelId) { m_reports.append({id, done, modelId}); });
    // The load runs on the next turn of the event loop.
    if (!QTest::qWaitFor([p] { return p->isLoaded(); }, kWait))
        QTest::qFail("the conversation did not load", __FILE__, __LINE__);
    return p;
}

void TestChatProcess::storeConversation(const QList<QJsonObject> &entries, const QString &modelId)
{
    DatabaseService::instance().saveConversation(kNotebook, m_chatId, modelId, json(entries));
}

std::optional<QList<QJsonObject>> TestChatProcess::storedEntries()
{
    const auto row = DatabaseService::instance().getConversation(kNotebook, m_chatId);
    if (!row)
        return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(row->value("messages").toString().toUtf8()).array())
        out << v.toObject();
    return out;
}

int TestChatProcess::doneCount() const
{
    return int(std::count_if(m_reports.begin(), m_reports.end(), [](const Report &r) { return r.done; }));
}

void TestChatProcess::waitForDone(int count)
{
    QTRY_VERIFY_WITH_TIMEOUT(doneCount() >= count, kWait);
}

void TestChatProcess::historyWindow_data()
{
    QTest::addColumn<qint64>("maxHistory");
    QTest::addColumn<int>("sent");
    QTest::newRow("10 of 25") << qint64(10) << 10;
    QTest::newRow("none") << qint64(0) << 0;
    QTest::newRow("negative counts as none") << qint64(-5) << 0;
    QTest::newRow("one") << qint64(1) << 1;
    QTest::newRow("absurd counts as the limit") << qint64(5000000000) << 25;
}

void TestChatProcess::historyWindow()
{
    QFETCH(qint64, maxHistory);
    QFETCH(int, sent);
    AppSetting::setUserIntConfig(QStringLiteral("maxHistory"), maxHistory);
    QList<QJsonObject> stored;
    const QStringList roles{"user", "assistant", "system"};
    for (int i = 0; i < 25; ++i)
        stored << entry(roles.at(i % 3), QStringLiteral("m%1").arg(i));
    storeConversation(stored);

    ChatProcess *p = process();
    QCOMPARE(p->maxHistory(), int(std::clamp<qint64>(maxHistory, 0, ChatProcess::kMaxHistoryLimit)));
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"ok"})));
    testing::await(p->sendMessage("new question", m_model));
    waitForDone();

    const QJsonArray messages = m_fake->lastRequest().json.value("messages").toArray();
    QCOMPARE(messages.size(), sent + 1);
    for (int i = 0; i < sent; ++i)
        QCOMPARE(messages.at(i).toObject().value("content").toString(), QStringLiteral("m%1").arg(25 - sent + i));
    QCOMPARE(messages.last().toObject().value("content").toString(), QStringLiteral("new question"));
}

void TestChatProcess::replyIsSavedBeforeItsEnd()
{
    AppSetting::setUserStringConfig(QStringLiteral("modelId"), QStringLiteral("settings-model"));
    m_fake->setReply(FakeAiReply::events({ai_answers::openAiChunks({"Hel", "lo"})}, 0));
    ChatProcess *p = ChatProcessRegistry::instance().acquire(kNotebook, m_chatId, nullptr, {});
    // At the done report the database already holds the whole reply.
    std::optional<QList<QJsonObject>> storedAtDone;
    p->setOnUpdate([&](const QString &id, bool done, const QString &modelId) {
        m_reports.append({id, done, modelId});
        if (done)
            storedAtDone = storedEntries();
    });
    QTRY_VERIFY_WITH_TIMEOUT(p->isLoaded(), kWait);
    testing::await(p->sendMessage("Hi", m_model));
    QVERIFY(p->isSending());
    waitForDone();
    QVERIFY(!p->isSending());
    QVERIFY(p->updatedAt());

    // load, started, one per piece, done
    const QString id = m_model.id;
    QCOMPARE(m_reports.first(), (Report{m_chatId, false, "settings-model"}));
    QCOMPARE(m_reports.at(1), (Report{m_chatId, false, id}));
    QCOMPARE(m_reports.last(), (Report{m_chatId, true, id}));
    QCOMPARE(doneCount(), 1);
    QVERIFY2(m_reports.size() >= 4, qPrintable(describe(m_reports)));

    QCOMPARE(p->messages().size(), 2);
    const QJsonObject user = p->messages().at(0);
    const QJsonObject answer = p->messages().at(1);
    QCOMPARE(user.value("role").toString(), "user");
    QCOMPARE(user.value("content").toString(), "Hi");
    QVERIFY(user.value("timestamp").isDouble());
    QCOMPARE(answer.value("role").toString(), "assistant");
    QCOMPARE(answer.value("content").toString(), "Hello");
    QCOMPARE(answer.value("model").toString(), id);
    QCOMPARE(answer.value("modelName").toString(), "My Model");
    QVERIFY(!answer.contains("error"));

    QVERIFY(storedAtDone);
    QCOMPARE(contents(*storedAtDone), (QStringList{"Hi", "Hello"}));
    const auto row = DatabaseService::instance().getConversation(kNotebook, m_chatId);
    QCOMPARE(row->value("model_id").toString(), id);
}

void TestChatProcess::secondSendWhileSendingIsIgnored()
{
    m_fake->setReply(FakeAiReply::events(QByteArray()).hold());
    ChatProcess *p = process();
    testing::await(p->sendMessage("first", m_model));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->requests().size(), 1, kWait);
    const QList<QJsonObject> before = p->messages();
    const qsizetype reports = m_reports.size();

    testing::await(p->sendMessage("second", m_model));
    QCOMPARE(p->messages(), before);
    QCOMPARE(m_reports.size(), reports);
    QTest::qWait(100);
    QCOMPARE(m_fake->requests().size(), 1);
}

void TestChatProcess::failureTexts_data()
{
    QTest::addColumn<int>("status");      // 200: the body is the reply's error event
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("unauthorized");
    QTest::newRow("event code\":803") << 200 << QByteArray(R"({"error":{"code":803}})") << true;
    QTest::newRow("refusal code\": 803") << 403 << QByteArray(R"({"code": 803, "msg": "denied"})") << true;
    QTest::newRow("refusal \"code\": 803") << 403 << QByteArray(R"({"error": {"code": 803}})") << true;
    QTest::newRow("not authorized text") << 200
                                         << QByteArray(R"({"error":{"message":"User not authorized to use this API"}})")
                                         << true;
    QTest::newRow("another event") << 200 << QByteArray(R"({"error":{"code":804}})") << false;
    QTest::newRow("another refusal") << 500 << QByteArray(R"({"code": 8, "msg": "803"})") << false;
}

void TestChatProcess::failureTexts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, unauthorized);
    m_fake->setReply(status == 200 ? FakeAiReply::events("data: " + body + "\n\n") : FakeAiReply::error(status, body));
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    waitForDone(2);

    const QJsonObject answer = p->messages().at(1);
    const QString expected = unauthorized ? QStringLiteral("Your account is not authorised to use this model in the "
                                                           "current mode. Please sign in or choose another model.")
                                          : ChatProcess::kReplyFailedText;
    // The general text, and below it what the failure was about.
    const QString content = answer.value("content").toString();
    QCOMPARE(content.section(u'\n', 0, 0), expected);
    QVERIFY2(!content.section(u'\n', 1).trimmed().isEmpty(), qPrintable(content));
    QCOMPARE(answer.value("error").toBool(), true);
    // The error's done and the end's done.
    QCOMPARE(m_reports.last(), (Report{m_chatId, true, m_model.id}));
    QCOMPARE(doneCount(), 2);
    QCOMPARE(contents(*storedEntries()), (QStringList{"Hi", content}));
}

void TestChatProcess::failedReplyKeepsItsPieces()
{
    // Two pieces arrive, then the connection breaks.
    FakeAiReply reply = FakeAiReply::events(QByteArray());
    reply.steps.clear();
    reply.write(ai_answers::dataLine(QJsonObject{{"choices", QJsonArray{QJsonObject{
                                                                 {"index", 0},
                                                                 {"delta", QJsonObject{{"content", "Part one, "}}}}}}}))
        .pause(30)
        .write(ai_answers::dataLine(QJsonObject{
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "part two"}}}}}}}))
        .pause(30)
        .cut();
    m_fake->setReply(reply);
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    waitForDone(2);

    const QJsonObject answer = p->messages().at(1);
    // What arrived, the general text, and below it that the answer broke off.
    QVERIFY2(answer.value("content").toString().startsWith("Part one, part two\n\n" + ChatProcess::kReplyFailedText + "\n"),
             qPrintable(answer.value("content").toString()));
    QVERIFY(answer.value("error").toBool());
    QVERIFY(!p->isSending());
    QCOMPARE(storedEntries()->at(1).value("content").toString(), answer.value("content").toString());
    // The failure lines are the entry's note: the next request carries only what the model wrote.
    const QString note = answer.value("note").toString();
    QVERIFY2(note.startsWith(ChatProcess::kReplyFailedText + "\n"), qPrintable(note));
    QCOMPARE(answer.value("content").toString(), "Part one, part two\n\n" + note);
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"ok"})));
    testing::await(p->sendMessage("Again", m_model));
    waitForDone(3);
    const QJsonArray sent = m_fake->lastRequest().json.value("messages").toArray();
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).toObject().value("content").toString(), QStringLiteral("Part one, part two"));
}

void TestChatProcess::buildFailureAddsASystemEntry()
{
    AppSetting::setUserStringConfig(QStringLiteral("cloudflarePathID"), QStringLiteral("   "));
    AIModel cloud = m_model;
    cloud.type = ModelType::cloudflare;
    ChatProcess *p = process();
    m_reports.clear();
    testing::await(p->sendMessage("Hi", cloud));

    QCOMPARE(p->messages().size(), 3);
    const QJsonObject system = p->messages().at(2);
    QCOMPARE(system.value("role").toString(), "system");
    QCOMPARE(system.value("content").toString(), "Error: Exception: Account ID cannot be empty");
    QVERIFY(system.value("error").toBool());
    // Nothing in it was said, nor in the answer that never came: the history holds the question.
    QCOMPARE(system.value("note"), system.value("content"));
    QCOMPARE(contents(p->_getFilteredMessages()), QStringList{"Hi"});
    QVERIFY(!p->isSending());
    QCOMPARE(m_reports, (QList<Report>{{m_chatId, true, cloud.id}, {m_chatId, false, cloud.id}}));
    QVERIFY(!storedEntries()); // not saved on this path

    // The unauthorised-use text also comes from a failed build: a built-in model whose
    // address cannot be read names the address in its failure.
    AIModel broken = AIModel::builtInModels().first();
    broken.baseUrl = QStringLiteral("http://[code\":803");
    testing::await(p->sendMessage("Again", broken));
    QCOMPARE(p->messages().last().value("content").toString(),
             m_translations->text(ChatProcess::kUnauthorizedKey));
}

void TestChatProcess::cancelRemovesThePendingPair()
{
    storeConversation({entry("user", "old q"), entry("assistant", "old a")});
    FakeAiReply reply;
    reply.write(ai_answers::dataLine(QJsonObject{
                    {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "partial"}}}}}}}))
        .hold();
    m_fake->setReply(reply);
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    QTRY_COMPARE_WITH_TIMEOUT(p->messages().at(3).value("content").toString(), QStringLiteral("partial"), kWait);

    m_reports.clear();
    p->cancel();
    QCOMPARE(m_reports, (QList<Report>{{m_chatId, false, m_model.id}, {m_chatId, true, m_model.id}}));
    QVERIFY(!p->isSending());
    QCOMPARE(contents(p->messages()), (QStringList{"old q", "old a"}));
    QCOMPARE(contents(*storedEntries()), (QStringList{"old q", "old a"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closedByClient(), 1, kWait);
    QTest::qWait(50);
    QCOMPARE(m_reports.size(), 2); // the stopped reply reports nothing more
}

void TestChatProcess::stoppedReplySaysWhy_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line"); // the English line below the text; empty for none
    QTest::addColumn<QString>("reason");

    const auto chunk = [](const QString &content, const QJsonValue &finish = QJsonValue::Null) {
        return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"delta", QJsonObject{{"content", content}}},
                                                                         {"finish_reason", finish}}}}});
    };
    const auto gemini = [](const QString &text, const QString &finish) {
        return ai_answers::dataLine({{"candidates", QJsonArray{QJsonObject{
            {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", text}}}}}}, {"finishReason", finish}}}}});
    };
    QByteArray claude = ai_answers::anthropicEvents({"Long", " text"});
    claude.replace("\"end_turn\"", "\"max_tokens\"");
    const QString length = QStringLiteral("The reply stopped at the length limit.");
    QTest::newRow("openai: length") << int(ModelType::openai)
        << chunk("Long") + chunk(" text", "length") + "data: [DONE]\n\n" << "Long text" << length << "length";
    QTest::newRow("claude: max_tokens") << int(ModelType::claude) << claude << "Long text" << length << "max_tokens";
    QTest::newRow("gemini: SAFETY") << int(ModelType::gemini) << gemini("Some", "SAFETY") << "Some"
        << "The reply was stopped by the provider's content filter." << "SAFETY";
    QTest::newRow("gemini: another reason") << int(ModelType::gemini) << gemini("", "LANGUAGE") << ""
        << "The reply stopped early (LANGUAGE)." << "LANGUAGE";
    QByteArray refusal = ai_answers::anthropicEvents({"I won't"});
    refusal.replace("\"end_turn\"", "\"refusal\"");
    QTest::newRow("claude: refusal") << int(ModelType::claude) << refusal << "I won't"
        << "The model declined to answer this request." << "refusal";
    QTest::newRow("openai: content filter") << int(ModelType::openai)
        << chunk("Some") + chunk("", "content_filter") + "data: [DONE]\n\n" << "Some"
        << "The reply was stopped by the provider's content filter." << "content_filter";
    QTest::newRow("gemini: PROHIBITED_CONTENT") << int(ModelType::gemini) << gemini("Some", "PROHIBITED_CONTENT") << "Some"
        << "The provider blocked the rest of the reply (prohibited content)." << "PROHIBITED_CONTENT";
    QTest::newRow("gemini: BLOCKLIST") << int(ModelType::gemini) << gemini("Some", "BLOCKLIST") << "Some"
        << "The provider blocked the rest of the reply (a term from a block list)." << "BLOCKLIST";
    QTest::newRow("gemini: a blocked prompt") << int(ModelType::gemini)
        << ai_answers::dataLine({{"promptFeedback", QJsonObject{{"blockReason", "OTHER"}}}}) << ""
        << "The provider refused to answer this message (a reason the provider does not name)." << "OTHER";
    QTest::newRow("gemini: a prompt blocked for a new reason") << int(ModelType::gemini)
        << ai_answers::dataLine({{"promptFeedback", QJsonObject{{"blockReason", "JAILBREAK"}}}}) << ""
        << "The provider refused to answer this message (JAILBREAK)." << "JAILBREAK";
    QTest::newRow("openai: stop") << int(ModelType::openai) << ai_answers::openAiChunks({"Long", " text"})
        << "Long text" << "" << "";
}

void TestChatProcess::stoppedReplySaysWhy()
{
    QFETCH(int, type);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, reason);

    m_model.type = ModelType(type);
    m_fake->setReply(FakeAiReply::events(answer));
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    waitForDone();
    // The stored text reads as before (the line below the reply); the line is also kept as the
    // entry's note, so that it can be told apart from what the model wrote.
    const QString content = line.isEmpty() ? text : text.isEmpty() ? line : text + "\n\n" + line;
    const auto checkReply = [&](const QJsonObject &reply) {
        QCOMPARE(reply.value("content").toString(), content);
        QCOMPARE(reply.value("note").toString(), line);
        QCOMPARE(reply.contains("note"), !line.isEmpty());
        QCOMPARE(reply.value("stopReason").toString(), reason);
        QVERIFY(!reply.contains("error"));
    };
    checkReply(p->messages().at(1));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(contents(*storedEntries()), (QStringList{"Hi", content}));
    checkReply(storedEntries()->at(1));
    if (QTest::currentTestFailed())
        return;

    // A reopened chat shows the line with the reply, as a note.
    QPointer<ChatProcess> watch(p);
    ChatProcessRegistry::instance().release(kNotebook, m_chatId);
    QTRY_VERIFY_WITH_TIMEOUT(!watch, kWait);
    p = process();
    QCOMPARE(contents(p->messages()), (QStringList{"Hi", content}));
    checkReply(p->messages().at(1));
    if (QTest::currentTestFailed())
        return;

    // The next request's history carries what the model said, without the line.
    m_reports.clear();
    m_fake->setReply(FakeAiReply::events(type == int(ModelType::claude)   ? ai_answers::anthropicEvents({"ok"})
                                         : type == int(ModelType::gemini) ? ai_answers::geminiCandidates({"ok"})
                                                                          : ai_answers::openAiChunks({"ok"})));
    testing::await(p->sendMessage("Go on", m_model));
    waitForDone();
    QStringList said;
    const QJsonObject request = m_fake->lastRequest().json;
    for (const QJsonValue &m : request.value("messages").toArray())
        said << m.toObject().value("content").toString();
    for (const QJsonValue &c : request.value("contents").toArray())
        said << c.toObject().value("parts").toArray().first().toObject().value("text").toString();
    // A reply that said nothing is no turn of the model's, for any provider.
    QCOMPARE(said, text.isEmpty() ? QStringList({"Hi", "Go on"}) : QStringList({"Hi", text, "Go on"}));
    QCOMPARE(contents(p->_getFilteredMessages().mid(0, 2)), text.isEmpty() ? QStringList({"Hi", "Go on"}) : QStringList({"Hi", text}));
}

// A note is kept as what it says and worded when it is read: after a switch of language the
// notes written before it read in the new language, in the running chat and once reopened. The
// sentence written into the content stays as it was, for the readers of the content; a note
// stored as a sentence only (before notes kept their kind) stays that sentence.
void TestChatProcess::notesAreWordedInTheLanguageShown_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("reply"); // a FakeAiReply
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");

    const auto openAi = [](const QString &finish) {
        return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "Cut"}}},
                                                                        {"finish_reason", finish}}}}})
               + "data: [DONE]\n\n";
    };
    const auto gemini = [](const QString &finish) {
        return ai_answers::dataLine({{"candidates", QJsonArray{QJsonObject{
            {"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "Cut"}}}}}}, {"finishReason", finish}}}}});
    };
    QByteArray refusal = ai_answers::anthropicEvents({"Cut"});
    refusal.replace("\"end_turn\"", "\"refusal\"");
    QTest::newRow("length") << int(ModelType::openai) << QVariant::fromValue(FakeAiReply::events(openAi("length")))
        << "The reply stopped at the length limit." << QString::fromUtf8("Die Antwort wurde an der Längengrenze beendet.");
    QTest::newRow("refusal") << int(ModelType::claude) << QVariant::fromValue(FakeAiReply::events(refusal))
        << "The model declined to answer this request."
        << QString::fromUtf8("Das Modell hat es abgelehnt, auf diese Anfrage zu antworten.");
    QTest::newRow("content filter") << int(ModelType::gemini) << QVariant::fromValue(FakeAiReply::events(gemini("SAFETY")))
        << "The reply was stopped by the provider's content filter."
        << QString::fromUtf8("Die Antwort wurde vom Inhaltsfilter des Anbieters beendet.");
    QTest::newRow("block") << int(ModelType::gemini)
        << QVariant::fromValue(FakeAiReply::events(gemini("PROHIBITED_CONTENT")))
        << "The provider blocked the rest of the reply (prohibited content)."
        << QString::fromUtf8("Der Anbieter hat den Rest der Antwort gesperrt (verbotene Inhalte).");
    QTest::newRow("blocked prompt") << int(ModelType::gemini)
        << QVariant::fromValue(FakeAiReply::events(ai_answers::dataLine({{"promptFeedback", QJsonObject{{"blockReason", "SAFETY"}}}})))
        << "The provider refused to answer this message (safety filters)."
        << QString::fromUtf8("Der Anbieter hat sich geweigert, auf diese Nachricht zu antworten (Sicherheitsfilter).");
    QTest::newRow("unauthorized") << int(ModelType::openai)
        << QVariant::fromValue(FakeAiReply::error(403, R"({"code": 803, "msg": "denied"})"))
        << "Your account is not authorised to use this model in the current mode. Please sign in or choose another model."
        << QString::fromUtf8("Ihr Konto darf dieses Modell im aktuellen Modus nicht nutzen. Bitte melden Sie sich an oder "
                             "wählen Sie ein anderes Modell.");
}

void TestChatProcess::notesAreWordedInTheLanguageShown()
{
    QFETCH(int, type);
    QFETCH(QVariant, reply);
    QFETCH(QString, english);
    QFETCH(QString, german);

    // Beside it, a note from before notes kept their kind.
    QJsonObject earlier = entry("assistant", "Long text\n\nThe reply stopped at the length limit.");
    earlier.insert("note", "The reply stopped at the length limit.");
    earlier.insert("stopReason", "length");
    storeConversation({entry("user", "Before"), earlier});

    m_model.type = ModelType(type);
    m_fake->setReply(reply.value<FakeAiReply>());
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    QTRY_VERIFY_WITH_TIMEOUT(!p->isSending() && p->messages().size() == 4, kWait);
    // A failure's note has what it was about on its second line.
    const auto noteLine = [](const QJsonObject &e) { return ChatProcess::noteOf(e).section(u'\n', 0, 0); };
    QTRY_COMPARE_WITH_TIMEOUT(noteLine(p->messages().at(3)), english, kWait);
    const QString storedContent = storedEntries()->at(3).value("content").toString();
    QVERIFY2(storedContent.contains(english), qPrintable(storedContent));

    QVERIFY(m_translations->changeLocale(QStringLiteral("de_DE")));
    QCOMPARE(noteLine(p->messages().at(3)), german);
    QCOMPARE(ChatProcess::noteOf(p->messages().at(1)), QStringLiteral("The reply stopped at the length limit."));

    // Reopened in the new language: the same words; the stored content and what was said
    // are as they were.
    QPointer<ChatProcess> watch(p);
    ChatProcessRegistry::instance().release(kNotebook, m_chatId);
    QTRY_VERIFY_WITH_TIMEOUT(!watch, kWait);
    p = process();
    QCOMPARE(noteLine(p->messages().at(3)), german);
    QCOMPARE(ChatProcess::noteOf(p->messages().at(1)), QStringLiteral("The reply stopped at the length limit."));
    QCOMPARE(p->messages().at(3).value("content").toString(), storedContent);
    const QString said = ChatProcess::saidText(p->messages().at(3));
    QVERIFY2(said == QLatin1String("Cut") || said.isEmpty(), qPrintable(said));
    QCOMPARE(ChatProcess::saidText(p->messages().at(1)), QStringLiteral("Long text"));

    // And back.
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    QCOMPARE(noteLine(p->messages().at(3)), english);
}

void TestChatProcess::stopAfterTheEndKeepsTheExchange()
{
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"done"})));
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    waitForDone();
    m_reports.clear();

    p->cancel();
    QVERIFY(m_reports.isEmpty());
    QCOMPARE(contents(p->messages()), (QStringList{"Hi", "done"}));
    QCOMPARE(contents(*storedEntries()), (QStringList{"Hi", "done"}));
}

void TestChatProcess::deleteMessage_data()
{
    QTest::addColumn<QStringList>("roles"); // contents are r0, r1, ...
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("left");  // empty with `unchanged`
    QTest::addColumn<bool>("unchanged");
    const QStringList chat{"user", "assistant", "system", "user", "assistant"};
    QTest::newRow("question takes its answer") << chat << 3 << QStringList{"r0", "r1", "r2"} << false;
    QTest::newRow("answer takes its question") << chat << 1 << QStringList{"r2", "r3", "r4"} << false;
    QTest::newRow("system entry alone") << chat << 2 << QStringList{"r0", "r1", "r3", "r4"} << false;
    QTest::newRow("first entry an answer") << QStringList{"assistant", "user", "assistant"} << 0
                                           << QStringList{"r1", "r2"} << false;
    QTest::newRow("question without answer") << QStringList{"user", "user", "assistant"} << 0
                                             << QStringList{"r1", "r2"} << false;
    QTest::newRow("answer after an answer") << QStringList{"assistant", "assistant"} << 1 << QStringList{"r0"}
                                            << false;
    QTest::newRow("below 0") << chat << -1 << QStringList{} << true;
    QTest::newRow("past the end") << chat << 5 << QStringList{} << true;
}

void TestChatProcess::deleteMessage()
{
    QFETCH(QStringList, roles);
    QFETCH(int, index);
    QFETCH(QStringList, left);
    QFETCH(bool, unchanged);
    QList<QJsonObject> stored;
    QStringList all;
    for (int i = 0; i < roles.size(); ++i) {
        stored << entry(roles.at(i), QStringLiteral("r%1").arg(i));
        all << QStringLiteral("r%1").arg(i);
    }
    storeConversation(stored, "stored-model");
    ChatProcess *p = process();
    m_reports.clear();

    testing::await(p->deleteMessage(index));
    if (unchanged) {
        QCOMPARE(contents(p->messages()), all);
        QVERIFY(m_reports.isEmpty());
        return;
    }
    QCOMPARE(contents(p->messages()), left);
    QCOMPARE(m_reports, (QList<Report>{{m_chatId, false, "stored-model"}}));
    QCOMPARE(contents(*storedEntries()), left);

    testing::await(p->clearMessages());
    QVERIFY(p->messages().isEmpty());
    QCOMPARE(storedEntries()->size(), 0);
}

void TestChatProcess::reloadKeepsRoleContentAndModelName()
{
    m_fake->setReply(FakeAiReply::events("data: {\"error\":{\"code\":1}}\n\n"));
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    waitForDone(2);
    QVERIFY(p->messages().at(1).contains("error"));

    ChatProcessRegistry::instance().resetForTesting();
    // Stored elements of other shapes: not an object, null and numeric values.
    const auto row = DatabaseService::instance().getConversation(kNotebook, m_chatId);
    QJsonArray array = QJsonDocument::fromJson(row->value("messages").toString().toUtf8()).array();
    array.append(42);
    array.append(QJsonObject{{"role", QJsonValue::Null}, {"content", 7}});
    DatabaseService::instance().saveConversation(kNotebook, m_chatId, m_model.id,
                                                 QString::fromUtf8(QJsonDocument(array).toJson()));

    // A note that is not the end of its entry's text is not the application's line.
    array.append(QJsonObject{{"role", "assistant"}, {"content", "model text"}, {"note", "other"}});
    DatabaseService::instance().saveConversation(kNotebook, m_chatId, m_model.id,
                                                 QString::fromUtf8(QJsonDocument(array).toJson()));

    ChatProcess *again = process();
    QCOMPARE(again->messages().size(), 5);
    // The failure keeps its text as its note (nothing of the model's came before it), and
    // the name of the model it was sent to.
    const QJsonObject failed = again->messages().at(1);
    QCOMPARE(failed.keys(), (QStringList{"content", "modelName", "note", "replyNote", "role"}));
    QCOMPARE(failed.value("modelName").toString(), m_model.productName);
    QCOMPARE(failed.value("note"), failed.value("content"));
    QCOMPARE(again->messages().at(0), entry("user", "Hi"));
    QCOMPARE(again->messages().at(2), entry("", ""));
    QCOMPARE(again->messages().at(3), entry("", "7"));
    QCOMPARE(again->messages().at(4), entry("assistant", "model text"));
    QCOMPARE(again->modelId(), m_model.id);
}

void TestChatProcess::rowsSavedBeforeNotesGetTheirNotes()
{
    // As rows were saved before the note was kept: the line below the text, and the marks.
    const QString length = QStringLiteral("The reply stopped at the length limit.");
    const QString failure = ChatProcess::kReplyFailedText + "\nHTTP 500";
    QJsonObject stopped = entry("assistant", "Long text\n\n" + length);
    stopped.insert("stopReason", "length");
    QJsonObject failed = entry("assistant", "Part\n\n" + failure);
    failed.insert("error", true);
    QJsonObject failedAtOnce = entry("assistant", failure);
    failedAtOnce.insert("error", true);
    QJsonObject system = entry("system", "Error: Exception: Account ID cannot be empty");
    system.insert("error", true);
    // Without its marks a line cannot be told from the model's text.
    const QJsonObject unmarked = entry("assistant", "Text\n\n" + length);
    storeConversation({entry("user", "q1"), stopped, entry("user", "q2"), failed, entry("user", "q3"), failedAtOnce,
                       entry("user", "q4"), system, entry("user", "q5"), unmarked});

    ChatProcess *p = process();
    QStringList notes;
    for (const QJsonObject &e : p->messages())
        notes << ChatProcess::noteOf(e);
    QCOMPARE(notes, (QStringList{"", length, "", failure, "", failure, "", system.value("content").toString(), "", ""}));
    QCOMPARE(contents(p->messages()), contents(*storedEntries()));
    QCOMPARE(contents(p->_getFilteredMessages()),
             (QStringList{"q1", "Long text", "q2", "Part", "q3", "q4", "q5", unmarked.value("content").toString()}));
}

void TestChatProcess::chatWithoutConversation_data()
{
    QTest::addColumn<QString>("modelSetting"); // empty: not set
    QTest::addColumn<QString>("defaultSetting");
    QTest::addColumn<QString>("reported");
    QTest::newRow("no setting") << "" << "" << ChatProcess::kDefaultModelId;
    QTest::newRow("default setting") << "" << "from-defaults" << "from-defaults";
    QTest::newRow("model setting") << "chosen" << "from-defaults" << "chosen";
}

void TestChatProcess::chatWithoutConversation()
{
    QFETCH(QString, modelSetting);
    QFETCH(QString, defaultSetting);
    QFETCH(QString, reported);
    if (!modelSetting.isEmpty())
        AppSetting::setUserStringConfig(QStringLiteral("modelId"), modelSetting);
    if (!defaultSetting.isEmpty())
        AppSetting::setUserStringConfig(QStringLiteral("defaultModelId"), defaultSetting);
    ChatProcess *p = process();
    QTRY_COMPARE_WITH_TIMEOUT(m_reports, (QList<Report>{{m_chatId, false, reported}}), kWait);
    QVERIFY(p->messages().isEmpty());
    QVERIFY(!p->updatedAt());
}

void TestChatProcess::updatedAtForms_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QDateTime>("expected"); // invalid: none
    const QDateTime local(QDate(2025, 3, 4), QTime(5, 6, 7, 890));
    QTest::newRow("integer") << QVariant(local.toMSecsSinceEpoch()) << local;
    QTest::newRow("integer as digits") << QVariant(QString::number(local.toMSecsSinceEpoch())) << local;
    QTest::newRow("ISO with ms") << QVariant("2025-03-04T05:06:07.890") << local;
    QTest::newRow("ISO without ms") << QVariant("2025-03-04T05:06:07") << QDateTime(local.date(), QTime(5, 6, 7));
    QTest::newRow("not a time") << QVariant("yesterday") << QDateTime();
    QTest::newRow("real number") << QVariant(1.5) << QDateTime();
}

void TestChatProcess::updatedAtForms()
{
    QFETCH(QVariant, stored);
    QFETCH(QDateTime, expected);
    const auto parsed = ChatProcess::parseUpdatedAt(stored);
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed)
        QCOMPARE(*parsed, expected);
}

void TestChatProcess::storedUpdateTimes()
{
    // What the database writes (ISO text), and an integer written into the text column.
    storeConversation({entry("user", "q")});
    ChatProcess *p = process();
    QVERIFY(p->updatedAt());
    QVERIFY(qAbs(p->updatedAt()->secsTo(QDateTime::currentDateTime())) < 3600);
    ChatProcessRegistry::instance().resetForTesting();

    const QDateTime when(QDate(2024, 12, 1), QTime(8, 0));
    {
        testing::SideConnection side(DatabaseService::instance().notebookFolder() + "/Default.covdata");
        side.exec("UPDATE conversations SET updated_at = ?", {when.toMSecsSinceEpoch()});
    }
    QCOMPARE(process()->updatedAt(), std::optional<QDateTime>(when));
    ChatProcessRegistry::instance().resetForTesting();

    // An unreadable time loses nothing else.
    {
        testing::SideConnection side(DatabaseService::instance().notebookFolder() + "/Default.covdata");
        side.exec("UPDATE conversations SET updated_at = 'garbage'");
    }
    ChatProcess *last = process();
    QVERIFY(!last->updatedAt());
    QCOMPARE(contents(last->messages()), (QStringList{"q"}));
}

void TestChatProcess::sendBeforeTheLoadFinished()
{
    storeConversation({entry("user", "q1"), entry("assistant", "a1"), entry("user", "q2")});
    m_fake->setReply(FakeAiReply::events(ai_answers::openAiChunks({"answer"})));
    ChatProcess *p = ChatProcessRegistry::instance().acquire(
        kNotebook, m_chatId, this,
        [this](const QString &id, bool done, const QString &modelId) { m_reports.append({id, done, modelId}); });
    QVERIFY(!p->isLoaded());
    testing::await(p->sendMessage("q3", m_model));
    waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(p->isLoaded(), kWait); // the scheduled load has had its turn

    QCOMPARE(contents(p->messages()), (QStringList{"q1", "a1", "q2", "q3", "answer"}));
    QCOMPARE(contents(*storedEntries()), (QStringList{"q1", "a1", "q2", "q3", "answer"}));
    QCOMPARE(m_fake->lastRequest().json.value("messages").toArray().size(), 4);
    QCOMPARE(std::count(m_reports.begin(), m_reports.end(), Report{m_chatId, false, "stored-model"}), 1);
}

void TestChatProcess::registryKeepsTheStreamingProcess()
{
    const QStringList pieces{"one ", "two ", "three ", "four"};
    FakeAiReply reply;
    const QByteArray body = ai_answers::openAiChunks(pieces);
    reply.trickle(body, 40, 20);
    m_fake->setReply(reply);

    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    QTRY_VERIFY_WITH_TIMEOUT(!p->messages().at(1).value("content").toString().isEmpty(), kWait);

    // The page closes and opens again during the reply.
    auto page = std::make_unique<QObject>();
    QList<Report> pageReports;
    registry.release(kNotebook, m_chatId);
    QCOMPARE(registry.find(kNotebook, m_chatId), p);
    ChatProcess *reopened = registry.acquire(kNotebook, m_chatId, page.get(),
                                             [&](const QString &id, bool done, const QString &modelId) {
                                                 pageReports.append({id, done, modelId});
                                             });
    QCOMPARE(reopened, p);
    QCOMPARE(registry.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!pageReports.isEmpty() && pageReports.last().done, kWait);
    QCOMPARE(doneCount(), 0); // the old page hears nothing more

    const auto stored = storedEntries();
    QCOMPARE(stored->size(), 2);
    QCOMPARE(stored->at(1).value("content").toString(), pieces.join(QString()));
    QCOMPARE(registry.find(kNotebook, m_chatId), p); // still shown

    // Released while streaming: dropped once the reply ends. A report after the page is
    // gone reaches nobody.
    m_reports.clear();
    testing::await(p->sendMessage("More", m_model));
    page.reset();
    registry.release(kNotebook, m_chatId);
    QCOMPARE(registry.find(kNotebook, m_chatId), p);
    QPointer<ChatProcess> watch(p);
    QTRY_VERIFY_WITH_TIMEOUT(!watch, kWait);
    QCOMPARE(registry.size(), 0);
    QCOMPARE(contents(*storedEntries()), (QStringList{"Hi", pieces.join(QString()), "More", pieces.join(QString())}));
}

void TestChatProcess::registryDropsIdleProcesses()
{
    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    ChatProcess *p = process();
    QCOMPARE(registry.acquire(kNotebook, m_chatId, this, {}), p);
    QVERIFY(registry.find("Other", m_chatId) == nullptr);
    QPointer<ChatProcess> watch(p);
    registry.release(kNotebook, m_chatId);
    QVERIFY(registry.find(kNotebook, m_chatId) == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!watch, kWait);
    QVERIFY(registry.acquire(kNotebook, m_chatId, this, {}) != nullptr);
}

void TestChatProcess::deletedChatIsNotWrittenBack()
{
    FakeAiReply reply;
    reply.trickle(ai_answers::openAiChunks({"a", "b", "c"}), 30, 20);
    m_fake->setReply(reply);
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", m_model));
    DatabaseService::instance().deleteNote(kNotebook, m_chatId);
    waitForDone();
    QCOMPARE(p->messages().at(1).value("content").toString(), "abc");
    QVERIFY(!storedEntries());
    QVERIFY(!DatabaseService::instance().getConversation(kNotebook, m_chatId));
}

void TestChatProcess::streamsEndCompleteOrAsErrors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<FakeAiReply>("reply");
    QTest::addColumn<QString>("text");  // what arrived of the reply
    QTest::addColumn<bool>("complete"); // stored as a finished answer
    QTest::addColumn<QString>("said");  // on the error's second line (what the provider said)

    using Framing = FakeAiReply::Framing;
    const QStringList pieces{"Hel", "lo ", "world"};
    const auto body = [&](ModelType type) {
        switch (type) {
        case ModelType::claude:
            return ai_answers::anthropicEvents(pieces);
        case ModelType::gemini:
            return ai_answers::geminiCandidates(pieces);
        default:
            return ai_answers::openAiChunks(pieces);
        }
    };
    // The body up to its end marker, and the last event before the marker.
    const auto beforeEnd = [&](ModelType type) {
        QByteArray b = body(type);
        switch (type) {
        case ModelType::claude:
            return b.left(b.indexOf("event: content_block_stop"));
        case ModelType::gemini:
            return b.replace(",\"finishReason\":\"STOP\"", "");
        default:
            return b.left(b.indexOf("data: {", b.indexOf("\"world\"")));
        }
    };
    const auto reply = [](const QByteArray &bytes, Framing framing) {
        FakeAiReply r;
        r.framing = framing;
        r.write(bytes);
        return r;
    };
    const QByteArray hugeLine = "data: {\"pad\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}\n\n";
    for (ModelType type : {ModelType::openai, ModelType::claude, ModelType::gemini}) {
        const QString name = modelTypeText(type);
        const QByteArray whole = body(type);
        const QString partial = QStringLiteral("Hello world");
        QTest::addRow("%s: data: with the space", qPrintable(name))
            << int(type) << reply(whole, Framing::Chunked) << "Hello world" << true << QString();
        QTest::addRow("%s: data: without the space", qPrintable(name))
            << int(type) << reply(unspaced(whole), Framing::ContentLength) << "Hello world" << true << QString();
        const QByteArray firstEvent = whole.left(whole.indexOf("\"world\"") - 20);
        QTest::addRow("%s: cut mid-event", qPrintable(name))
            << int(type) << reply(firstEvent, Framing::UntilClose) << "Hello " << false << QString();
        QTest::addRow("%s: cut before the end marker", qPrintable(name))
            << int(type) << reply(beforeEnd(type), Framing::UntilClose) << partial << false << QString();
        FakeAiReply shortBody = reply(beforeEnd(type), Framing::ContentLength);
        shortBody.announcedLength = beforeEnd(type).size() + 400;
        shortBody.cut();
        QTest::addRow("%s: short of its Content-Length", qPrintable(name))
            << int(type) << shortBody << partial << false << QString();
        QTest::addRow("%s: chunked without the last chunk", qPrintable(name))
            << int(type) << reply(beforeEnd(type), Framing::Chunked).cut() << partial << false << QString();
        QTest::addRow("%s: a 2 MiB line", qPrintable(name))
            << int(type) << reply(beforeEnd(type) + hugeLine + whole, Framing::Chunked) << partial << false
            << QString();
        const QList<QPair<int, QString>> refusals{{401, "Incorrect API key provided"},
                                                  {429, "Rate limit reached for requests"},
                                                  {500, "The server had an error"}};
        for (const auto &[status, message] : refusals) {
            const QByteArray error = QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", message},
                                                                                        {"type", "api_error"}}}})
                                         .toJson(QJsonDocument::Compact);
            QTest::addRow("%s: %d with an error body", qPrintable(name), status)
                << int(type) << FakeAiReply::error(status, error) << QString() << false
                << QStringLiteral("%1 (HTTP %2)").arg(message).arg(status);
        }
    }
    // The Qwen and cloud-AI answers end with "[DONE]": without it a body is cut short,
    // however it ended (here with the last chunk of a chunked body).
    for (ModelType type : {ModelType::qwen, ModelType::cloudflare}) {
        const QString name = modelTypeText(type);
        const QByteArray whole = type == ModelType::qwen ? ai_answers::qwenChunks(pieces) : ai_answers::cloudAiEvents(pieces);
        const qsizetype first = whole.indexOf("data: ");
        const QByteArray firstEvent = whole.left(whole.indexOf("data: ", whole.indexOf("\"Hel\"", first)));
        QTest::addRow("%s: whole", qPrintable(name))
            << int(type) << reply(whole, Framing::Chunked) << "Hello world" << true << QString();
        QTest::addRow("%s: cut after one event", qPrintable(name))
            << int(type) << reply(firstEvent, Framing::Chunked) << "Hel" << false << QString();
        QTest::addRow("%s: cut before [DONE]", qPrintable(name))
            << int(type) << reply(whole.left(whole.indexOf("data: [DONE]")), Framing::ContentLength) << "Hello world"
            << false << QString();
        QTest::addRow("%s: garbage bytes", qPrintable(name))
            << int(type) << reply(QByteArray::fromHex("89504e470d0a1a0a00ff20676172626167650a"), Framing::ContentLength)
            << QString() << false << QString();
    }
    // Several text parts in one chunk: all of them, in order.
    const QJsonObject parts{{"candidates",
                             QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "one, "}},
                                                                                                 QJsonObject{{"text", "two"}}}},
                                                                            {"role", "model"}}},
                                                    {"finishReason", "STOP"}}}}};
    QTest::newRow("gemini: several parts") << int(ModelType::gemini)
                                           << reply(ai_answers::dataLine(parts), Framing::Chunked) << "one, two"
                                           << true << QString();
    // No finish reason, but the whole announced body arrived.
    QTest::newRow("gemini: a complete body without a finish reason")
        << int(ModelType::gemini)
        << reply(ai_answers::geminiCandidates(pieces).replace(",\"finishReason\":\"STOP\"", ""), Framing::ContentLength)
        << "Hello world" << true << QString();
}

void TestChatProcess::streamsEndCompleteOrAsErrors()
{
    QFETCH(int, type);
    QFETCH(FakeAiReply, reply);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    QFETCH(QString, said);

    m_fake->setReply(reply);
    AIModel model = m_model;
    model.type = ModelType(type);
    ChatProcess *p = process();
    testing::await(p->sendMessage("Hi", model));
    waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(!p->isSending(), kWait);

    for (const QList<QJsonObject> &entries : {p->messages(), *storedEntries()}) {
        QCOMPARE(entries.size(), 2);
        const QJsonObject answer = entries.at(1);
        const QString content = answer.value("content").toString();
        if (complete) {
            QCOMPARE(content, text);
            QVERIFY(!answer.contains("error"));
            continue;
        }
        QVERIFY2(answer.value("error").toBool(), qPrintable(content));
        // What arrived, then the general text, then what the provider said below it.
        const QString failure = text.isEmpty() ? content : content.mid(text.size() + 2);
        QVERIFY2(content.startsWith(text), qPrintable(content));
        QVERIFY2(failure.startsWith(ChatProcess::kReplyFailedText), qPrintable(content));
        if (!said.isEmpty())
            QCOMPARE(failure, ChatProcess::kReplyFailedText + "\n" + said);
        QVERIFY(!content.contains(m_model.apiKey));
    }
}

void TestChatProcess::emptyAnswerInTheHistoryOfAnAnthropicChat()
{
    // The provider refuses what the real one refuses: an empty message before the last.
    m_fake->setHandler([](const FakeAiRequest &r) {
        const QJsonArray messages = r.json.value("messages").toArray();
        for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
            if (messages.at(i).toObject().value("content").toString().trimmed().isEmpty()) {
                return FakeAiReply::error(400, R"({"type":"error","error":{"type":"invalid_request_error","message":)"
                                               R"("messages: all messages must have non-empty content except for )"
                                               R"(the optional final assistant message"}})");
            }
        }
        return FakeAiReply::events(ai_answers::anthropicEvents({"fine"}));
    });
    storeConversation({entry("user", "blocked question"), entry("assistant", ""), entry("user", "q2"),
                       entry("assistant", "a2")});
    AIModel claude = m_model;
    claude.type = ModelType::claude;
    ChatProcess *p = process();
    for (const QString &text : {QStringLiteral("next"), QStringLiteral("and next")}) {
        m_reports.clear();
        testing::await(p->sendMessage(text, claude));
        waitForDone();
        QCOMPARE(p->messages().last().value("content").toString(), QStringLiteral("fine"));
        QVERIFY(!p->messages().last().contains("error"));
    }
    const QJsonArray sent = m_fake->lastRequest().json.value("messages").toArray();
    QCOMPARE(sent.first().toObject().value("content").toString(), QStringLiteral("blocked question"));
    QCOMPARE(sent.at(1).toObject().value("content").toString(), QStringLiteral("q2"));
}

void TestChatProcess::failedFirstReplyLeavesNoEmptyTurn_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("openai") << int(ModelType::openai);
    QTest::newRow("deepseek") << int(ModelType::deepseek);
    QTest::newRow("qwen") << int(ModelType::qwen);
    QTest::newRow("claude") << int(ModelType::claude);
    QTest::newRow("gemini") << int(ModelType::gemini);
}

void TestChatProcess::failedFirstReplyLeavesNoEmptyTurn()
{
    QFETCH(int, type);
    AIModel model = m_model;
    model.type = ModelType(type);
    // Two entries of history: the failed answer, had it counted, would push the first
    // exchange's answer out of the window.
    AppSetting::setUserIntConfig(QStringLiteral("maxHistory"), 2);
    storeConversation({entry("user", "q1"), entry("assistant", "a1")});
    ChatProcess *p = process();

    m_fake->setReply(FakeAiReply::error(500, R"({"error":{"message":"overloaded"}})"));
    testing::await(p->sendMessage("q2", model));
    waitForDone(2);
    QVERIFY(p->messages().at(3).value("error").toBool());
    QVERIFY(ChatProcess::saidText(p->messages().at(3)).isEmpty());

    const auto reply = [type]() -> QByteArray {
        switch (ModelType(type)) {
        case ModelType::claude:
            return ai_answers::anthropicEvents({"a3"});
        case ModelType::gemini:
            return ai_answers::geminiCandidates({"a3"});
        default:
            return ai_answers::openAiChunks({"a3"});
        }
    };
    m_fake->setReply(FakeAiReply::events(reply()));
    m_reports.clear();
    testing::await(p->sendMessage("q3", model));
    waitForDone();
    QCOMPARE(p->messages().last().value("content").toString(), QStringLiteral("a3"));

    // What the provider received: the answer, the question whose answer failed, the new one.
    const QJsonObject body = m_fake->lastRequest().json;
    QStringList turns;
    if (ModelType(type) == ModelType::gemini) {
        for (const QJsonValue &c : body.value("contents").toArray()) {
            turns << c.toObject().value("role").toString() + ": "
                         + c.toObject().value("parts").toArray().first().toObject().value("text").toString();
        }
    } else {
        for (const QJsonValue &m : body.value("messages").toArray())
            turns << m.toObject().value("role").toString() + ": " + m.toObject().value("content").toString();
    }
    const QString answer = ModelType(type) == ModelType::gemini ? QStringLiteral("model: a1") : QStringLiteral("assistant: a1");
    QCOMPARE(turns, (QStringList{answer, "user: q2", "user: q3"}));
}

void TestChatProcess::geminiTokenLimitIsCapped()
{
    AIModel gemini = m_model;
    gemini.type = ModelType::gemini;
    ChatProcess *p = process();
    for (qint64 limit : {qint64(409600), qint64(65537), qint64(2000)}) {
        m_reports.clear();
        m_fake->setReply(FakeAiReply::events(ai_answers::geminiCandidates({"ok"})));
        gemini.maxTokens = limit;
        testing::await(p->sendMessage("Hi", gemini));
        waitForDone();
        const qint64 sent = m_fake->lastRequest().json.value("generationConfig").toObject().value("maxOutputTokens").toInteger();
        QCOMPARE(sent, std::min<qint64>(limit, 65536));
    }
}

void TestChatProcess::replyStreamingAtQuitIsKept()
{
    FakeAiReply reply;
    reply.write(ai_answers::dataLine(QJsonObject{
                    {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "half an "}}}}}}}))
        .write(ai_answers::dataLine(QJsonObject{
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "answer"}}}}}}}))
        .hold();
    m_fake->setReply(reply);
    ChatProcess *p = process();
    testing::await(p->sendMessage("Question", m_model));
    QTRY_COMPARE_WITH_TIMEOUT(p->messages().at(1).value("content").toString(), QStringLiteral("half an answer"), kWait);
    QVERIFY(p->isSending());

    // What the application emits once its event loop has stopped for the quit.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));

    const QString interrupted = m_translations->text(QStringLiteral("aichatpage.errors.reply_interrupted"));
    QVERIFY(!interrupted.isEmpty() && interrupted != QStringLiteral("aichatpage.errors.reply_interrupted"));
    const auto stored = storedEntries();
    QVERIFY(stored);
    QCOMPARE(contents(*stored), (QStringList{"Question", "half an answer\n\n" + interrupted}));
    QVERIFY(stored->at(1).value("error").toBool());
    QCOMPARE(stored->at(1).value("note").toString(), interrupted);
    QVERIFY(!p->isSending());
}

QTEST_GUILESS_MAIN(TestChatProcess)
#include "tst_chat_process.moc"
