// The conversation side of the chat page without a window: models and their fall-back, the
// chat processes of the selected chat, the title the first exchange gives, sending, and the
// change-time texts. Replies come from the loopback AI provider.
#include "aichat/catalogue/ai_model.h"
#include "aichat/chat/chat_process.h"
#include "aichat/chat/chat_process_registry.h"
#include "aichat/ui/chat_tree_state.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/conversation_view.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/test_support.h"

#include <QJsonArray>
#include <QPushButton>
#include <QToolButton>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

namespace {

constexpr int kWait = 15000;
const QString kNotebook = QStringLiteral("Default");

AIModel model(const QString &id, const QString &name, const QString &baseUrl)
{
    AIModel m;
    m.id = id;
    m.productName = name;
    m.modelId = QStringLiteral("m-") + id;
    m.baseUrl = baseUrl;
    m.publisher = QStringLiteral("Custom");
    m.apiKey = QStringLiteral("sk-test");
    m.type = ModelType::openai;
    return m;
}

void storeModels(const QList<AIModel> &models)
{
    QJsonArray list;
    for (const AIModel &m : models)
        list.append(m.toJson());
    // User models: the default list's always go through the relay.
    AppSetting::setUserStringConfig(AIModel::kDefaultModelsKey, EncryptionUtil::encryptAES(QStringLiteral("[]")));
    AppSetting::setUserStringConfig(AIModel::kCustomModelsKey,
                                    EncryptionUtil::encryptAES(QString::fromUtf8(QJsonDocument(list).toJson())));
}

QByteArray answer(const QStringList &pieces)
{
    return ai_answers::openAiChunks(pieces);
}

} // namespace

class TestConversationState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void changeTimeTexts_data();
    void changeTimeTexts();
    void modelFallBack_data();
    void modelFallBack();
    void noEnabledModel();
    void dropDownChoice();
    void labels();
    void eachReplyNamesItsModel();
    void textsInTheUsersLanguage_data();
    void textsInTheUsersLanguage();
    void automaticTitle_data();
    void automaticTitle();
    void handTitleIsKept();
    void replyEndingWhileAnotherChatIsShown();
    void replyEndingAfterNotebookSwitch();
    void reselectingAStreamingChat();
    void sendingWhileStreaming();
    void piecesTouchOnlyTheReplyRow();
    void sendingNeedsAChat_data();
    void sendingNeedsAChat();
    void enterAndShiftEnter();

private:
    QString addChat(const QString &title);
    void select(const QString &id);
    ChatProcess *selected() const { return m_conversation->selectedProcess(); }
    bool waitLoaded();
    void holdReplies();
    // Sends a question to the selected chat whose reply comes in two pieces 300 ms apart.
    void startSlowReply();

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeAiProvider> m_fake;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<ChatTreeState> m_tree;
    std::unique_ptr<ConversationState> m_conversation;
    QStringList m_events;
};

void TestConversationState::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakeAiProvider>();
    QVERIFY(m_fake->listen());
    m_fake->setReply(FakeAiReply::events(answer({QStringLiteral("Hello"), QStringLiteral(" there")})));
    m_translations = std::make_unique<TranslationController>();
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());

    storeModels({model(QStringLiteral("alpha"), QStringLiteral("Alpha"), m_fake->baseUrl()),
                 model(QStringLiteral("Gemini-2.0-exp"), QStringLiteral("Gemini"), m_fake->baseUrl()),
                 model(QStringLiteral("beta"), QStringLiteral("Beta"), m_fake->baseUrl())});

    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(m_dir->path());
    m_tree = std::make_unique<ChatTreeState>(db);
    m_conversation = std::make_unique<ConversationState>(*m_tree);
    m_events.clear();
    m_conversation->setEventLogger([this](const QString &e) { m_events << e; });
    connect(m_tree.get(), &ChatTreeState::chatSelected, m_conversation.get(), [this](const QString &previous) {
        m_conversation->chatLeft(previous);
        m_conversation->_loadConversation();
    });
    QVERIFY(m_tree->start());
}

void TestConversationState::cleanup()
{
    m_conversation.reset();
    m_tree.reset();
    ChatProcessRegistry::instance().resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DatabaseService::instance().closeCurrentDatabase();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_fake.reset();
    m_dir.reset();
    m_settings.reset();
}

QString TestConversationState::addChat(const QString &title)
{
    Note n;
    n.title = title;
    n.content = QString();
    n.parentId = QStringLiteral("0");
    n.createdAt = n.updatedAt = QDateTime::currentDateTime();
    const QString id = DatabaseService::instance().insertNote(kNotebook, n);
    m_tree->loadNotes();
    return id;
}

void TestConversationState::select(const QString &id)
{
    for (const Note &n : m_tree->notes()) {
        if (n.id == id) {
            m_tree->selectNote(n);
            return;
        }
    }
    QFAIL("no such entry");
}

void TestConversationState::startSlowReply()
{
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    m_fake->setReply(FakeAiReply::events(
        {answer({QStringLiteral("Slow")}).left(40), answer({QStringLiteral("Slow")}).mid(40)}, 300));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("Question")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->isSending(), kWait);
}

bool TestConversationState::waitLoaded()
{
    return QTest::qWaitFor([this] { return selected() && selected()->isLoaded(); }, kWait);
}

// Replies start and then wait, so a test sees them streaming.
void TestConversationState::holdReplies()
{
    FakeAiReply reply = FakeAiReply::events(answer({QStringLiteral("Partial")}).left(40));
    reply.hold();
    m_fake->setReply(reply);
}

void TestConversationState::changeTimeTexts_data()
{
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<QString>("expected");
    // Now is Wednesday 2026-03-18 12:30; the weekday rows name the day of the change.
    QTest::newRow("23 hours") << 23 << QStringLiteral("Today 13:30");
    QTest::newRow("47 hours") << 47 << QStringLiteral("Yesterday 13:30");
    QTest::newRow("50 hours") << 50 << QStringLiteral("Mon 10:30");
    QTest::newRow("72 hours") << 72 << QStringLiteral("2026-03-15");
    QTest::newRow("a week") << 24 * 7 << QStringLiteral("2026-03-11");
    QTest::newRow("25 hours ahead") << -25 << QStringLiteral("Thu 13:30");
    QTest::newRow("an hour ahead") << -1 << QStringLiteral("Today 13:30");
}

void TestConversationState::changeTimeTexts()
{
    QFETCH(int, hoursAgo);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 30));
    QCOMPARE(ConversationState::_formatDateTime(now.addSecs(-3600LL * hoursAgo), now), expected);

    // The title bar reads the selected chat's change time against the injected clock.
    const QString chat = addChat(QStringLiteral("Timed"));
    DatabaseService::instance().saveConversation(kNotebook, chat, QStringLiteral("alpha"), QStringLiteral("[]"));
    select(chat);
    QVERIFY(waitLoaded());
    QVERIFY(selected()->updatedAt());
    m_conversation->setClock([t = *selected()->updatedAt(), hoursAgo] { return t.addSecs(3600LL * hoursAgo); });
    QCOMPARE(m_conversation->timeText(),
             ConversationState::_formatDateTime(*selected()->updatedAt(), selected()->updatedAt()->addSecs(3600LL * hoursAgo)));
}

void TestConversationState::modelFallBack_data()
{
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("expected");
    const QStringList all{QStringLiteral("alpha"), QStringLiteral("Gemini-2.0-exp"), QStringLiteral("beta")};
    QTest::newRow("enabled id") << QStringLiteral("beta") << all << QStringLiteral("beta");
    QTest::newRow("unknown id") << QStringLiteral("gone") << all << QStringLiteral("Gemini-2.0-exp");
    QTest::newRow("disabled id") << QStringLiteral("beta") << QStringList{QStringLiteral("alpha"), QStringLiteral("Gemini-2.0-exp")}
                                 << QStringLiteral("Gemini-2.0-exp");
    QTest::newRow("no Gemini") << QStringLiteral("gone") << QStringList{QStringLiteral("beta"), QStringLiteral("alpha")}
                               << QStringLiteral("alpha");
    QTest::newRow("no setting") << QString() << all << QStringLiteral("Gemini-2.0-exp");
}

void TestConversationState::modelFallBack()
{
    QFETCH(QString, storedId);
    QFETCH(QStringList, enabled);
    QFETCH(QString, expected);
    for (const QString &id : {QStringLiteral("alpha"), QStringLiteral("Gemini-2.0-exp"), QStringLiteral("beta")})
        AppSetting::setUserBoolConfig(id, enabled.contains(id));
    if (!storedId.isEmpty())
        AppSetting::setUserStringConfig(QStringLiteral("modelId"), storedId);
    // A chat without a conversation: its process reports the default model id.
    select(addChat(QStringLiteral("Fresh")));
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(m_conversation->selectedModel().has_value(), kWait);
    QCOMPARE(m_conversation->selectedModel()->id, expected);
    QCOMPARE(m_conversation->shownModelId(), expected);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("selected_model_id"), QString()), expected);
    QVERIFY(m_events.contains(QStringLiteral("updateModel")));
}

void TestConversationState::noEnabledModel()
{
    for (const QString &id : {QStringLiteral("alpha"), QStringLiteral("Gemini-2.0-exp"), QStringLiteral("beta")})
        AppSetting::setUserBoolConfig(id, false);
    select(addChat(QStringLiteral("Nothing to send with")));
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    QVERIFY(m_conversation->hasNoEnabledModel());
    QVERIFY(!m_conversation->selectedModel());
    QSignalSpy cleared(m_conversation.get(), &ConversationState::inputCleared);
    QVERIFY(!m_conversation->_sendMessage(QStringLiteral("hello")));
    QCOMPARE(cleared.count(), 0);
    QVERIFY(selected()->messages().isEmpty());
    QCOMPARE(m_fake->requests().size(), 0);

    // The input area says why instead of offering a send button that does nothing.
    ConversationView view(m_conversation.get());
    QVERIFY(view.noModelNotice()->isVisibleTo(&view));
    QVERIFY(!view.sendButton()->isEnabled());
    QVERIFY(view.input()->isEnabled());
    QSignalSpy settings(&view, &ConversationView::settingsRequested);
    view.noModelNotice()->findChild<QPushButton *>()->click();
    QCOMPARE(settings.count(), 1);
    QCOMPARE(view.modelsLoadingLabel()->text(), QStringLiteral("Loading models..."));

    AppSetting::setUserBoolConfig(QStringLiteral("beta"), true);
    m_conversation->_loadModels();
    QVERIFY(!view.noModelNotice()->isVisibleTo(&view));
    QVERIFY(view.sendButton()->isEnabled());
    QCOMPARE(m_conversation->selectedModel()->id, QStringLiteral("beta"));
}

void TestConversationState::dropDownChoice()
{
    select(addChat(QStringLiteral("Choosing")));
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    QTRY_COMPARE_WITH_TIMEOUT(m_conversation->shownModelId(), QStringLiteral("Gemini-2.0-exp"), kWait);
    AppSetting::setUserStringConfig(QStringLiteral("selected_model_id"), QStringLiteral("untouched"));
    QVERIFY(!m_conversation->chooseModel(ConversationState::kCustomModelValue));
    QCOMPARE(m_conversation->selectedModel()->id, QStringLiteral("Gemini-2.0-exp"));
    QVERIFY(m_conversation->chooseModel(QStringLiteral("beta")));
    QCOMPARE(m_conversation->selectedModel()->id, QStringLiteral("beta"));
    QVERIFY(m_conversation->chooseModel(QStringLiteral("not listed")));
    QCOMPARE(m_conversation->selectedModel()->id, QStringLiteral("alpha"));
    // Only a switch through updateModel stores the id.
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("selected_model_id"), QString()), QStringLiteral("untouched"));

    // The chosen model is the one the message goes with.
    QVERIFY(m_conversation->chooseModel(QStringLiteral("beta")));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("hi")));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->requests().size(), 1, kWait);
    QCOMPARE(m_fake->lastRequest().json.value("model").toString(), QStringLiteral("m-beta"));
}

void TestConversationState::labels()
{
    select(addChat(QStringLiteral("Labels")));
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(m_conversation->selectedModel().has_value(), kWait);
    const auto entry = [](const QString &role, const QString &modelName = {}) {
        QJsonObject o{{"role", role}, {"content", "x"}};
        if (!modelName.isEmpty())
            o.insert("modelName", modelName);
        return o;
    };
    QCOMPARE(m_conversation->label(entry("user")), QStringLiteral("You"));
    QCOMPARE(m_conversation->label(entry("system")), QStringLiteral("System"));
    QCOMPARE(m_conversation->label(entry("assistant", "Streamer")), QStringLiteral("Streamer"));
    // Entries saved without a model name (older notebooks): the page's model names them.
    QCOMPARE(m_conversation->label(entry("assistant")), QStringLiteral("Gemini"));
    ConversationState bare(*m_tree);
    QCOMPARE(bare.label(entry("assistant")), QStringLiteral("AI"));
}

void TestConversationState::eachReplyNamesItsModel()
{
    const QString chat = addChat(QStringLiteral("Two models"));
    const QString other = addChat(QStringLiteral("Another"));
    select(chat);
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    const auto labels = [this] {
        QStringList out;
        for (const QJsonObject &e : m_conversation->messages())
            out << m_conversation->label(e);
        return out;
    };
    QVERIFY(m_conversation->chooseModel(QStringLiteral("alpha")));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("q1")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->messageCount() == 2 && !selected()->isSending(), kWait);
    // The second model's reply fails before its first piece.
    m_fake->setReply(FakeAiReply::error(500, R"({"error":{"message":"overloaded"}})"));
    QVERIFY(m_conversation->chooseModel(QStringLiteral("beta")));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("q2")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->messageCount() == 4 && !selected()->isSending(), kWait);
    QVERIFY(selected()->messages().at(3).value("error").toBool());
    const QStringList written{QStringLiteral("You"), QStringLiteral("Alpha"), QStringLiteral("You"), QStringLiteral("Beta")};
    QCOMPARE(labels(), written);

    // The model box moves on; the replies keep the names of the models that wrote them.
    QVERIFY(m_conversation->chooseModel(QStringLiteral("Gemini-2.0-exp")));
    QCOMPARE(labels(), written);
    // Read again from the notebook by a new process (which also makes the chat's last model
    // the page's).
    select(other);
    QTRY_VERIFY_WITH_TIMEOUT(!ChatProcessRegistry::instance().find(kNotebook, chat), kWait);
    select(chat);
    QVERIFY(waitLoaded());
    QCOMPARE(selected()->messageCount(), 4);
    QCOMPARE(labels(), written);
    QVERIFY(m_conversation->chooseModel(QStringLiteral("alpha")));
    QCOMPARE(labels(), written);
    // In another language only the words of the page change.
    QVERIFY(m_translations->changeLocale(QStringLiteral("zh_CN")));
    QCOMPARE(labels(), (QStringList{QStringLiteral("你"), QStringLiteral("Alpha"), QStringLiteral("你"), QStringLiteral("Beta")}));
    // An answer saved without a name (an older notebook) is named by the page's model.
    QCOMPARE(m_conversation->label(QJsonObject{{"role", "assistant"}, {"content", "x"}}), QStringLiteral("Alpha"));
}

void TestConversationState::textsInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("times"); // 23 and 47 hours ago, and 50 (a Monday)
    QTest::addColumn<QString>("you");
    QTest::addColumn<QString>("system");
    QTest::newRow("fr_FR") << QStringLiteral("fr_FR")
                           << QStringList{QStringLiteral("Aujourd’hui 13:30"), QStringLiteral("Hier 13:30"),
                                          QStringLiteral("lun. 10:30")}
                           << QStringLiteral("Vous") << QStringLiteral("Système");
    QTest::newRow("de_DE") << QStringLiteral("de_DE")
                           << QStringList{QStringLiteral("Heute 13:30"), QStringLiteral("Gestern 13:30"),
                                          QStringLiteral("Mo. 10:30")}
                           << QStringLiteral("Sie") << QStringLiteral("System");
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN")
                           << QStringList{QStringLiteral("今天 13:30"), QStringLiteral("昨天 13:30"),
                                          QStringLiteral("周一 10:30")}
                           << QStringLiteral("你") << QStringLiteral("系统");
}

void TestConversationState::textsInTheUsersLanguage()
{
    QFETCH(QString, language);
    QFETCH(QStringList, times);
    QFETCH(QString, you);
    QFETCH(QString, system);
    QVERIFY(m_translations->changeLocale(language));
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 30));
    QCOMPARE(ConversationState::_formatDateTime(now.addSecs(-3600LL * 23), now), times.at(0));
    QCOMPARE(ConversationState::_formatDateTime(now.addSecs(-3600LL * 47), now), times.at(1));
    QCOMPARE(ConversationState::_formatDateTime(now.addSecs(-3600LL * 50), now), times.at(2));
    QCOMPARE(m_conversation->label(QJsonObject{{"role", "user"}, {"content", "x"}}), you);
    QCOMPARE(m_conversation->label(QJsonObject{{"role", "system"}, {"content", "x"}}), system);
}

void TestConversationState::automaticTitle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("first exchange") << "ok" << QStringLiteral("What is a monad?");
    QTest::newRow("first reply failed") << "fail" << QStringLiteral("What is a monad?");
    QTest::newRow("second exchange stopped") << "stop" << QStringLiteral("What is a monad?");
    const QString longText = QStringLiteral("A first message that runs on for well over fifty characters in all");
    QTest::newRow("long first message") << "long" << longText;
}

void TestConversationState::automaticTitle()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    const QString chat = addChat(QStringLiteral("New Chat"));
    select(chat);
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    if (kind == QLatin1String("fail"))
        m_fake->setReply(FakeAiReply::events(answer({QStringLiteral("Part")}).left(60)).cut());
    QVERIFY(m_conversation->_sendMessage(kind == QLatin1String("long") ? title : QStringLiteral("What is a monad?")));
    QTRY_VERIFY_WITH_TIMEOUT(!selected()->isSending(), kWait);
    if (kind == QLatin1String("fail"))
        QVERIFY(selected()->messages().at(1).value("error").toBool());
    else
        QCOMPARE(selected()->messages().at(1).value("content").toString(), QStringLiteral("Hello there"));
    if (kind == QLatin1String("stop")) {
        // Named after the first exchange already: give it another title (not by hand) to see
        // the stop name it again.
        QTRY_COMPARE_WITH_TIMEOUT(m_tree->selectedNote()->title, title, kWait);
        QVERIFY(m_tree->renameNoteTitle(*m_tree->selectedNote(), QStringLiteral("New Chat")));
        holdReplies();
        QVERIFY(m_conversation->_sendMessage(QStringLiteral("And a functor?")));
        QTRY_VERIFY_WITH_TIMEOUT(selected()->isSending(), kWait);
        QCOMPARE(m_tree->selectedNote()->title, QStringLiteral("New Chat"));
        QVERIFY(!m_conversation->_clickOnSend(true, QString()));
        QCOMPARE(selected()->messages().size(), 2);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_tree->selectedNote()->title, title, kWait);
    QCOMPARE(DatabaseService::instance().getNote(kNotebook, chat).title, title);
}

void TestConversationState::handTitleIsKept()
{
    const QString chat = addChat(QStringLiteral("New Chat"));
    select(chat);
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    QVERIFY(m_tree->renameNoteTitle(*m_tree->selectedNote(), QStringLiteral("Mine"), ChatTreeState::TitleSource::ByHand));
    QVERIFY(ChatTreeState::hasHandTitle(*m_tree->selectedNote()));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("What is a monad?")));
    QTRY_VERIFY_WITH_TIMEOUT(!selected()->isSending() && selected()->messages().size() == 2, kWait);
    QCOMPARE(m_tree->selectedNote()->title, QStringLiteral("Mine"));
    // The mark is stored with the chat, so it holds after a reload too.
    m_tree->loadNotes();
    QVERIFY(ChatTreeState::hasHandTitle(DatabaseService::instance().getNote(kNotebook, chat)));
}

void TestConversationState::replyEndingWhileAnotherChatIsShown()
{
    const QString first = addChat(QStringLiteral("First"));
    const QString second = addChat(QStringLiteral("Second"));
    select(first);
    startSlowReply();
    QVERIFY(!QTest::currentTestFailed());
    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    QVERIFY(registry.find(kNotebook, first));

    select(second);
    QVERIFY(registry.find(kNotebook, first)); // still streaming
    QTRY_VERIFY_WITH_TIMEOUT(!registry.find(kNotebook, first), kWait);
    // Not shown when it ended: its chat keeps the title it had.
    QCOMPARE(DatabaseService::instance().getNote(kNotebook, first).title, QStringLiteral("First"));

    select(first);
    QVERIFY(waitLoaded());
    QCOMPARE(selected()->messages().size(), 2);
    QCOMPARE(selected()->messages().at(1).value("content").toString(), QStringLiteral("Slow"));
    QVERIFY(!selected()->isSending());
}

void TestConversationState::replyEndingAfterNotebookSwitch()
{
    const QString chat = addChat(QStringLiteral("First"));
    select(chat);
    startSlowReply();
    QVERIFY(!QTest::currentTestFailed());

    // The user moves to another notebook while the reply streams: when it ends, the process
    // of the first notebook's chat is let go, not looked up under the new notebook.
    const Notebook other = DatabaseService::instance().createLocalNotebook(QStringLiteral("Other"));
    QVERIFY(m_tree->loadNotebooks());
    QVERIFY(m_tree->selectNotebook(other));
    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    QVERIFY(registry.find(kNotebook, chat));
    QTRY_VERIFY_WITH_TIMEOUT(!registry.find(kNotebook, chat), kWait);
    const auto saved = DatabaseService::instance().getConversation(kNotebook, chat);
    QVERIFY(saved);
    QVERIFY(saved->value(QStringLiteral("messages")).toString().contains(QStringLiteral("Slow")));
}

void TestConversationState::reselectingAStreamingChat()
{
    const QString first = addChat(QStringLiteral("First"));
    const QString second = addChat(QStringLiteral("Second"));
    select(first);
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    holdReplies();
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("Question")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->isSending(), kWait);
    ChatProcess *live = selected();

    select(second);
    QVERIFY(waitLoaded());
    QVERIFY(!m_conversation->isStreaming());
    QSignalSpy reported(m_conversation.get(), &ConversationState::reported);
    select(first);
    QCOMPARE(selected(), live);
    QVERIFY(m_conversation->isStreaming());
    QVERIFY(reported.count() >= 1); // the live process is shown at once
    QVERIFY(!m_conversation->_clickOnSend(true, QString()));
    QVERIFY(!m_conversation->isStreaming());
}

void TestConversationState::sendingWhileStreaming()
{
    select(addChat(QStringLiteral("Busy")));
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    holdReplies();
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("One")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->isSending(), kWait);
    QSignalSpy cleared(m_conversation.get(), &ConversationState::inputCleared);
    QVERIFY(!m_conversation->_sendMessage(QStringLiteral("Two")));
    QVERIFY(!m_conversation->_sendPrompt(QStringLiteral("A prompt")));
    QCOMPARE(cleared.count(), 0);
    QCOMPARE(selected()->messages().size(), 2);
    // No clearing or deleting while a reply streams.
    m_conversation->clearMessages();
    m_conversation->_deleteMessagePair(0);
    QCOMPARE(selected()->messages().size(), 2);
    selected()->cancel();
}

void TestConversationState::piecesTouchOnlyTheReplyRow()
{
    const QString chat = addChat(QStringLiteral("Chat"));
    select(chat);
    m_conversation->_loadModels();
    QVERIFY(waitLoaded());
    const QStringList pieces{"one ", "two ", "three ", "four"};
    QList<QByteArray> blocks;
    for (const QByteArray &line : answer(pieces).split('\n'))
        blocks << line + '\n';
    m_fake->setReply(FakeAiReply::events(blocks, 5));
    QVERIFY(m_conversation->_sendMessage(QStringLiteral("Count")));
    QTRY_VERIFY_WITH_TIMEOUT(selected()->isSending(), kWait);

    // Each piece tells the view of the reply's row alone, once; the whole view is redrawn
    // only when the reply ends.
    QSignalSpy changed(m_conversation.get(), &ConversationState::changed);
    QSignalSpy reported(m_conversation.get(), &ConversationState::reported);
    QSignalSpy grew(m_conversation.get(), SIGNAL(replyGrew(int)));
    QVERIFY(grew.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(!selected()->isSending(), kWait);
    QVERIFY(grew.count() >= pieces.size());
    for (const QList<QVariant> &args : std::as_const(grew))
        QCOMPARE(args.at(0).toInt(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reported.count(), 1); // the end
    QCOMPARE(selected()->messages().at(1).value("content").toString(), pieces.join(QString()));
}

void TestConversationState::sendingNeedsAChat_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing selected") << "none" << QStringLiteral("hi");
    QTest::newRow("folder selected") << "folder" << QStringLiteral("hi");
    QTest::newRow("empty text") << "chat" << QString();
    QTest::newRow("blank text") << "chat" << QStringLiteral("  \n\t ");
}

void TestConversationState::sendingNeedsAChat()
{
    QFETCH(QString, selection);
    QFETCH(QString, text);
    const QString chat = addChat(QStringLiteral("Chat"));
    Note folder;
    folder.title = QStringLiteral("Folder");
    folder.parentId = QStringLiteral("0");
    folder.isFolder = 1;
    folder.createdAt = folder.updatedAt = QDateTime::currentDateTime();
    const QString folderId = DatabaseService::instance().insertNote(kNotebook, folder);
    m_tree->loadNotes();
    m_conversation->_loadModels();
    if (selection == QLatin1String("none")) {
        m_tree->handleSearchResults({});
    } else if (selection == QLatin1String("folder")) {
        select(folderId);
    } else {
        select(chat);
    }
    QSignalSpy cleared(m_conversation.get(), &ConversationState::inputCleared);
    // The prompt chooser sends the same way.
    QVERIFY(!m_conversation->_sendPrompt(text));
    QVERIFY(!m_conversation->_sendMessage(text));
    QCOMPARE(cleared.count(), 0);
    QTest::qWait(50);
    QCOMPARE(m_fake->requests().size(), 0);
}

void TestConversationState::enterAndShiftEnter()
{
    MessageInput field;
    QSignalSpy submitted(&field, &MessageInput::submitRequested);
    field.setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = field.textCursor();
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor); // "b" selected
    field.setTextCursor(cursor);
    QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(field.toPlainText(), QStringLiteral("a\n"));
    QCOMPARE(field.textCursor().position(), 2);
    QCOMPARE(submitted.count(), 0);
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(submitted.count(), 1);
    QCOMPARE(field.toPlainText(), QStringLiteral("a\n"));
    // The keypad's Enter is the field's own: a line break.
    QTest::keyClick(&field, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(submitted.count(), 1);
    QCOMPARE(field.toPlainText(), QStringLiteral("a\n\n"));
    // The field grows with its lines, up to its limit.
    const int small = field.sizeHint().height();
    field.setPlainText(QStringLiteral("line\n").repeated(200));
    QVERIFY(field.sizeHint().height() > small);
    QCOMPARE(field.sizeHint().height(), MessageInput::kMaxHeight);
}

QTEST_MAIN(TestConversationState)
#include "tst_conversation_state.moc"
