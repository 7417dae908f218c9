// The conversation view on a real display: a streamed reply rendered with highlighted code
// and KaTeX formulas, the copy buttons, untrusted model output, and updates that touch only
// the streaming row. The view is a web page (ChatMessageView).
#include "aichat/catalogue/ai_model.h"
#include "aichat/chat/chat_process.h"
#include "aichat/chat/chat_process_registry.h"
#include "aichat/ui/chat_message_view.h"
#include "aichat/ui/chat_tree_state.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/conversation_view.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/fake_ai_provider.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "fakes/web_view_support.h"
#include "widgets/markdown/code_wrapper.h"
#include "widgets/markdown/markdown_html.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;
using quillon::testing::js;
using quillon::testing::waitUntil;

namespace {

constexpr int kWait = 30000;
const QString kNotebook = QStringLiteral("Default");

QString json(const QList<QJsonObject> &entries)
{
    QJsonArray array;
    for (const QJsonObject &e : entries)
        array.append(e);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// How far the list stands above its end, in pixels.
const QString kDistanceToEnd = QStringLiteral(
    "(function () { const s = document.scrollingElement; return s.scrollHeight - s.clientHeight - s.scrollTop; })()");

QList<ChatViewMessage> questions(int count)
{
    QList<ChatViewMessage> rows;
    for (int i = 0; i < count; ++i)
        rows.append({QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Question %1").arg(i), false});
    return rows;
}

// A formula of nested \edef: each round doubles the text of \a, which KaTeX before 0.16.10
// did not count as macro expansions (seconds of work for the page at every showing).
QString nestedEdefFormula(int rounds = 13)
{
    QString tex = QStringLiteral("\\def\\a{x}");
    for (int i = 0; i < rounds; ++i)
        tex += QStringLiteral("\\edef\\a{\\a\\a}");
    return tex + QStringLiteral("\\a");
}

// Shows the view at 600 x 600 and waits until its page can take rows.
bool showSquare(ChatMessageView &v)
{
    v.resize(600, 600);
    v.show();
    return waitUntil([&] { return v.isReady(); }, kWait);
}

} // namespace

class TestChatConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void streamedReplyWithCodeAndFormula();
    void streamingTouchesOnlyTheLastRow();
    void longStreamedReplyEndsAsItsWholeRender();
    void untrustedOutput();
    void hostileFormulasFallBackToTheirSource();
    void fiftyOrdinaryFormulasAllTypeset();
    void formulaResultsNeverHoldThePage_data();
    void formulaResultsNeverHoldThePage();
    void formulasAreDrawnOnceTheirFontsAreIn();
    void rowActions();
    void paragraphsKeepTheirSpacing();
    void glideKeepsUpWithAGrowingReply();
    void listMovedByThePageStaysAtItsEnd();
    void userScrollsAwayWhileAReplyStreams();
    void longChatLeavesNoScriptErrors();
    void longListEditedInTheMiddle_data();
    void longListEditedInTheMiddle();
    void emptyStatesAndInput();
    void stopGivesTheQuestionBack_data();
    void stopGivesTheQuestionBack();
    void replyStoppedEarlyShowsItsNote_data();
    void replyStoppedEarlyShowsItsNote();

private:
    void openChat(const QList<QJsonObject> &stored = {});
    ChatMessageView *view() const { return m_view->messageView(); }
    bool viewSettled() const { return view() && view()->isUpToDate(); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeAiProvider> m_fake;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<ChatTreeState> m_tree;
    std::unique_ptr<ConversationState> m_state;
    std::unique_ptr<ConversationView> m_view;
    QString m_chat;
};

void TestChatConversation::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakeAiProvider>();
    QVERIFY(m_fake->listen());
    m_translations = std::make_unique<TranslationController>();
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    m_translations->initTranslations();
    ServiceLocator::put(m_translations.get());

    AIModel m;
    m.id = QStringLiteral("Gemini-2.0-exp");
    m.productName = QStringLiteral("Gemini");
    m.modelId = QStringLiteral("g");
    m.baseUrl = m_fake->baseUrl();
    m.apiKey = QStringLiteral("sk-test");
    m.type = ModelType::openai;
    // A user model: the default list's always go through the relay.
    AppSetting::setUserStringConfig(AIModel::kDefaultModelsKey, EncryptionUtil::encryptAES(QStringLiteral("[]")));
    AppSetting::setUserStringConfig(AIModel::kCustomModelsKey,
                                    EncryptionUtil::encryptAES(QString::fromUtf8(
                                        QJsonDocument(QJsonArray{m.toJson()}).toJson())));

    DatabaseService &db = DatabaseService::instance();
    db.setBaseDirectory(m_dir->path());
    db.initialize();
    Note n;
    n.title = QStringLiteral("Chat");
    n.content = QString();
    n.parentId = QStringLiteral("0");
    n.createdAt = n.updatedAt = QDateTime::currentDateTime().addSecs(3600);
    m_chat = db.insertNote(kNotebook, n);
}

void TestChatConversation::cleanup()
{
    m_view.reset();
    m_state.reset();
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

void TestChatConversation::openChat(const QList<QJsonObject> &stored)
{
    if (!stored.isEmpty())
        DatabaseService::instance().saveConversation(kNotebook, m_chat, QStringLiteral("Gemini-2.0-exp"), json(stored));
    AppSetting::setUserStringConfig(ChatTreeState::lastNoteKey(kNotebook), m_chat);
    m_tree = std::make_unique<ChatTreeState>(DatabaseService::instance());
    m_state = std::make_unique<ConversationState>(*m_tree);
    m_state->setEventLogger([](const QString &) {});
    connect(m_tree.get(), &ChatTreeState::chatSelected, m_state.get(), [this](const QString &previous) {
        m_state->chatLeft(previous);
        m_state->_loadConversation();
    });
    m_view = std::make_unique<ConversationView>(m_state.get());
    // As the page does: a change of the tree redraws the conversation area.
    connect(m_tree.get(), &ChatTreeState::changed, m_view.get(), [this] { m_view->refresh(); });
    m_view->resize(900, 700);
    m_view->show();
    QVERIFY(m_tree->start());
    m_state->_loadModels();
    QVERIFY(waitUntil([this] { return m_state->selectedProcess() && m_state->selectedProcess()->isLoaded(); }, kWait));
    QCOMPARE(m_tree->selectedNote()->id, m_chat);
}

void TestChatConversation::streamedReplyWithCodeAndFormula()
{
    openChat();
    const QStringList pieces{QStringLiteral("Here is the code:\n\n```py"), QStringLiteral("thon\ndef area(r):\n"),
                             QStringLiteral("    return 3.14 * r * r\n```\n\nAnd the integral "),
                             QStringLiteral("$$\\int_0^1 x\\,dx$$"), QStringLiteral(" equals one half.")};
    QList<QByteArray> blocks;
    for (const QByteArray &event : ai_answers::openAiChunks(pieces).split('\n')) {
        if (!event.isEmpty())
            blocks << event + "\n\n";
    }
    m_fake->setReply(FakeAiReply::events(blocks, 30));
    QVERIFY(m_state->_sendMessage(QStringLiteral("Show me")));
    QVERIFY(waitUntil([this] { return !m_state->isStreaming() && m_state->messages().size() == 2; }, kWait));
    QVERIFY(waitUntil([this] { return viewSettled(); }, kWait));
    ChatMessageView &v = *view();
    v.setOpenLinksExternally(false);

    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages .msg').length")).toInt(), 2);
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.msg.user .label').textContent")).toString(),
             QStringLiteral("You"));
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.msg.assistant .label').textContent")).toString(),
             QStringLiteral("Gemini"));
    // Highlighted code and a KaTeX display formula in the reply's row.
    QVERIFY(js(v, QStringLiteral("document.querySelectorAll('.msg.assistant pre code.hljs span').length")).toInt() > 0);
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.msg.assistant .code-language').textContent")).toString(),
             QStringLiteral("python"));
    // Rows on screen are typeset once the glide to the end has come to rest.
    QVERIFY(waitUntil([&] { return js(v, QStringLiteral("!!document.querySelector('.msg.assistant .latex-display .katex-display')")).toBool(); }, kWait));
    QVERIFY(testing::waitFormulasSettled(v));
    QVERIFY(js(v, QStringLiteral("document.querySelector('.msg.assistant .latex-display[role=img]').getAttribute('aria-label')"))
                .toString()
                .contains(QStringLiteral("\\int_0^1")));
    // No typing mark once the reply is over.
    QVERIFY(!js(v, QStringLiteral("document.documentElement.classList.contains('streaming')")).toBool());

    // The code block's copy button puts the code on the clipboard.
    QGuiApplication::clipboard()->clear();
    js(v, QStringLiteral("document.querySelector('.msg.assistant .code-copy').click(); true"));
    QVERIFY(waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, kWait));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("def area(r):\n    return 3.14 * r * r"));
}

// A long reply of every kind of block: headings, paragraphs with formulas, link references
// used before and after their definition, display formulas, code, nested lists and tables.
static QString longReply(qsizetype bytes)
{
    const QStringList parts{
        QStringLiteral("## Part %1\n\nThe roots of $ax^2+bx+c=0$ follow from [the formula][f%1] (see also [next][f%2]), "
                       "and `x = $%1$` is code.\n\n[f%1]: https://example.com/f/%1 \"Formula %1\"\n\n"),
        QStringLiteral("$$x_{%1} = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$$\n\n"),
        QStringLiteral("```python\ndef solve_%1(a, b, c):\n    d = b * b - 4 * a * c  # $not a formula$\n\n"
                       "    return (-b + d ** 0.5) / (2 * a)\n```\n\n"),
        QStringLiteral("1. first point, see [the formula][f%1]\n2. second point with $y_%1$\n   - nested `code`\n"
                       "   - and **strong** text\n3. third point\n\n"),
        QStringLiteral("Text right above a table:\n| n | square | note |\n|---|---:|---|\n| %1 | $%1^2$ | `sq(%1)` |\n"
                       "| 2 | 4 | even |\n\n> A quote with `a tick\n> and $z$` over two lines.\n\n"
                       "[Note]: prices change often.\n\nCost `n and $q_{%1}$ more\n- an item ` with a tick\n\n"),
    };
    QString text;
    for (int i = 0; text.size() < bytes; ++i) {
        const int n = int(i / parts.size());
        text += QString(parts.at(i % parts.size()))
                    .replace(QLatin1String("%1"), QString::number(n))
                    .replace(QLatin1String("%2"), QString::number(n + 1));
    }
    return text;
}

void TestChatConversation::longStreamedReplyEndsAsItsWholeRender()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    v.setUpdateInterval(std::chrono::milliseconds(0));
    // Each block as it came to the page, before the page typeset or restyled it.
    QVERIFY(js(v, QStringLiteral(R"JS((function () {
      const blocks = window.quillonBlocks;
      const keep = function (block) { if (block.sourceHtml === undefined) block.sourceHtml = block.innerHTML; };
      const decorate = blocks.decorate;
      blocks.decorate = function (block) { keep(block); return decorate.call(this, block); };
      const replaceTail = blocks.replaceTail;
      blocks.replaceTail = function (container, count, elements) {
        elements.forEach(keep);
        return replaceTail.call(this, container, count, elements);
      };
      return true;
    })())JS"))
                .toBool());
    QList<ChatViewMessage> rows{{QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Explain at length."), false},
                                {QStringLiteral("assistant"), QStringLiteral("Model"), QString(), false}};
    v.setMessages(rows, 1, true, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));

    const QString reply = longReply(100 * 1024);
    const qint64 updatesBefore = v.updatesSent();
    // Cut at every 97th character (the reply is ASCII: every 97th byte); the view sends
    // updates at its own pace meanwhile.
    for (qsizetype end = 97; end < reply.size(); end += 97) {
        rows[1].content = reply.left(end);
        v.updateMessage(1, rows[1], 1, true, true);
        QCoreApplication::processEvents();
    }
    rows[1].content = reply;
    v.updateMessage(1, rows[1], -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, 120000));
    QVERIFY2(v.updatesSent() - updatesBefore >= 2, "the reply reached the page in one update: nothing was streamed");

    const QStringList whole = MarkdownHtml(MarkdownHtml::Options{trKey(CodeWrapper::kCopyTooltipKey)}).renderBlocks(reply);
    QVERIFY(whole.size() > 300);
    // Formulas outside code are typeset, also between a paragraph's backtick and a list
    // item's; those in code stay code.
    const QString html = whole.join(QString());
    QVERIFY(html.contains(QStringLiteral("data-source=\"$q_{0}$\"")));
    QVERIFY(html.contains(QStringLiteral("<code>x = $0$</code>")));
    QVERIFY(html.contains(QStringLiteral("# $not a formula$")));
    // The page's blocks against the whole render's, both as the page's parser writes them.
    const QString compare = QStringLiteral(R"JS((function (expected) {
      const body = document.querySelectorAll('#messages .msg')[1].querySelector('.body');
      const shown = window.quillonBlocks.blocks(body).map(function (b) { return b.sourceHtml; });
      const wanted = expected.map(function (html) {
        const template = document.createElement('template');
        template.innerHTML = '<div class="md-block">' + html + '</div>';
        return template.content.firstElementChild.innerHTML;
      });
      for (let i = 0; i < Math.max(shown.length, wanted.length); ++i) {
        if (shown[i] !== wanted[i])
          return 'block ' + i + ' of ' + shown.length + ' (whole render: ' + wanted.length + '): ' + shown[i]
                 + ' instead of ' + wanted[i];
      }
      return 'same';
    })(%1))JS")
                                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(whole)).toJson(QJsonDocument::Compact)));
    QCOMPARE(js(v, compare).toString(), QStringLiteral("same"));
}

void TestChatConversation::streamingTouchesOnlyTheLastRow()
{
    QList<QJsonObject> stored;
    for (int i = 0; i < 40; ++i) {
        stored << QJsonObject{{"role", "user"}, {"content", QStringLiteral("Question %1 with $x_%1$").arg(i)}}
               << QJsonObject{{"role", "assistant"}, {"content", QStringLiteral("Answer %1\n\n```c\nint a = %1;\n```").arg(i)}};
    }
    openChat(stored);
    QVERIFY(waitUntil([this] { return viewSettled() && view()->shownCount() == 80; }, kWait));
    ChatMessageView &v = *view();
    // A mark on every row shown so far: a row rebuilt by the page loses it.
    js(v, QStringLiteral("document.querySelectorAll('#messages .msg').forEach(r => r.dataset.kept = '1'); true"));
    // Nor does an update lay the page out at once (the glide to the end reads the list's
    // place at the next frame).
    QVERIFY(js(v, quillon::testing::layoutReadSpy(QStringLiteral("quillonChat"), QStringLiteral("apply"))).toBool());

    QStringList pieces;
    for (int i = 0; i < 120; ++i)
        pieces << QStringLiteral("word%1 ").arg(i);
    QList<QByteArray> blocks;
    for (const QByteArray &event : ai_answers::openAiChunks(pieces).split('\n')) {
        if (!event.isEmpty())
            blocks << event + "\n\n";
    }
    m_fake->setReply(FakeAiReply::events(blocks, 4));
    const qint64 renderedBefore = v.renderedRows();
    const qint64 updatesBefore = v.updatesSent();
    QVERIFY(m_state->_sendMessage(QStringLiteral("Stream please")));
    QVERIFY(waitUntil([this] { return !m_state->isStreaming() && m_state->messages().size() == 82; }, kWait));
    QVERIFY(waitUntil([this] { return viewSettled(); }, kWait));

    const qint64 updates = v.updatesSent() - updatesBefore;
    const qint64 rendered = v.renderedRows() - renderedBefore;
    // The new pair once, then only the reply's row at each update.
    QVERIFY2(rendered <= updates + 1, qPrintable(QStringLiteral("%1 rows for %2 updates").arg(rendered).arg(updates)));
    // Pieces 4 ms apart are gathered: at most one update per 40 ms.
    QVERIFY2(updates < pieces.size() / 2, qPrintable(QString::number(updates)));
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages .msg[data-kept]').length")).toInt(), 80);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages .msg').length")).toInt(), 82);
    QCOMPARE(js(v, QStringLiteral("window.layoutReads.join(' ')")).toString(), QString());
    QVERIFY(js(v, QStringLiteral("Array.from(document.querySelectorAll('#messages .msg')).pop().querySelector('.body').textContent"))
                .toString()
                .contains(QStringLiteral("word119")));
}

void TestChatConversation::paragraphsKeepTheirSpacing()
{
    m_view.reset();
    ChatMessageView v;
    v.resize(600, 1000);
    v.show();
    QVERIFY(waitUntil([&] { return v.isReady(); }, kWait));
    // A long reply shown whole (more blocks than a group holds) and a short one that grows.
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Paragraph %1.\n\n").arg(i);
    QList<ChatViewMessage> rows{{QStringLiteral("assistant"), QStringLiteral("Model"), text.trimmed(), false},
                                {QStringLiteral("assistant"), QStringLiteral("Model"), QStringLiteral("Growing"), false}};
    v.setMessages(rows, 1, true, false);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    for (const QString &piece : {QStringLiteral(" reply.\n\nSecond"), QStringLiteral(" paragraph.\n\nThird paragraph.")}) {
        rows[1].content += piece;
        v.updateMessage(1, rows[1], 1, true, false);
        QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    }
    // The long reply's closed blocks are laid out apart from its first frame on.
    QCOMPARE(js(v, QStringLiteral(
                       "(function () {"
                       "  const body = document.querySelector('#messages .msg .body');"
                       "  const contained = b => { for (let el = b; el !== body; el = el.parentElement)"
                       "    if (getComputedStyle(el).contain !== 'none') return true; return false; };"
                       "  const blocks = Array.from(body.querySelectorAll('.md-block'));"
                       "  return blocks.slice(0, -1).filter(b => !contained(b)).length + ' ' + contained(blocks.pop());"
                       "})()"))
                 .toString(),
             QStringLiteral("0 false"));
    // The gaps between the paragraphs of each row, read once the page has drawn: a block
    // that has just closed takes its place for real in the next frame.
    const QString gaps = QStringLiteral(
        "Array.from(document.querySelectorAll('#messages .msg'), row => {"
        "  const p = Array.from(row.querySelectorAll('.body p'), e => e.getBoundingClientRect());"
        "  return Array.from(new Set(p.slice(1).map((r, i) => Math.round(r.top - p[i].bottom)))).join(' ');"
        "}).join(' | ')");
    const QString gap = QString::number(qRound(14 * 0.5)); // half a line of the 14 px text
    const QString expected = QStringLiteral("%1 | %1").arg(gap);
    waitUntil([&] { return js(v, gaps).toString() == expected; }, 5000);
    QCOMPARE(js(v, gaps).toString(), expected);
}

// Replies with formulas that would keep KaTeX busy for seconds: each is shown as its source,
// when it arrives and when the chat is shown again, and the ordinary formula beside them is
// typeset. (How long the page's own thread is held meanwhile is measured by bench_formulas.)
void TestChatConversation::hostileFormulasFallBackToTheirSource()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QList<ChatViewMessage> rows = questions(1);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), QStringLiteral("Start: $x^2$"), false});
    v.setMessages(rows, -1, false, false);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    const QString fallbacks = QStringLiteral("document.querySelectorAll('.latex-display.latex-error').length");
    const QString typeset = QStringLiteral("document.querySelectorAll('span.latex .katex').length");

    const QString formula = QStringLiteral("$$") + nestedEdefFormula() + QStringLiteral("$$");
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), formula + QStringLiteral("\n\nafter"), false});
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, fallbacks).toInt() == 1; }, kWait));
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.latex-display').textContent")).toString(), formula);

    QString reply;
    for (int i = 0; i < 12; ++i)
        reply += QStringLiteral("$$") + nestedEdefFormula(12 + i % 3) + QStringLiteral("x_%1$$\n\n").arg(i);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), reply + QStringLiteral("after twelve"), false});
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, fallbacks).toInt() == 13; }, kWait));
    QVERIFY(js(v, QStringLiteral("Array.from(document.querySelectorAll('#messages .msg')).pop().textContent"))
                .toString()
                .contains(QStringLiteral("after twelve")));
    QVERIFY(waitUntil([&] { return js(v, typeset).toInt() == 1; }, kWait));

    // Shown again (another chat, then this one).
    v.setMessages(questions(1), -1, false, false);
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, fallbacks).toInt() == 0; }, kWait));
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, fallbacks).toInt() == 13; }, kWait));
    QVERIFY(waitUntil([&] { return js(v, typeset).toInt() == 1; }, kWait));
}

// With every core busy an ordinary formula still typesets: a reply of fifty of them (each
// different, so none is remembered) shows all fifty typeset and none as its source.
void TestChatConversation::fiftyOrdinaryFormulasAllTypeset()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QList<ChatViewMessage> rows = questions(1);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), testing::ordinaryFormulas(50), false});
    v.setMessages(rows, -1, false, true);
    // Every formula settled: typeset, or fallen back to its source.
    QVERIFY(waitUntil([&] {
        return v.isUpToDate()
            && js(v, QStringLiteral("document.querySelectorAll('span.latex .katex, span.latex.latex-error').length"))
                       .toInt()
                   == 50;
    }, 120000));
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('span.latex.latex-error').length")).toInt(), 0);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 50);
}

// A reply of one large formula and fifty ordinary ones never holds the page's thread: no task
// on it, from the reply going in to the last result drawn, holds 50 ms of the page's own
// work (its long-task records, each judged by the CPU time its thread ran meanwhile: on a busy
// machine a task's wall time also holds the time the thread waited for a core, which stretches
// even a task of 3 ms past 50 ms), but for the large formula's own first layout, and no
// formula's layout comes in one piece of more than a frame's share of elements: a 10 x 10
// matrix or a long aligned derivation is built in place column by column, row by row. Every
// formula ends typeset, the largest ones too. The tasks' wall time is printed; bench_formulas
// holds it to its goal.
void TestChatConversation::formulaResultsNeverHoldThePage_data()
{
    QTest::addColumn<QString>("large");
    QTest::newRow("a long sum") << QString();
    QTest::newRow("a 10 x 10 matrix") << testing::matrixTex(10);
    QTest::newRow("an aligned derivation of 24 steps") << testing::alignedDerivationTex(24);
}

void TestChatConversation::formulaResultsNeverHoldThePage()
{
    QFETCH(QString, large);
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    testing::RendererCpuWatch cpu;
    QVERIFY(cpu.watching());
    QVERIFY(testing::watchLongTasks(v));
    QVERIFY(testing::watchFormulaPieces(v));
    QList<ChatViewMessage> rows = questions(1);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"),
                 large.isEmpty() ? testing::largeFormulaAmongOrdinary(50)
                                 : QStringLiteral("$$") + large + QStringLiteral("$$\n\n") + testing::ordinaryFormulas(50),
                 false});
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] {
        return v.isUpToDate()
            && js(v, QStringLiteral("document.querySelectorAll('span.latex .katex, span.latex.latex-error').length"))
                       .toInt()
                   == 51;
    }, 120000));
    QVERIFY(testing::waitFormulasSettled(v));
    // The frames that lay out and paint the last results.
    QVERIFY(testing::waitFramesDrawn(v));
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('span.latex.latex-error').length")).toInt(), 0);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 51);
    if (!large.isEmpty())
        QCOMPARE(js(v, QStringLiteral("document.querySelector('.latex-display').getAttribute('aria-label')")).toString(),
                 large);
    QString pieces;
    QVERIFY2(testing::formulaResultsCameInPieces(v, &pieces), qPrintable(pieces));
    QString own;
    const testing::LongTaskWork work =
        testing::longTaskWork(cpu, testing::outsideLargestFormulaLayout(v, testing::longTasks(v), &own));
    pieces += QStringLiteral("; ") + own + QStringLiteral("; the rest: ") + work.describe();
    qInfo("%s", qPrintable(pieces));
    QVERIFY2(work.longest < 50.0, qPrintable(pieces));
}

// No formula is drawn before every font face of the page is in, so none shows blank glyphs
// while a face it needs still loads (the screenshot is taken right after the formulas settle).
void TestChatConversation::formulasAreDrawnOnceTheirFontsAreIn()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QVERIFY(testing::watchFacesAtFirstFormula(v));
    QList<ChatViewMessage> rows = questions(1);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"),
                 QStringLiteral("**Bold** and brackets: $\\left( \\mathbf{A} \\right)$\n\n") + testing::ordinaryFormulas(6),
                 false});
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    QVERIFY(testing::waitFormulasSettled(v));
    QCOMPARE(testing::facesMissingAtFirstFormula(v), QString());
    QVERIFY(testing::waitFramePresented(v));
    const QByteArray dir = qgetenv("QUILLON_SCREENS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QVERIFY(v.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("chat_view_formulas_settled.png"))));
    }
}

// Thirty questions and a reply that has just begun, shown with the list at its end: where
// a streamed reply starts.
static bool startReplyAtTheEnd(ChatMessageView &v, QList<ChatViewMessage> &rows)
{
    rows = questions(30);
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), QStringLiteral("Start."), false});
    v.setMessages(rows, int(rows.size() - 1), true, true);
    return waitUntil([&] { return v.isUpToDate(); }, kWait)
           && waitUntil([&] { return js(v, kDistanceToEnd).toDouble() <= 1; }, kWait);
}

void TestChatConversation::glideKeepsUpWithAGrowingReply()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QList<ChatViewMessage> rows;
    QVERIFY(startReplyAtTheEnd(v, rows));
    const int last = int(rows.size() - 1);
    const QString &toEnd = kDistanceToEnd;

    // A reply streamed as fast as the view sends updates, a paragraph each time: every
    // report starts a new glide from where the list stands, so each must cover most of its
    // way at once, or the list falls further behind the reply at every report. The interval
    // is counted in the page's own frame times, from the page having the update, so a busy
    // machine that draws late frames gives each glide no less of its time.
    QVERIFY(js(v, QStringLiteral("window.lastFrame = 0;"
                                 "(function tick(time) { window.lastFrame = time; requestAnimationFrame(tick); })(0);"
                                 "true"))
                .toBool());
    const double interval = double(ChatMessageView::kDefaultUpdateInterval.count());
    for (int i = 0; i < 25; ++i) {
        rows[last].content += QStringLiteral("\n\nParagraph %1 of the reply.").arg(i);
        v.updateMessage(last, rows[last], last, true, true);
        QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
        // The glide restarts at the first frame after the update: one frame more than the
        // interval (frames come every 1000/60 ms at most).
        const double applied = js(v, QStringLiteral("window.lastFrame")).toDouble();
        QVERIFY(waitUntil([&] { return js(v, QStringLiteral("window.lastFrame")).toDouble() >= applied + interval + 17; },
                          kWait));
    }
    // Within half a screen of the end, the paragraph just added not yet reached.
    const double behind = js(v, toEnd).toDouble();
    const double screen = js(v, QStringLiteral("document.scrollingElement.clientHeight")).toDouble();
    QVERIFY2(behind < screen / 2,
             qPrintable(QStringLiteral("%1 px short of the end of a %2 px screen while streaming").arg(behind).arg(screen)));
    // Once the reports stop, the glide comes to rest at the end.
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, toEnd).toDouble() <= 1; }, kWait));
}

void TestChatConversation::listMovedByThePageStaysAtItsEnd()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    v.setMessages(questions(40), -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    const QString &toEnd = kDistanceToEnd;
    QVERIFY(waitUntil([&] { return js(v, toEnd).toDouble() <= 1; }, kWait));
    // The page moves the list down by itself while it grows by more (as when rows near the
    // end are laid out for the first time and the rows on screen are kept in place): that
    // is no scroll of the user's, and the list goes on to its end.
    QVERIFY(js(v, QStringLiteral("(function () {"
                                 "  const grown = document.createElement('div');"
                                 "  grown.style.height = '1000px';"
                                 "  document.getElementById('messages').append(grown);"
                                 "  document.scrollingElement.scrollTop += 300;"
                                 "  return true;"
                                 "})()"))
                .toBool());
    waitUntil([&] { return js(v, toEnd).toDouble() <= 1; }, 3000);
    QCOMPARE(js(v, toEnd).toDouble() <= 1, true);
    // The user's wheel takes the list away from the end, and it stays where it was put.
    QWidget *page = v.focusProxy();
    QVERIFY(page);
    const QPoint middle(page->width() / 2, page->height() / 2);
    // Turned again until the page has scrolled: on a busy machine the page may not take the
    // first turn yet.
    QVERIFY(waitUntil([&] {
        QWheelEvent wheel(QPointF(middle), QPointF(page->mapToGlobal(middle)), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page->focusProxy() ? page->focusProxy() : page, &wheel);
        return js(v, toEnd).toDouble() >= 100;
    }, 10000));
    QTest::qWait(300);
    QVERIFY(js(v, toEnd).toDouble() >= 100);
}

void TestChatConversation::userScrollsAwayWhileAReplyStreams()
{
    m_view.reset();
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QList<ChatViewMessage> rows;
    QVERIFY(startReplyAtTheEnd(v, rows));
    const int last = int(rows.size() - 1);
    const QString &toEnd = kDistanceToEnd;
    int paragraph = 0;
    const auto grow = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            rows[last].content += QStringLiteral("\n\nParagraph %1 of the reply.").arg(paragraph++);
            v.updateMessage(last, rows[last], last, true, true);
            QTest::qWait(int(ChatMessageView::kDefaultUpdateInterval.count()));
        }
    };
    QWidget *page = v.focusProxy();
    QVERIFY(page);
    const QPoint middle(page->width() / 2, page->height() / 2);
    const auto turn = [&](int delta) {
        QWheelEvent wheel(QPointF(middle), QPointF(page->mapToGlobal(middle)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page->focusProxy() ? page->focusProxy() : page, &wheel);
    };
    grow(5);

    // The user turns the wheel up while the reply streams on: the list stays where the user
    // put it for as long as the reply grows, well past the glides of every report.
    QVERIFY(waitUntil([&] {
        turn(480);
        return js(v, toEnd).toDouble() >= 300;
    }, 10000));
    QTest::qWait(100);
    const double top = js(v, QStringLiteral("document.scrollingElement.scrollTop")).toDouble();
    grow(60); // about 2.5 s of a reply
    QVERIFY(v.isUpToDate() || waitUntil([&] { return v.isUpToDate(); }, kWait));
    QTest::qWait(300);
    QCOMPARE(js(v, QStringLiteral("quillonChat.isFollowing()")).toBool(), false);
    QVERIFY2(qAbs(js(v, QStringLiteral("document.scrollingElement.scrollTop")).toDouble() - top) <= 2,
             "the list moved away from where the user put it");
    // The reply ends: the list still stays.
    v.updateMessage(last, rows[last], -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    QTest::qWait(300);
    QVERIFY(qAbs(js(v, QStringLiteral("document.scrollingElement.scrollTop")).toDouble() - top) <= 2);

    // Back at the end by the wheel, the list follows the next reply again.
    QVERIFY(waitUntil([&] {
        turn(-2400);
        return js(v, toEnd).toDouble() <= 4;
    }, 10000));
    QTRY_VERIFY(js(v, QStringLiteral("quillonChat.isFollowing()")).toBool());
    rows[last].content += QStringLiteral("\n\nMore.");
    v.updateMessage(last, rows[last], last, true, true);
    grow(20);
    QVERIFY(waitUntil([&] { return v.isUpToDate() && js(v, toEnd).toDouble() <= 1; }, kWait));
}

void TestChatConversation::longChatLeavesNoScriptErrors()
{
    // An ordinary long chat: many rows with code and formulas, a reply streamed into it, the
    // list scrolled through and the window resized. The page's layout settles each time:
    // nothing it does feeds back into its own layout, so the log holds no script errors.
    m_view.reset();
    testing::LogCapture log;
    ChatMessageView v;
    QVERIFY(showSquare(v));
    QList<ChatViewMessage> rows;
    for (int i = 0; i < 80; ++i) {
        rows.append({QStringLiteral("user"), QStringLiteral("You"), QStringLiteral("Question %1?").arg(i), false});
        rows.append({QStringLiteral("assistant"), QStringLiteral("Model"),
                     QStringLiteral("Answer %1 with $x^%1$ inline.\n\n```python\nprint(%1)\n```\n\n"
                                    "$$\\sum_{k=1}^{%1} k$$\n\nA closing line of text.").arg(i),
                     false});
    }
    rows.append({QStringLiteral("assistant"), QStringLiteral("Model"), QStringLiteral("Start."), false});
    const int last = int(rows.size() - 1);
    v.setMessages(rows, last, true, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    for (int i = 0; i < 40; ++i) {
        rows[last].content += QStringLiteral("\n\nParagraph %1 with `code` and $y_%1$.").arg(i);
        if (i % 10 == 0)
            rows[last].content += QStringLiteral("\n\n```cpp\nint x = %1;\n```").arg(i);
        v.updateMessage(last, rows[last], last, true, true);
        QTest::qWait(int(ChatMessageView::kDefaultUpdateInterval.count()));
    }
    v.updateMessage(last, rows[last], -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    // Through the whole list and back, in steps of half a screen, and two window sizes.
    for (const int width : {600, 420, 800}) {
        v.resize(width, 600);
        const int height = js(v, QStringLiteral("document.scrollingElement.scrollHeight")).toInt();
        for (int top = height; top >= 0; top -= 2400) {
            js(v, QStringLiteral("document.scrollingElement.scrollTop = %1").arg(top));
            QTest::qWait(30);
        }
        QTest::qWait(100);
    }
    QTest::qWait(500);
    const QString error = log.firstLineContainingAny({QStringLiteral("Conversation view")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestChatConversation::longListEditedInTheMiddle_data()
{
    // The list shown first, then rows taken away and put in at one place.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    QTest::newRow("many rows put in early") << 100 << 10 << 0 << 90;
    QTest::newRow("a pair taken away late") << 100 << 70 << 2 << 0;
    QTest::newRow("rows replaced across groups") << 150 << 20 << 60 << 5;
    QTest::newRow("all taken away, then new rows") << 70 << 0 << 70 << 40;
}

void TestChatConversation::longListEditedInTheMiddle()
{
    QFETCH(int, count);
    QFETCH(int, at);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    m_view.reset();
    ChatMessageView v;
    v.resize(600, 500);
    v.show();
    QVERIFY(waitUntil([&] { return v.isReady(); }, kWait));
    const auto row = [](const QString &text) {
        return ChatViewMessage{QStringLiteral("user"), QStringLiteral("You"), text, false};
    };
    QList<ChatViewMessage> rows;
    for (int i = 0; i < count; ++i)
        rows << row(QStringLiteral("row %1").arg(i));
    v.setMessages(rows, -1, false, true);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));
    rows.remove(at, removed);
    for (int i = 0; i < inserted; ++i)
        rows.insert(at + i, row(QStringLiteral("new %1").arg(i)));
    v.setMessages(rows, -1, false, false);
    QVERIFY(waitUntil([&] { return v.isUpToDate(); }, kWait));

    QStringList expected;
    for (const ChatViewMessage &m : std::as_const(rows))
        expected << m.content;
    QCOMPARE(js(v, QStringLiteral("Array.from(document.querySelectorAll('#messages .msg .body'),"
                                  " b => b.textContent.trim()).join('|')"))
                 .toString(),
             expected.join(QLatin1Char('|')));
    // A row's buttons answer with its place in the list.
    const int target = int(rows.size()) - 1 - at / 2;
    QSignalSpy copies(&v, &ChatMessageView::copyRequested);
    js(v, QStringLiteral("document.querySelectorAll('#messages .msg')[%1].querySelector('.action.copy').click(); true")
              .arg(target));
    QVERIFY(waitUntil([&] { return copies.count() == 1; }, kWait));
    QCOMPARE(copies.at(0).at(0).toInt(), target);
}

void TestChatConversation::untrustedOutput()
{
    FakeHttpServer images;
    QVERIFY(images.listen());
    const QString remote = QStringLiteral("http://127.0.0.1:%1/tracker.png").arg(images.port());
    openChat({QJsonObject{{"role", "user"}, {"content", "Show HTML"}},
              QJsonObject{{"role", "assistant"},
                          {"content", QStringLiteral("<script>window.owned = 1</script>\n\n"
                                                     "Inline <img src=x onerror=\"window.owned = 2\"> here.\n\n"
                                                     "![pixel](%1)\n\n[site](https://example.com/page) and "
                                                     "[bad](javascript:window.owned=3)")
                                          .arg(remote)}}});
    QVERIFY(waitUntil([this] { return viewSettled() && view()->shownCount() == 2; }, kWait));
    ChatMessageView &v = *view();
    v.setOpenLinksExternally(false);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages script').length")).toInt(), 0);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages img[onerror]').length")).toInt(), 0);
    QVERIFY(js(v, QStringLiteral("document.querySelector('.msg.assistant .body').textContent"))
                .toString()
                .contains(QStringLiteral("<script>")));
    QTest::qWait(300);
    QVERIFY(!js(v, QStringLiteral("!!window.owned")).toBool());
    QCOMPARE(images.requests().size(), 0);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('a[href^=\"javascript\"]').length")).toInt(), 0);

    QSignalSpy links(&v, &ChatMessageView::linkActivated);
    js(v, QStringLiteral("document.querySelector('a[href=\"https://example.com/page\"]').click(); true"));
    QVERIFY(waitUntil([&] { return links.count() == 1; }, kWait));
    QCOMPARE(links.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://example.com/page")));
    QCOMPARE(v.url(), ChatMessageView::pageUrl());
}

void TestChatConversation::rowActions()
{
    openChat({QJsonObject{{"role", "user"}, {"content", "First question"}},
              QJsonObject{{"role", "assistant"}, {"content", "First **answer**"}},
              QJsonObject{{"role", "system"}, {"content", "Error: Exception: Account ID cannot be empty"}},
              QJsonObject{{"role", "user"}, {"content", "Second question"}},
              QJsonObject{{"role", "assistant"}, {"content", "Second answer"}}});
    QVERIFY(waitUntil([this] { return viewSettled() && view()->shownCount() == 5; }, kWait));
    ChatMessageView &v = *view();
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.msg.system .label').textContent")).toString(),
             QStringLiteral("System"));
    QCOMPARE(js(v, QStringLiteral("document.querySelector('.copy').title")).toString(), QStringLiteral("Copy message"));

    QGuiApplication::clipboard()->clear();
    js(v, QStringLiteral("document.querySelectorAll('#messages .msg')[1].querySelector('.action.copy').click(); true"));
    QVERIFY(waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, kWait));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("First **answer**"));

    // Deleting an answer takes its question along; the rows after it stay as they are.
    js(v, QStringLiteral("document.querySelectorAll('#messages .msg')[4].dataset.kept = '1'; true"));
    js(v, QStringLiteral("document.querySelectorAll('#messages .msg')[1].querySelector('.action.delete').click(); true"));
    QVERIFY(waitUntil([this] { return m_state->messages().size() == 3 && viewSettled() && view()->shownCount() == 3; },
                      kWait));
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages .msg').length")).toInt(), 3);
    QCOMPARE(js(v, QStringLiteral("document.querySelectorAll('#messages .msg')[2].dataset.kept")).toString(),
             QStringLiteral("1"));
    const auto row = DatabaseService::instance().getConversation(kNotebook, m_chat);
    QVERIFY(row);
    QCOMPARE(QJsonDocument::fromJson(row->value("messages").toString().toUtf8()).array().size(), 3);
}

void TestChatConversation::emptyStatesAndInput()
{
    openChat();
    QVERIFY(waitUntil([this] { return m_view->emptyLabel()->isVisible(); }, kWait));
    QCOMPARE(m_view->emptyLabel()->text(), QStringLiteral("No messages in this chat yet"));
    QVERIFY(!m_view->messageView()); // no web view for an empty chat
    QVERIFY(m_view->input()->isEnabled());
    QVERIFY(m_view->clearButton()->isEnabled());
    QCOMPARE(m_view->titleLabel()->fullText(), QStringLiteral("Chat"));

    // A reply that is held shows the stop button; Enter then leaves the field as it is.
    FakeAiReply held = FakeAiReply::events(ai_answers::openAiChunks({QStringLiteral("Partial")}).left(40));
    held.hold();
    m_fake->setReply(held);
    m_view->input()->setPlainText(QStringLiteral("Hello"));
    QTest::keyClick(m_view->input(), Qt::Key_Return);
    QVERIFY(waitUntil([this] { return m_view->showsStop(); }, kWait));
    QCOMPARE(m_view->input()->toPlainText(), QString());
    QVERIFY(!m_view->clearButton()->isEnabled());
    m_view->input()->setPlainText(QStringLiteral("Again"));
    QTest::keyClick(m_view->input(), Qt::Key_Return);
    QCOMPARE(m_view->input()->toPlainText(), QStringLiteral("Again"));
    QVERIFY(waitUntil([this] { return viewSettled(); }, kWait));
    QVERIFY(js(*view(), QStringLiteral("document.documentElement.classList.contains('streaming')")).toBool());
    QVERIFY(js(*view(), QStringLiteral("getComputedStyle(document.querySelector('.msg.typing-row .typing')).display"))
                .toString() != QStringLiteral("none"));

    // Stop: the pending pair goes and the chat is empty again.
    m_view->sendButton()->click();
    QVERIFY(waitUntil([this] { return !m_view->showsStop() && m_view->emptyLabel()->isVisible(); }, kWait));
    QVERIFY(m_state->messages().isEmpty());

    // Nothing selected.
    m_tree->handleSearchResults({});
    QCOMPARE(m_view->emptyLabel()->text(), QStringLiteral("Select or create a chat to start"));
    QVERIFY(!m_view->input()->isEnabled());
    QVERIFY(!m_view->sendButton()->isEnabled());
    QCOMPARE(m_view->timeLabel()->text(), QString());
    // The text is the language's own, and follows a switch at once.
    QVERIFY(m_translations->changeLocale(QStringLiteral("de_DE")));
    QTRY_COMPARE(m_view->emptyLabel()->text(), QStringLiteral("Wählen oder erstellen Sie einen Chat, um zu beginnen"));
}

void TestChatConversation::stopGivesTheQuestionBack_data()
{
    QTest::addColumn<QString>("typedMeanwhile"); // in the field when Stop is clicked
    QTest::addColumn<QString>("field");          // in the field after it
    QTest::newRow("empty field") << QString() << QStringLiteral("What is a monad?\nIn short.");
    QTest::newRow("the user typed on") << QStringLiteral("Next one") << QStringLiteral("Next one");
}

void TestChatConversation::stopGivesTheQuestionBack()
{
    QFETCH(QString, typedMeanwhile);
    QFETCH(QString, field);
    openChat({QJsonObject{{"role", "user"}, {"content", "Earlier"}}, QJsonObject{{"role", "assistant"}, {"content", "Yes"}}});
    FakeAiReply held = FakeAiReply::events(ai_answers::openAiChunks({QStringLiteral("Partial")}).left(40));
    held.hold();
    m_fake->setReply(held);
    m_view->input()->setPlainText(QStringLiteral("What is a monad?\nIn short."));
    QTest::keyClick(m_view->input(), Qt::Key_Return);
    QVERIFY(waitUntil([this] { return m_view->showsStop(); }, kWait));
    QCOMPARE(m_view->input()->toPlainText(), QString());
    m_view->input()->setPlainText(typedMeanwhile);

    m_view->sendButton()->click();
    QVERIFY(waitUntil([this] { return !m_view->showsStop(); }, kWait));
    // The pending pair went; the earlier exchange stays.
    QCOMPARE(m_state->messages().size(), 2);
    QCOMPARE(m_view->input()->toPlainText(), field);
    if (typedMeanwhile.isEmpty())
        QCOMPARE(m_view->input()->textCursor().position(), int(field.size()));
}

void TestChatConversation::replyStoppedEarlyShowsItsNote_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("german"); // the line once the language is German

    const auto chunk = [](const QString &content, const QJsonValue &finish = QJsonValue::Null) {
        return ai_answers::dataLine({{"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"delta", QJsonObject{{"content", content}}},
                                                                         {"finish_reason", finish}}}}});
    };
    QByteArray refusal = ai_answers::anthropicEvents({"I can't help with that."});
    refusal.replace("\"end_turn\"", "\"refusal\"");
    QTest::newRow("openai: length") << int(ModelType::openai)
        << QList<QByteArray>{chunk("The first half of a long answer, "),
                             chunk("and as much of the second as fit", "length") + "data: [DONE]\n\n"}
        << "The first half of a long answer, and as much of the second as fit"
        << "The reply stopped at the length limit." << QString::fromUtf8("Die Antwort wurde an der Längengrenze beendet.");
    QTest::newRow("claude: refusal") << int(ModelType::claude) << QList<QByteArray>{refusal}
        << "I can't help with that." << "The model declined to answer this request."
        << "Das Modell hat es abgelehnt, auf diese Anfrage zu antworten.";
    QTest::newRow("gemini: a blocked prompt") << int(ModelType::gemini)
        << QList<QByteArray>{ai_answers::dataLine({{"promptFeedback", QJsonObject{{"blockReason", "SAFETY"}}}})}
        << "" << "The provider refused to answer this message (safety filters)."
        << "Der Anbieter hat sich geweigert, auf diese Nachricht zu antworten (Sicherheitsfilter).";
}

void TestChatConversation::replyStoppedEarlyShowsItsNote()
{
    QFETCH(int, type);
    QFETCH(QList<QByteArray>, answer);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, german);

    AIModel m = AIModel::fromJson(QJsonDocument::fromJson(EncryptionUtil::decryptAES(
        AppSetting::getUserStringConfig(AIModel::kCustomModelsKey, QString())).toUtf8()).array().first().toObject());
    m.type = ModelType(type);
    AppSetting::setUserStringConfig(AIModel::kCustomModelsKey,
                                    EncryptionUtil::encryptAES(QString::fromUtf8(
                                        QJsonDocument(QJsonArray{m.toJson()}).toJson())));
    openChat();
    m_fake->setReply(FakeAiReply::events(answer, 30));
    QVERIFY(m_state->_sendMessage(QStringLiteral("Tell me everything")));
    QVERIFY(waitUntil([this] { return !m_state->isStreaming() && m_state->messages().size() == 2; }, kWait));
    // The reply's text as its Markdown, and the line in a note of its own below it.
    const QString lastRow = QStringLiteral("Array.from(document.querySelectorAll('#messages .msg')).pop()");
    const QString shown = QStringLiteral("(function () { const row = %1;"
                                         "  const note = row.querySelector('.body .reply-note');"
                                         "  const text = Array.from(row.querySelectorAll('.body .md-block'))"
                                         "    .filter(b => !b.querySelector('.reply-note')).map(b => b.innerText).join('');"
                                         "  return JSON.stringify([text.trim(), note ? note.innerText.trim() : null,"
                                         "    !!note && !note.nextElementSibling && !note.parentElement.nextElementSibling]); })()")
                              .arg(lastRow);
    QString expected = QString::fromUtf8(QJsonDocument(QJsonArray{text, line, true}).toJson(QJsonDocument::Compact));
    const auto shows = [&] { return viewSettled() && js(*view(), shown).toString() == expected; };
    QVERIFY2(waitUntil(shows, kWait), qPrintable(js(*view(), shown).toString()));

    // After a switch to German the note is drawn in German; and back.
    QVERIFY(m_translations->changeLocale(QStringLiteral("de_DE")));
    expected = QString::fromUtf8(QJsonDocument(QJsonArray{text, german, true}).toJson(QJsonDocument::Compact));
    QVERIFY2(waitUntil(shows, kWait), qPrintable(js(*view(), shown).toString()));
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    expected = QString::fromUtf8(QJsonDocument(QJsonArray{text, line, true}).toJson(QJsonDocument::Compact));
    QVERIFY2(waitUntil(shows, kWait), qPrintable(js(*view(), shown).toString()));

    // Reopened: the saved entry keeps its note, and the next request's history holds only what
    // was said.
    m_view.reset();
    m_state.reset();
    m_tree.reset();
    QVERIFY(waitUntil([] { return ChatProcessRegistry::instance().size() == 0; }, kWait));
    openChat();
    QCOMPARE(m_state->messages().size(), 2);
    QVERIFY2(waitUntil(shows, kWait), qPrintable(view() ? js(*view(), shown).toString() : QString()));

    m_fake->clear();
    m_fake->setReply(FakeAiReply::events(type == int(ModelType::claude)   ? ai_answers::anthropicEvents({"ok"})
                                         : type == int(ModelType::gemini) ? ai_answers::geminiCandidates({"ok"})
                                                                          : ai_answers::openAiChunks({"ok"})));
    QVERIFY(m_state->_sendMessage(QStringLiteral("Go on")));
    QVERIFY(waitUntil([this] { return !m_state->isStreaming() && m_state->messages().size() == 4; }, kWait));
    const QByteArray sent = QJsonDocument(m_fake->lastRequest().json).toJson(QJsonDocument::Compact);
    QVERIFY2(!sent.contains(line.toUtf8()), sent.constData());
    if (!text.isEmpty())
        QVERIFY2(sent.contains(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1)), sent.constData());
}

QTEST_MAIN(TestChatConversation)
#include "tst_chat_conversation_gui.moc"
