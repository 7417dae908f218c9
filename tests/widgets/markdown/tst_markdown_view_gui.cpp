#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_support.h"
#include "fakes/web_view_support.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/markdown/markdown_view.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include "webengine/engine_page.h"

#include <QWebEnginePage>

using namespace quillon;
using namespace quillon::fakes;
using quillon::testing::js;
using quillon::testing::longestTask;
using quillon::testing::watchLongTasks;
using quillon::testing::waitFontsLoaded;
using quillon::testing::waitFramePresented;
using quillon::testing::waitFormulasSettled;
using quillon::testing::waitUntil;

namespace {

const QString kSample = QStringLiteral(
    "# Markdown view\n\n"
    "Euler's identity $e^{i\\pi} + 1 = 0$ sits in the line, and a display formula stands apart:\n\n"
    "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n"
    "A formula that does not parse: $\\frac{1}{$.\n\n"
    "```python\ndef greet(name):\n    return f\"Hello, {name}!\"  # comment\n```\n\n"
    "| Tool | Works |\n|---|:-:|\n| *KaTeX* | yes |\n| ~~none~~ | no |\n\n"
    "- [x] render formulas\n- [ ] stream replies\n\n"
    "> A quoted line with `inline code` and a [link](https://example.com/docs).\n");

// A formula of nested \edef: each round doubles the text of \a, which KaTeX before 0.16.10
// did not count as macro expansions (about 6 s in a page).
QString nestedEdefFormula(int rounds = 13)
{
    QString tex = QStringLiteral("\\def\\a{x}");
    for (int i = 0; i < rounds; ++i)
        tex += QStringLiteral("\\edef\\a{\\a\\a}");
    return tex + QStringLiteral("\\a");
}

// The page has the text, and its formulas (typeset after it) are settled.
bool waitUpToDate(MarkdownView &view)
{
    return waitUntil([&] { return view.isUpToDate(); }, 30000) && waitFormulasSettled(view);
}


void saveScreen(QWidget &widget, const QString &name)
{
    const QByteArray dir = qgetenv("QUILLON_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(name);
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

} // namespace

// The Markdown web view: KaTeX and highlight.js output in the page's DOM, copy buttons,
// streamed updates without reloads, links and the refusal of remote resources.
class TestMarkdownViewGui : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void rendersFormulasAndCode();
    void copyButtonPutsTheCodeOnTheClipboard();
    void streamedPiecesUpdateWithoutReload();
    void closedBlocksAreLaidOutApartInTheirPlaces_data();
    void closedBlocksAreLaidOutApartInTheirPlaces();
    void longTextLeavesNoScriptErrors();
    void aFreshTextCountsAsShownOnceDrawn_data();
    void aFreshTextCountsAsShownOnceDrawn();
    void linksAreReportedNotFollowed();
    void remoteResourcesAreNeverLoaded();
    void hostileFormulasFallBackToTheirSource();
    void formulaResultsNeverHoldThePage_data();
    void formulaResultsNeverHoldThePage();
    void formulasAreDrawnOnceTheirFontsAreIn();
    void percentSignsShowExactly();
    void screenshots_data();
    void screenshots();
    void contentWidgetShowsInlineText();
    void followsTheApplicationTheme();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
};

void TestMarkdownViewGui::initTestCase()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
}

void TestMarkdownViewGui::cleanupTestCase()
{
    ServiceLocator::clear();
}

void TestMarkdownViewGui::rendersFormulasAndCode()
{
    MarkdownView view;
    view.resize(800, 700);
    view.show();
    view.setMarkdown(kSample);
    QVERIFY(waitUpToDate(view));

    // Two formulas typeset (inline and display), the broken one shown as its source.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 2);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('.latex-display .katex-display').length")).toInt(), 1);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.latex-error').textContent")).toString(),
             QStringLiteral("$\\frac{1}{$"));
    QCOMPARE(js(view, QStringLiteral("getComputedStyle(document.querySelector('.latex-error')).color")).toString(),
             QStringLiteral("rgb(230, 81, 0)"));
    // KaTeX's fonts come from the resources.
    QVERIFY(waitUntil([&] { return js(view, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(); }, 20000));

    // Highlighted code with its header.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('pre code.hljs').length")).toInt(), 1);
    QVERIFY(js(view, QStringLiteral("document.querySelectorAll('pre code.hljs .hljs-keyword').length")).toInt() >= 2);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.code-language').textContent")).toString(), QStringLiteral("python"));
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.code-copy').title")).toString(), QStringLiteral("Copy to clipboard"));
    QVERIFY(m_translations->changeLocale(QStringLiteral("zh_CN")));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.code-copy').title")).toString(), QStringLiteral("复制到剪贴板"));
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));

    // The rest of the Markdown.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('table td').length")).toInt(), 4);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('li.task-list-item input:checked').length")).toInt(), 1);
    QVERIFY(view.contentHeight() > 300);
}

void TestMarkdownViewGui::copyButtonPutsTheCodeOnTheClipboard()
{
    MarkdownView view;
    view.resize(600, 400);
    view.show();
    view.setMarkdown(QStringLiteral("```sh\nls -la | grep \"<x>\"\n```\n\n```\nsecond\n```"));
    QVERIFY(waitUpToDate(view));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy copied(&view, &MarkdownView::codeCopied);
    js(view, QStringLiteral("document.querySelectorAll('.code-copy')[0].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("ls -la | grep \"<x>\""), 20000);
    js(view, QStringLiteral("document.querySelectorAll('.code-copy')[1].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("second"), 20000);
    QCOMPARE(copied.size(), 2);
}

void TestMarkdownViewGui::streamedPiecesUpdateWithoutReload()
{
    MarkdownView view;
    QSignalSpy loads(&view, &WebContentView::loadFinished);
    view.resize(600, 400);
    view.show();
    view.setMarkdown(QStringLiteral("# Reply\n\nFirst $x^2$ paragraph.\n\n"));
    QVERIFY(waitUpToDate(view));
    js(view, QStringLiteral("document.querySelector('.md-block').dataset.mark = 'kept'; true"));
    // A piece leaves the layout to the page's next frame: reading the height at once would
    // lay the whole text out again for every piece.
    QVERIFY(js(view, quillon::testing::layoutReadSpy(QStringLiteral("quillon"), QStringLiteral("update"))).toBool());

    const QStringList pieces{QStringLiteral("Second "), QStringLiteral("paragraph with **bo"), QStringLiteral("ld** text"),
                             QStringLiteral(" and $y"), QStringLiteral("_1$.\n\n```cpp\nint"), QStringLiteral(" main() {}\n```\n")};
    for (const QString &piece : pieces)
        view.appendMarkdown(piece);
    QVERIFY(waitUpToDate(view));

    QCOMPARE(loads.size(), 1);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.md-block').dataset.mark")).toString(), QStringLiteral("kept"));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('.md-block').length")).toInt(), 4);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('strong').textContent")).toString(), QStringLiteral("bold"));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 2);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('code.hljs').length")).toInt(), 1);
    QCOMPARE(js(view, QStringLiteral("window.layoutReads.join(' ')")).toString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(view.contentHeight() > 100, 20000);

    // Replacing the whole text drops what was there.
    view.setMarkdown(QStringLiteral("only this"));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(js(view, QStringLiteral("document.getElementById('content').textContent.trim()")).toString(), QStringLiteral("only this"));
    QCOMPARE(loads.size(), 1);
}

void TestMarkdownViewGui::closedBlocksAreLaidOutApartInTheirPlaces_data()
{
    QTest::addColumn<QString>("markdown");
    // Shown afterwards in place of the first text when not empty (a text cut back and grown).
    QTest::addColumn<QString>("then");
    const QString nested = QStringLiteral(
        "Lead paragraph.\n\n- loose item\n\n- with a second paragraph\n\n  inside it\n\n"
        "> a quote\n>\n> > nested with `code`\n\n---\n\n### Heading after a rule\n\n$$a^2 + b^2 = c^2$$\n\n"
        "1. one\n2. two\n\nLast words.");
    QString longText;
    for (int i = 0; i < 30; ++i)
        longText += nested;
    QTest::newRow("sample") << kSample << QString();
    QTest::newRow("nested margins") << nested << QString();
    QTest::newRow("long text") << longText << QString();
    QTest::newRow("long text cut back and grown")
        << longText << longText.left(longText.size() / 2) + QStringLiteral("\n\n## New end\n\nwith a paragraph");
}

void TestMarkdownViewGui::closedBlocksAreLaidOutApartInTheirPlaces()
{
    QFETCH(QString, markdown);
    QFETCH(QString, then);
    MarkdownView view;
    view.resize(800, 1000);
    view.show();
    view.setMarkdown(markdown);
    QVERIFY(waitUpToDate(view));
    if (!then.isEmpty()) {
        view.setMarkdown(then);
        QVERIFY(waitUpToDate(view));
    }
    // Every block but the last can no longer change and is laid out apart (in a box of its
    // own or of its group); the last one is in no such box.
    QCOMPARE(js(view, QStringLiteral(
                          "(function () {"
                          "  const contained = b => { for (let el = b; el.id !== 'content'; el = el.parentElement)"
                          "    if (getComputedStyle(el).contain !== 'none') return true; return false; };"
                          "  const blocks = Array.from(document.querySelectorAll('#content .md-block'));"
                          "  return blocks.slice(0, -1).filter(b => !contained(b)).length + ' '"
                          "    + contained(blocks[blocks.length - 1]);"
                          "})()"))
                 .toString(),
             QStringLiteral("0 false"));
    // The blocks of the text's start and end are seen: a box far from view is laid out
    // with a size it guesses.
    const QString places = QStringLiteral(
        "JSON.stringify(Array.from(document.querySelectorAll('#content .md-block'),"
        " b => { const r = b.getBoundingClientRect(); return [r.top, r.height]; }))");
    // Measured once every font (KaTeX's among them) is in and two readings agree: a font that
    // arrives between the two measurements below would move the blocks by itself.
    QVERIFY(waitFontsLoaded(view));
    // Every box is brought near the view once, so that each has been laid out for real.
    js(view, QStringLiteral("window.scrollTo(0, 0); true"));
    for (int step = 0; step < 200; ++step) {
        const bool end = js(view, QStringLiteral(
                                      "(function () { const s = document.scrollingElement;"
                                      "  const end = s.scrollTop + s.clientHeight >= s.scrollHeight - 1;"
                                      "  s.scrollTop += s.clientHeight / 2; return end; })()"))
                             .toBool();
        QTest::qWait(20);
        if (end)
            break;
    }
    // Boxes far from view stand in with their height and lay nothing inside out; a selection
    // shows them all (as for a copy of the whole text), so every block has a place to read.
    js(view, QStringLiteral("document.getSelection().selectAllChildren(document.getElementById('content')); true"));
    QString settled;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        const QString now = js(view, places).toString();
        const bool steady = now == settled;
        settled = now;
        return steady;
    }(), 20000);
    // And stands where it would without that: the same places as with the margins left inside.
    js(view, QStringLiteral(
                 "document.querySelectorAll('#content .md-settled').forEach(b => b.classList.remove('md-settled'));"
                 "document.querySelectorAll('#content .md-group').forEach(g => { g.style.marginTop = '';"
                 "  g.style.marginBottom = ''; });"
                 "document.querySelectorAll('#content .md-block').forEach(b => {"
                 "  for (let el = b; el; el = el.firstElementChild) el.style.marginTop = '';"
                 "  for (let el = b; el; el = el.lastElementChild) el.style.marginBottom = '';"
                 "}); true"));
    QCOMPARE(settled, js(view, places).toString());
}

void TestMarkdownViewGui::longTextLeavesNoScriptErrors()
{
    // A long text streamed in with formulas and code, scrolled through at two widths: the
    // page's layout settles each time, so the log holds no script errors.
    testing::LogCapture log;
    MarkdownView view;
    view.resize(800, 600);
    view.show();
    QString text;
    for (int i = 0; i < 120; ++i) {
        text += QStringLiteral("Paragraph %1 with $x^%1$ and `code`.\n\n").arg(i);
        if (i % 8 == 0)
            text += QStringLiteral("```python\nprint(%1)\n```\n\n$$\\sum_{k=1}^{%1} k$$\n\n").arg(i);
        if (i % 4 == 3) {
            view.setMarkdown(text);
            QTest::qWait(20);
        }
    }
    view.setMarkdown(text);
    QVERIFY(waitUpToDate(view));
    for (const int width : {800, 500}) {
        view.resize(width, 600);
        const int height = js(view, QStringLiteral("document.scrollingElement.scrollHeight")).toInt();
        for (int top = 0; top <= height; top += 1500) {
            js(view, QStringLiteral("document.scrollingElement.scrollTop = %1").arg(top));
            QTest::qWait(30);
        }
    }
    QTest::qWait(500);
    const QString error = log.firstLineContainingAny({QStringLiteral("Markdown view")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMarkdownViewGui::aFreshTextCountsAsShownOnceDrawn_data()
{
    QTest::addColumn<bool>("visible");
    QTest::newRow("view on screen") << true;
    QTest::newRow("hidden view") << false; // draws nothing, still gets there
}

void TestMarkdownViewGui::aFreshTextCountsAsShownOnceDrawn()
{
    QFETCH(bool, visible);
    MarkdownView view;
    view.resize(800, 600);
    if (visible)
        view.show();
    view.setMarkdown(QStringLiteral("first"));
    QVERIFY(waitUpToDate(view));
    // The page notes (in wall-clock milliseconds) when it has drawn the frame after each update.
    js(view, QStringLiteral(
                 "window.drawnAt = [];"
                 "const update = quillon.update;"
                 "quillon.update = function () {"
                 "  const result = update.apply(this, arguments);"
                 "  requestAnimationFrame(() => { const c = new MessageChannel();"
                 "    c.port1.onmessage = () => window.drawnAt.push(performance.timeOrigin + performance.now());"
                 "    c.port2.postMessage(0); });"
                 "  return result;"
                 "}; true"));
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("## Part %1\n\nA paragraph with $x_%1$ and `code`.\n\n").arg(i);
    qint64 shownAt = 0;
    connect(&view, &MarkdownView::contentUpdated, &view, [&] { shownAt = QDateTime::currentMSecsSinceEpoch(); });
    view.setMarkdown(text);
    QVERIFY(waitUpToDate(view));
    QVERIFY(shownAt > 0);
    if (visible) {
        QVERIFY(waitUntil([&] { return js(view, QStringLiteral("window.drawnAt.length")).toInt() > 0; }, 20000));
        // Whole milliseconds on the application's side.
        QVERIFY2(js(view, QStringLiteral("window.drawnAt[0]")).toDouble() <= double(shownAt) + 1.0,
                 "the text counted as shown before the page drew it");
    }
    // A piece added after it is shown at once.
    view.appendMarkdown(QStringLiteral("more"));
    QVERIFY(waitUpToDate(view));
    QVERIFY(js(view, QStringLiteral("document.getElementById('content').textContent")).toString().trimmed().endsWith(
        QStringLiteral("more")));
}

void TestMarkdownViewGui::linksAreReportedNotFollowed()
{
    MarkdownView view;
    view.setOpenLinksExternally(false);
    view.resize(600, 300);
    view.show();
    view.setMarkdown(QStringLiteral("[docs](https://example.com/docs?a=1) and [mail](mailto:a@example.com) and [rel](other.md)"));
    QVERIFY(waitUpToDate(view));
    QSignalSpy activated(&view, &MarkdownView::linkActivated);
    js(view, QStringLiteral("document.querySelectorAll('a')[0].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 20000);
    QCOMPARE(activated.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://example.com/docs?a=1")));
    js(view, QStringLiteral("document.querySelectorAll('a')[2].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 2, 20000);
    QCOMPARE(activated.at(1).at(0).toUrl().scheme(), QStringLiteral("qrc"));
    QCOMPARE(view.url(), MarkdownView::pageUrl());
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('a').length")).toInt(), 3);

    QVERIFY(MarkdownView::opensExternally(QUrl(QStringLiteral("https://example.com"))));
    QVERIFY(MarkdownView::opensExternally(QUrl(QStringLiteral("mailto:a@example.com"))));
    QVERIFY(!MarkdownView::opensExternally(activated.at(1).at(0).toUrl()));
    QVERIFY(!MarkdownView::opensExternally(QUrl(QStringLiteral("file:///etc/passwd"))));
}

void TestMarkdownViewGui::remoteResourcesAreNeverLoaded()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/pixel.png"), FakeHttpResponse::text("png"));
    MarkdownView view;
    view.resize(600, 300);
    view.show();
    view.setMarkdown(QStringLiteral("![pixel](%1) <img src=\"%1\">").arg(server.url(QStringLiteral("/pixel.png")).toString()));
    QVERIFY(waitUpToDate(view));
    // A script of the page itself cannot reach out either.
    js(view, QStringLiteral("fetch('%1').catch(() => 0); new Image().src = '%1'; true").arg(server.url(QStringLiteral("/pixel.png")).toString()));
    QTest::qWait(1500);
    QCOMPARE(server.requests().size(), qsizetype(0));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('#content img').length")).toInt(), 1);

    // Without the page's content policy, the shared profile still refuses such requests.
    QWebEnginePage bare(EnginePageView::profile());
    QSignalSpy loaded(&bare, &QWebEnginePage::loadFinished);
    bare.setHtml(QStringLiteral("<img src=\"%1\"><script>fetch('%1')</script>").arg(server.url(QStringLiteral("/pixel.png")).toString()),
                 QUrl(QStringLiteral("qrc:/markdown/")));
    QVERIFY(waitUntil([&] { return !loaded.isEmpty(); }, 20000));
    QTest::qWait(1000);
    QCOMPARE(server.requests().size(), qsizetype(0));
}

// Formulas that would keep KaTeX busy for seconds are shown as their source, the page goes on
// showing what comes after them, and the formulas after them are still typeset: a formula over
// the expansion bounds fails at once, and one within them that would take seconds (a matrix of
// 18000 cells) ends its worker at the time limit, a fresh worker taking the rest. How long the
// page's own thread is held meanwhile is measured by bench_formulas.
void TestMarkdownViewGui::hostileFormulasFallBackToTheirSource()
{
    MarkdownView view;
    view.resize(800, 600);
    view.show();

    const QString formula = QStringLiteral("$$") + nestedEdefFormula() + QStringLiteral("$$");
    QString text = formula + QStringLiteral("\n\nafter one\n\n");
    // Twelve of them, each a little different (nothing remembered helps).
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("$$") + nestedEdefFormula(12 + i % 3) + QStringLiteral("x_%1$$\n\n").arg(i);
    text += QStringLiteral("after twelve\n\n");
    QStringList rows;
    for (int i = 0; i < 600; ++i)
        rows.append(QStringList(30, QStringLiteral("x^2_1")).join(QLatin1Char('&')));
    const QString matrix = QStringLiteral("$$\\begin{matrix}") + rows.join(QStringLiteral("\\\\"))
                           + QStringLiteral("\\end{matrix}$$");
    text += matrix + QStringLiteral("\n\nafter the matrix $x^2$");
    view.setMarkdown(text);
    QVERIFY(waitUpToDate(view));

    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('.latex-display.latex-error').length")).toInt(), 14);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('.latex-display').textContent")).toString(), formula);
    QCOMPARE(js(view, QStringLiteral("Array.from(document.querySelectorAll('.latex-display')).pop().textContent")).toString(),
             matrix);
    const QString shown = js(view, QStringLiteral("document.getElementById('content').textContent")).toString();
    QVERIFY(shown.contains(QStringLiteral("after one")));
    QVERIFY(shown.contains(QStringLiteral("after twelve")));
    // The ordinary formula after them is typeset.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 1);
    QCOMPARE(js(view, QStringLiteral("document.querySelector('span.latex[role=img]').getAttribute('aria-label')")).toString(),
             QStringLiteral("x^2"));
}

// A text of one large formula and fifty ordinary ones never holds the page's thread: no task
// on it, from the text going in to the last result drawn, holds 50 ms of the page's own work
// (its long-task records, each judged by the CPU time its thread ran meanwhile: on a busy
// machine a task's wall time also holds the time the thread waited for a core, which stretches
// even a task of 3 ms past 50 ms), but for the large formula's own first layout, and no
// formula comes in one piece of more than a frame's share of elements: a 10 x 10 matrix or a
// long aligned derivation is built in place column by column, row by row. Every formula ends
// typeset, the largest ones too. The tasks' wall time is printed; bench_formulas holds it to
// its goal.
void TestMarkdownViewGui::formulaResultsNeverHoldThePage_data()
{
    QTest::addColumn<QString>("large");
    QTest::newRow("a long sum") << QString();
    QTest::newRow("a 10 x 10 matrix") << quillon::testing::matrixTex(10);
    QTest::newRow("an aligned derivation of 24 steps") << quillon::testing::alignedDerivationTex(24);
}

void TestMarkdownViewGui::formulaResultsNeverHoldThePage()
{
    QFETCH(QString, large);
    MarkdownView view;
    view.resize(800, 600);
    view.show();
    QVERIFY(waitUntil([&] { return view.isReady(); }, 30000));
    quillon::testing::RendererCpuWatch cpu;
    QVERIFY(cpu.watching());
    QVERIFY(watchLongTasks(view));
    QVERIFY(quillon::testing::watchFormulaPieces(view));
    view.setMarkdown(large.isEmpty() ? quillon::testing::largeFormulaAmongOrdinary(50)
                                     : QStringLiteral("$$") + large + QStringLiteral("$$\n\n")
                                           + quillon::testing::ordinaryFormulas(50));
    QVERIFY(waitUpToDate(view));
    QVERIFY(quillon::testing::waitFormulasSettled(view));
    // The frames that lay out and paint the last results.
    QVERIFY(quillon::testing::waitFramesDrawn(view));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex.latex-error').length")).toInt(), 0);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('span.latex .katex').length")).toInt(), 51);
    if (!large.isEmpty())
        QCOMPARE(js(view, QStringLiteral("document.querySelector('.latex-display').getAttribute('aria-label')")).toString(),
                 large);
    QString pieces;
    QVERIFY2(quillon::testing::formulaResultsCameInPieces(view, &pieces), qPrintable(pieces));
    QString own;
    const quillon::testing::LongTaskWork work = quillon::testing::longTaskWork(
        cpu, quillon::testing::outsideLargestFormulaLayout(view, quillon::testing::longTasks(view), &own));
    pieces += QStringLiteral("; ") + own + QStringLiteral("; the rest: ") + work.describe();
    qInfo("%s", qPrintable(pieces));
    QVERIFY2(work.longest < 50.0, qPrintable(pieces));
}

// No formula is drawn before every font face of the page is in, so none shows blank glyphs
// while a face it needs still loads (the screenshot is taken right after the formulas settle).
void TestMarkdownViewGui::formulasAreDrawnOnceTheirFontsAreIn()
{
    MarkdownView view;
    view.resize(760, 700);
    view.show();
    QVERIFY(waitUntil([&] { return view.isReady(); }, 30000));
    QVERIFY(quillon::testing::watchFacesAtFirstFormula(view));
    view.setMarkdown(kSample + QStringLiteral("\n\n") + quillon::testing::ordinaryFormulas(6));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(quillon::testing::facesMissingAtFirstFormula(view), QString());
    QVERIFY(waitFramePresented(view));
    saveScreen(view, QStringLiteral("markdown_view_formulas_settled.png"));
}

// Texts with percent signs (which a script built by chained QString::arg() reads as
// placeholders) reach the page exactly, and the view goes on showing later texts.
void TestMarkdownViewGui::percentSignsShowExactly()
{
    MarkdownView view;
    view.resize(800, 600);
    view.show();
    const QString textOf = QStringLiteral("document.getElementById('content').textContent.trim()");
    for (const QString &text : {QStringLiteral("a%1b"), QStringLiteral("/a%2Fb"), QStringLiteral("100%"),
                                QStringLiteral("%0A"), QStringLiteral("%1 %2 %3 %%")}) {
        view.setMarkdown(text);
        QVERIFY2(waitUpToDate(view), qPrintable(text));
        QCOMPARE(js(view, textOf).toString(), text);
        // Grown piece by piece, too.
        view.appendMarkdown(QStringLiteral(" and %1"));
        QVERIFY2(waitUpToDate(view), qPrintable(text));
        QCOMPARE(js(view, textOf).toString(), text + QStringLiteral(" and %1"));
    }
    view.setMarkdown(QStringLiteral("later text"));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(js(view, textOf).toString(), QStringLiteral("later text"));

    // An update the page fails on leaves the view ready for the next, which shows all of it.
    js(view, QStringLiteral("const update = quillon.update;"
                            "quillon.update = function () { quillon.update = update; throw new Error('refused'); }; true"));
    view.appendMarkdown(QStringLiteral("\n\nrefused"));
    QVERIFY(waitUpToDate(view));
    view.appendMarkdown(QStringLiteral("\n\nshown"));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(js(view, textOf).toString().simplified(), QStringLiteral("later text refused shown"));
}

void TestMarkdownViewGui::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestMarkdownViewGui::screenshots()
{
    QFETCH(bool, dark);
    MarkdownView view;
    view.setDarkMode(dark);
    view.setContentPadding(QMargins(16, 16, 16, 16));
    view.resize(760, 900);
    view.show();
    view.setMarkdown(kSample);
    QVERIFY(waitUpToDate(view));
    QVERIFY(waitFontsLoaded(view));
    QCOMPARE(js(view, QStringLiteral("document.documentElement.classList.contains('dark')")).toBool(), dark);
    QCOMPARE(js(view, QStringLiteral("document.getElementById('hljs-dark').disabled")).toBool(), !dark);
    // The page's background follows the theme in a frame drawn once every font was in.
    QVERIFY(waitFramePresented(view));
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(4, image.height() - 4).lightness() < 128, dark);
    saveScreen(view, dark ? QStringLiteral("markdown_view_dark.png") : QStringLiteral("markdown_view_light.png"));
}

void TestMarkdownViewGui::contentWidgetShowsInlineText()
{
    MarkdownContentConfig config;
    config.content = QStringLiteral("Inline **notice** with $a+b$.");
    config.url = QStringLiteral("http://127.0.0.1:9/never");
    config.errorText = QStringLiteral("Load failed");
    config.padding = QMargins(0, 16, 0, 16);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *widget = new MarkdownContentWidget(config, &window);
    layout->addWidget(widget);
    window.resize(500, 200);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(widget->view() != nullptr, 20000);
    QVERIFY(waitUpToDate(*widget->view()));
    QCOMPARE(js(*widget->view(), QStringLiteral("document.querySelector('strong').textContent")).toString(), QStringLiteral("notice"));
    QCOMPARE(js(*widget->view(), QStringLiteral("document.querySelectorAll('.katex').length")).toInt(), 1);
    // Sized to its text: one line and the padding, not the window.
    QTRY_VERIFY_WITH_TIMEOUT(widget->sizeHint().height() >= 40, 20000);
    QVERIFY2(widget->sizeHint().height() < 120, qPrintable(QString::number(widget->sizeHint().height())));
}

void TestMarkdownViewGui::followsTheApplicationTheme()
{
    ThemeController themes;
    ServiceLocator::put(&themes);
    MarkdownView view;
    view.resize(400, 200);
    view.show();
    view.setMarkdown(QStringLiteral("text"));
    QVERIFY(waitUpToDate(view));
    QCOMPARE(js(view, QStringLiteral("document.documentElement.classList.contains('dark')")).toBool(), false);
    themes.toggleTheme();
    QVERIFY(waitUntil([&] { return js(view, QStringLiteral("document.documentElement.classList.contains('dark')")).toBool(); }, 20000));
    QCOMPARE(js(view, QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
             QStringLiteral("rgb(%1, %2, %3)").arg(themes.darkTheme().surface.red()).arg(themes.darkTheme().surface.green())
                 .arg(themes.darkTheme().surface.blue()));
    // An explicit choice wins over the application's theme.
    view.setDarkMode(false);
    themes.toggleTheme();
    themes.toggleTheme();
    QVERIFY(waitUntil([&] { return !js(view, QStringLiteral("document.documentElement.classList.contains('dark')")).toBool(); }, 20000));
    QVERIFY(!view.isDarkMode());
    ServiceLocator::remove<ThemeController>();
}

QTEST_MAIN(TestMarkdownViewGui)
#include "tst_markdown_view_gui.moc"
