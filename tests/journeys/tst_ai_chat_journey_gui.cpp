// The AI chat as a new user meets it on a first start without network: no stored model
// catalogue, and the configuration host refuses. The chat page shows that it waits, then
// opens with the built-in models and a notice that the list could not be loaded; through the
// notice's AI settings the user adds a model of their own (an OpenAI-compatible provider on
// loopback), picks it, sends a message, and the streamed reply shows and is stored in the
// notebook. At the next start the conversation is there again.
//
// Then the session ends while a reply streams: the app gets SIGTERM (a log-out) or SIGINT (a
// terminal), two SIGTERMs 1 ms apart, or the SIGTERMs of GNU timeout around it, and leaves as
// the tray's Quit does, with exit code 0; at the next start the chat holds the question and
// the text that had arrived, marked as cut.

#include "journey.h"

#include "aichat/ui/chat_message_view.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/web_view_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QTcpServer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace quillon;
using namespace quillon::journeys;

namespace {

const QString kQuestion = QStringLiteral("What is the capital of France?");
const QStringList kReply{QStringLiteral("The capital "), QStringLiteral("of France "), QStringLiteral("is Paris.")};
const QString kModelName = QStringLiteral("My local model");
// A question whose answer the provider starts and never finishes.
const QString kLongQuestion = QStringLiteral("Tell me a long story");

QString longQuestion(const QString &row)
{
    return kLongQuestion + QStringLiteral(" (") + row + QLatin1Char(')');
}

QString storyStart(const QString &row)
{
    return QStringLiteral("Once upon a time, for ") + row + QLatin1Char('.');
}

// The last user message of a chat request.
QString lastQuestion(const QJsonObject &request)
{
    const QJsonArray messages = request.value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
}

QLineEdit *fieldWithHint(const char *hintKey)
{
    const QString hint = text(hintKey);
    return waitFor<QLineEdit>([&](QLineEdit *e) { return e->placeholderText() == hint; });
}

bool typeInto(QLineEdit *field, const QString &value)
{
    if (!click(field))
        return false;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, value);
    return field->text() == value;
}

// Opens the drop-down with a click and clicks its item with this text.
bool pick(QComboBox *box, const QString &item)
{
    if (!click(box))
        return false;
    QAbstractItemView *list = nullptr;
    if (!QTest::qWaitFor([&] { return (list = box->view()) && list->isVisible(); }, 3000)) {
        qWarning("the drop-down's list did not open");
        return false;
    }
    for (int row = 0; row < box->count(); ++row) {
        if (box->itemText(row) == item) {
            const QModelIndex index = list->model()->index(row, box->modelColumn(), list->rootIndex());
            list->scrollTo(index);
            // The list takes no release for a moment after it opened (the press that opened
            // it would otherwise choose): a user's second click comes later too.
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            if (QTest::qWaitFor([&] { return box->currentText() == item; }, 3000))
                return true;
            qWarning("%s shown after choosing %s", qPrintable(box->currentText()), qPrintable(item));
            return false;
        }
    }
    return false;
}

QString shownConversation()
{
    auto *view = named<ChatMessageView>(QStringLiteral("chatMessageView"), 20000);
    return view ? testing::js(*view, QStringLiteral("(document.getElementById('messages') || {innerText: ''}).innerText")).toString()
                : QString();
}

// The stored messages of every conversation in the notebooks below the home.
QString storedConversations()
{
    QString all;
    QDirIterator it(home(), {QStringLiteral("*.covdata")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journey"));
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery query(QStringLiteral("SELECT messages FROM conversations"), db);
                while (query.next())
                    all += query.value(0).toString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("journey"));
    }
    return all;
}

} // namespace

class AiChatJourney : public QObject {
    Q_OBJECT

public:
    // The configuration host refuses (nothing listens on its port), and the provider of the
    // user's own model is a loopback fake in the test's process.
    static QJsonObject settings()
    {
        static fakes::FakeAiProvider provider;
        if (!provider.listen())
            qFatal("the fake provider could not listen");
        provider.setHandler([](const fakes::FakeAiRequest &request) {
            const QString question = lastQuestion(request.json);
            if (!question.startsWith(kLongQuestion))
                return fakes::FakeAiReply::events({fakes::ai_answers::openAiChunks(kReply)}, 0);
            // The story's first words, then the stream stays open, unfinished.
            const QString row = question.section(QLatin1Char('('), 1).chopped(1);
            QByteArray start = fakes::ai_answers::openAiChunks({storyStart(row)});
            start.chop(int(qstrlen("data: [DONE]\n\n")));
            fakes::FakeAiReply reply;
            reply.write(start).hold();
            return reply;
        });
        qputenv("QUILLON_JOURNEY_PROVIDER", provider.baseUrl().toUtf8());
        QTcpServer unused;
        unused.listen(QHostAddress::LocalHost);
        const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(unused.serverPort());
        unused.close();
        return {{QStringLiteral("defaultConfigBaseUrl"), setting(QStringLiteral("string"), refused)},
                {QStringLiteral("backupConfigBaseUrl"), setting(QStringLiteral("string"), refused)}};
    }

    // The row "timeout" runs under GNU timeout.
    static QStringList launchWrapper(const QString &launch) { return timeoutWrapper(launch); }

private Q_SLOTS:
    void offlineFirstStartThenChatWithAModelOfYourOwn();
    void theConversationIsThereAtTheNextStart();
    void aSignalWhileAReplyStreamsQuitsAsQuitDoes_data();
    void aSignalWhileAReplyStreamsQuitsAsQuitDoes();
    void theCutReplyIsThereAtTheNextStart_data();
    void theCutReplyIsThereAtTheNextStart();
};

void AiChatJourney::offlineFirstStartThenChatWithAModelOfYourOwn()
{
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("ai_chat")));
    // The page shows that it waits, or (the check already over) the notice.
    QVERIFY(waitFor<QWidget>([](QWidget *w) {
        return w->objectName() == QLatin1String("chatLoading") || w->objectName() == QLatin1String("catalogueNotice");
    }, 30000));
    QWidget *notice = named(QStringLiteral("catalogueNotice"), 30000);
    QVERIFY(notice);
    auto *models = named<QComboBox>(QStringLiteral("modelBox"));
    QVERIFY(models);
    QVERIFY(models->findText(QStringLiteral("ChatGPT-4o")) >= 0); // a built-in model

    // The notice leads to the AI settings; a model of the user's own is added there.
    QVERIFY(click(named(QStringLiteral("catalogueNoticeSettings"))));
    QWidget *settingsDialog = named(QStringLiteral("AichatSettingDialog"));
    QVERIFY(settingsDialog);
    // The tab of the user's own models.
    QTabBar *tabs = nullptr;
    QTRY_VERIFY((tabs = settingsDialog->findChild<QTabBar *>()) && tabs->isVisible() && tabs->count() == 2);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QVERIFY(click(named(QStringLiteral("addModelButton"))));
    QVERIFY(named(QStringLiteral("AIModelDialog")));
    QVERIFY(typeInto(fieldWithHint("settings.ai_models.model_info.display_name_hint"), kModelName));
    QVERIFY(typeInto(fieldWithHint("settings.ai_models.model_info.model_name_hint"), QStringLiteral("local-chat")));
    QVERIFY(typeInto(fieldWithHint("settings.ai_models.model_info.base_url_hint"),
                     QString::fromUtf8(qgetenv("QUILLON_JOURNEY_PROVIDER"))));
    QVERIFY(typeInto(fieldWithHint("settings.ai_models.model_info.api_key_hint"), QStringLiteral("sk-journey")));
    QVERIFY(click(named(QStringLiteral("modelConfirm"))));
    QTRY_VERIFY(!named(QStringLiteral("AIModelDialog"), 0));
    QVERIFY(click(named(QStringLiteral("aichatSettingClose"))));
    QTRY_VERIFY(!named(QStringLiteral("AichatSettingDialog"), 0));

    // The new model is offered at once: the user picks it and sends a message.
    QTRY_VERIFY(models->findText(kModelName) >= 0);
    QVERIFY(pick(models, kModelName));
    auto *input = named<QPlainTextEdit>(QStringLiteral("messageInput"));
    QVERIFY(click(input));
    QTest::keyClicks(input, kQuestion);
    QTest::keyClick(input, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(shownConversation().contains(QStringLiteral("The capital of France is Paris.")), 30000);
    QVERIFY(shownConversation().contains(kQuestion));
    QTRY_VERIFY_WITH_TIMEOUT(storedConversations().contains(QStringLiteral("The capital of France is Paris.")), 10000);
    QVERIFY(storedConversations().contains(kQuestion));
}

void AiChatJourney::theConversationIsThereAtTheNextStart()
{
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("ai_chat")));
    QVERIFY(named(QStringLiteral("catalogueNotice"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(shownConversation().contains(QStringLiteral("The capital of France is Paris.")), 30000);
    QVERIFY(shownConversation().contains(kQuestion));
    auto *models = named<QComboBox>(QStringLiteral("modelBox"));
    QVERIFY(models && models->findText(kModelName) >= 0);
}

void AiChatJourney::aSignalWhileAReplyStreamsQuitsAsQuitDoes_data()
{
    // How the session ends (endTheSession()).
    QTest::addColumn<QString>("how");
    for (const char *how : {"SIGTERM", "SIGINT", "twoSIGTERMs", "timeout"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void AiChatJourney::aSignalWhileAReplyStreamsQuitsAsQuitDoes()
{
    QFETCH(QString, how);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("ai_chat")));
    QVERIFY(named(QStringLiteral("catalogueNotice"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(shownConversation().contains(QStringLiteral("The capital of France is Paris.")), 30000);
    auto *models = named<QComboBox>(QStringLiteral("modelBox"));
    QVERIFY(models);
    if (models->currentText() != kModelName)
        QVERIFY(pick(models, kModelName));
    auto *input = named<QPlainTextEdit>(QStringLiteral("messageInput"));
    QVERIFY(click(input));
    QTest::keyClicks(input, longQuestion(row));
    QTest::keyClick(input, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(shownConversation().contains(storyStart(row)), 30000);

    // The session ends while the reply streams. Without handling the signal ends the process
    // here, and the launch fails as killed.
    QVERIFY(endTheSession(how));
    // The app leaves the way the tray's Quit does: the window goes, then the event loop ends
    // (and the launch must end with exit code 0).
    QTRY_VERIFY_WITH_TIMEOUT(!window(), 10000);
}

void AiChatJourney::theCutReplyIsThereAtTheNextStart_data()
{
    aSignalWhileAReplyStreamsQuitsAsQuitDoes_data();
}

void AiChatJourney::theCutReplyIsThereAtTheNextStart()
{
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(window());
    QVERIFY(clickRail(QStringLiteral("ai_chat")));
    QVERIFY(named(QStringLiteral("catalogueNotice"), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(shownConversation().contains(storyStart(row)), 30000);
    const QString shown = shownConversation();
    const qsizetype question = shown.indexOf(longQuestion(row));
    QVERIFY2(question >= 0, qPrintable(shown));
    const qsizetype story = shown.indexOf(storyStart(row), question);
    QVERIFY2(story > question, qPrintable(shown));
    // Marked as cut, below what arrived and before the next question.
    const qsizetype mark = shown.indexOf(text("aichatpage.errors.reply_interrupted"), story);
    const qsizetype next = shown.indexOf(kLongQuestion, story);
    QVERIFY2(mark > story && (next < 0 || mark < next), qPrintable(shown));
}

QUILLON_JOURNEY_MAIN(AiChatJourney)

#include "tst_ai_chat_journey_gui.moc"
