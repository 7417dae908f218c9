#include "widgets/markdown/code_wrapper.h"
#include "widgets/markdown/latexs.h"
#include "widgets/markdown/markdown_code_ranges.h"
#include "widgets/markdown/markdown_html.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace quillon;

class TestMarkdownHtml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void html_data();
    void html();
    void blocksFollowTheTopLevel();
    void growingTextKeepsEarlierBlocks();
    void incrementalMatchesWhole_data();
    void incrementalMatchesWhole();
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void codeWrapperText_data();
    void codeWrapperText();
};

void TestMarkdownHtml::html_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("headings") << "# One\n\n###### Six" << QStringList{"<h1>One</h1>", "<h6>Six</h6>"} << QStringList{};
    QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | ~~2~~ |"
                           << QStringList{"<table>", "<th>a</th>", "<td>1</td>", "<td align=\"center\"><del>2</del></td>"}
                           << QStringList{"|"};
    QTest::newRow("task list") << "- [x] done\n- [ ] open"
                               << QStringList{"<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done",
                                              "<input type=\"checkbox\" disabled=\"\" /> open"}
                               << QStringList{"[x]"};
    QTest::newRow("autolink") << "see www.example.com or a@example.com"
                              << QStringList{"<a href=\"http://www.example.com\">", "<a href=\"mailto:a@example.com\">"}
                              << QStringList{};
    QTest::newRow("code fence with language")
        << "```python\nprint(\"<b>\")\n```"
        << QStringList{"<div class=\"code-wrapper\">", "<span class=\"code-language\">python</span>",
                       "<code class=\"language-python\">print(&quot;&lt;b&gt;&quot;)</code>",
                       "title=\"Copy it\""}
        << QStringList{"<b>"};
    QTest::newRow("code fence without language")
        << "```\nvoid main() {}\n```"
        << QStringList{"<span class=\"code-language\"></span>", "<code class=\"language-dart\">void main() {}</code>"}
        << QStringList{};
    QTest::newRow("info text with attributes") << "```c++ {.numbered}\nx\n```"
                                               << QStringList{">c++</span>", "class=\"language-c++\""}
                                               << QStringList{"numbered"};
    QTest::newRow("hostile language name") << "```a\"onclick=x\nx\n```"
                                           << QStringList{">a&quot;onclick=x</span>", "class=\"language-aonclickx\""}
                                           << QStringList{"\"onclick"};
    QTest::newRow("raw script inline") << "hi <script>alert(1)</script> there"
                                       << QStringList{"&lt;script&gt;alert(1)&lt;/script&gt;"}
                                       << QStringList{"<script", "raw HTML omitted"};
    QTest::newRow("raw html block") << "<div onclick=\"x()\">\n*hi*\n</div>"
                                    << QStringList{"<p class=\"raw-html\">&lt;div onclick=&quot;x()&quot;&gt;\n*hi*\n&lt;/div&gt;</p>"}
                                    << QStringList{"<div onclick", "<em>"};
    QTest::newRow("unsafe link scheme") << "[x](javascript:alert(1)) ![i](data:text/html,hi)"
                                        << QStringList{"<a href=\"\">x</a>"}
                                        << QStringList{"javascript:", "data:text"};
    QTest::newRow("inline formula in emphasis") << "*see $a_1 b_2$ now*"
                                                << QStringList{"<em>see <span class=\"latex latex-inline\" "
                                                               "data-source=\"$a_1 b_2$\">a_1 b_2</span> now</em>"}
                                                << QStringList{"<em>1"};
    QTest::newRow("display formula") << "$$\\frac{a*b}{c*d}$$"
                                     << QStringList{"<p><span class=\"latex latex-display\" data-source=\"$$\\frac{a*b}{c*d}$$\">"
                                                    "\\frac{a*b}{c*d}</span></p>"}
                                     << QStringList{"<em>"};
    QTest::newRow("formula in a table cell") << "| f |\n|---|\n| $a|b$ |"
                                             << QStringList{"<td><span class=\"latex latex-inline\" data-source=\"$a|b$\">a|b</span></td>"}
                                             << QStringList{};
    QTest::newRow("formula in a link address stays text") << "[x](http://h/$a$)"
                                                           << QStringList{"<a href=\"http://h/$a$\">x</a>"}
                                                           << QStringList{"latex"};
    QTest::newRow("formula in an image description") << "![$a$](img.png)"
                                                      << QStringList{"alt=\"$a$\""} << QStringList{"latex"};
    QTest::newRow("no formula in code") << "`$a$` and\n```\n$$b$$\n```"
                                        << QStringList{"<code>$a$</code>", ">$$b$$</code>"} << QStringList{"latex"};
    QTest::newRow("escaped html in formula") << "$<b>$"
                                             << QStringList{"data-source=\"$&lt;b&gt;$\">&lt;b&gt;</span>"}
                                             << QStringList{"<b>"};
    QTest::newRow("line endings") << "a\r\n\r\nb\rc" << QStringList{"<p>a</p>", "<p>b\nc</p>"} << QStringList{"\r"};
}

void TestMarkdownHtml::html()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString html = MarkdownHtml(MarkdownHtml::Options{QStringLiteral("Copy it")}).render(markdown);
    for (const QString &part : present)
        QVERIFY2(html.contains(part), qPrintable(QStringLiteral("missing %1 in %2").arg(part, html)));
    for (const QString &part : absent)
        QVERIFY2(!html.contains(part), qPrintable(QStringLiteral("unexpected %1 in %2").arg(part, html)));
    // No placeholder of a cut-out formula ever reaches the page.
    QVERIFY2(!html.contains(QRegularExpression(QStringLiteral("qlx[a-z]{10}f\\d+z"))), qPrintable(html));
}

void TestMarkdownHtml::blocksFollowTheTopLevel()
{
    const QStringList blocks = MarkdownHtml().renderBlocks(
        QStringLiteral("# T\n\npara $x$\n\n- a\n- b\n\n```\ncode\n```\n\n> quote"));
    QCOMPARE(blocks.size(), 5);
    QVERIFY(blocks.at(0).startsWith(QLatin1String("<h1>")));
    QVERIFY(blocks.at(1).contains(QLatin1String("latex-inline")));
    QVERIFY(blocks.at(2).startsWith(QLatin1String("<ul>")));
    QVERIFY(blocks.at(3).startsWith(QLatin1String("<div class=\"code-wrapper\">")));
    QVERIFY(blocks.at(4).startsWith(QLatin1String("<blockquote>")));
    QVERIFY(MarkdownHtml().renderBlocks(QString()).isEmpty());
}

void TestMarkdownHtml::growingTextKeepsEarlierBlocks()
{
    // A streamed reply: earlier blocks render the same, so a view only replaces the tail.
    const MarkdownHtml renderer;
    const QString start = QStringLiteral("# Title\n\nFirst $a$ paragraph.\n\nSecond par");
    const QStringList before = renderer.renderBlocks(start);
    const QStringList after = renderer.renderBlocks(start + QStringLiteral("agraph with **bold** text."));
    QCOMPARE(before.size(), 3);
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.mid(0, 2), before.mid(0, 2));
    QVERIFY(after.at(2).contains(QLatin1String("<strong>bold</strong>")));
}

void TestMarkdownHtml::incrementalMatchesWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("step"); // characters per piece
    QTest::addColumn<QStringList>("present"); // in the render of the whole text
    const QString mixed = QStringLiteral(
        "# Title\n\nThe roots of $ax^2+bx+c=0$ are\n\n$$x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}$$\n\n"
        "```python\ndef f():\n\n    return 1\n```\n\n- a\n- b\n\n  still b\n\nafter the list\n"
        "| n | sq |\n|---|---|\n| 2 | 4 |\n\nSetext\n---\n\n> quote\nlazy line\n\n    indented\n\n    code\n\nend.");
    QTest::newRow("mixed, by characters") << mixed << 1 << QStringList{};
    QTest::newRow("mixed, by words") << mixed << 7 << QStringList{};
    // A display formula that spans blank lines: the blocks it covers stay open until it closes.
    QTest::newRow("formula over paragraphs") << QStringLiteral("Before.\n\n$$a\n\nb\n\nc$$ after\n\nNext.") << 3 << QStringList{};
    QTest::newRow("bracket formula") << QStringLiteral("One.\n\n\\[x\n\ny\\]\n\nTwo.") << 2 << QStringList{};
    // A reference defined early serves a link written later.
    QTest::newRow("reference definition") << QStringLiteral("[site]: https://example.com\n\nIntro.\n\nSee [site].\n\nMore.") << 4 << QStringList{};
    QTest::newRow("line ends") << QStringLiteral("a\r\n\r\nb\r\rc\r\n\r\n- x\r\n") << 1 << QStringList{};
    // An update that ends just after a new row's "|" shows that "|" as a paragraph after a
    // header-only table; the row that follows belongs to the table.
    QTest::newRow("table row after its first bar")
        << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nafter\n") << 1 << QStringList{};
    // A definition that comes after its use still makes the earlier text a link.
    QTest::newRow("reference defined after its use")
        << QStringLiteral("See [foo] and [Bar].\n\nMore text.\n\n[foo]: https://example.com/a\n[bar]: /b \"t\"\n\nEnd.") << 3 << QStringList{};
    // "0" after a list and a blank line is a paragraph until its "." makes it the list's next item.
    QTest::newRow("list item number after a blank line") << QStringLiteral("1. a\n\n10. b\n\nc\n") << 1 << QStringList{};
    QTest::newRow("reference definition in a list item")
        << QStringLiteral("Intro.\n\n1. [bar]: /b \"t\"\n\nSee [bar].\n\n> [q]: /q\n\nand [q].\n\nEnd.") << 2 << QStringList{};
    QTest::newRow("reference definition opening a paragraph")
        << QStringLiteral("[x]: /u\nText after it.\n\nThen [x].\n\nEnd.") << 2 << QStringList{};
    // "$$dx$" reads as an inline "$dx$" until the closing "$$" arrives, past a blank line.
    QTest::newRow("display formula opened by a dollar before an inline one")
        << QStringLiteral("$$dx$y\n\n\\[a\\] $$\n\nafter\n\nend\n") << 1 << QStringList{};
    // A fence whose info text holds a backtick is no fence: until the backtick arrives it
    // is, and it ends the paragraph before it.
    QTest::newRow("fence info with a backtick") << QStringLiteral("Text\n```py`x\ncode\n\nafter\n") << 1 << QStringList{};
    // A code span over two lines of a list item, the second a lazy line that was an empty
    // heading while it held only "#".
    QTest::newRow("code span across lines in a list item")
        << QStringLiteral("- one `two\n#three` four\n- five `six\n  seven`\n\nend\n") << 1 << QStringList{};
    // A definition between closed text and the block that still grows serves a later link.
    QTest::newRow("reference definition before the growing block")
        << QStringLiteral("Intro.\n\n[ref]: https://example.com/r\n\nSee [ref].\n\nEnd.\n") << 1
        << QStringList{"<a href=\"https://example.com/r\">ref</a>"};
    // A paragraph that only looks like a definition, then text right above a table.
    QTest::newRow("text above a table after a paragraph like a definition")
        << QStringLiteral("[Note]: prices change often.\n\nSee the table:\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.\n") << 1
        << QStringList{"<p>See the table:</p>", "<td>1</td>"};
    // A backtick in a paragraph and one in the list item, heading or quote on the next line
    // open no code span: the formula between them is typeset.
    QTest::newRow("backticks of a paragraph and the list item after it")
        << QStringLiteral("Cost `n and $x^2$ more\n- item ` with a tick\n\nEnd.\n") << 1
        << QStringList{"data-source=\"$x^2$\"", "<li>item ` with a tick</li>"};
    QTest::newRow("backticks of a paragraph and the heading after it")
        << QStringLiteral("Cost `n and $x^2$ more\n# Head ` tick\n") << 1 << QStringList{"data-source=\"$x^2$\""};
    QTest::newRow("backticks of a paragraph and the quote after it")
        << QStringLiteral("Cost `n and $x^2$ more\n> said ` tick\n") << 1 << QStringList{"data-source=\"$x^2$\""};
}

void TestMarkdownHtml::incrementalMatchesWhole()
{
    QFETCH(QString, text);
    QFETCH(int, step);
    QFETCH(QStringList, present);
    const MarkdownHtml whole;
    IncrementalMarkdown growing;
    QStringList page; // what a page that applies every change shows
    for (qsizetype end = 0; end <= text.size(); end = end == text.size() ? end + 1 : std::min(text.size(), end + step)) {
        const QString shown = text.left(end);
        const IncrementalMarkdown::Change change = growing.setText(shown);
        QVERIFY(change.keep <= page.size());
        // Only what changed goes to the page: the first block sent differs from the one there.
        if (change.keep < page.size() && !change.blocks.isEmpty())
            QVERIFY(change.blocks.first() != page.at(change.keep));
        page = page.mid(0, change.keep) + change.blocks;
        const QStringList expected = whole.renderBlocks(shown);
        QCOMPARE(growing.blocks(), expected);
        QCOMPARE(page, expected);
    }
    const QString rendered = whole.render(text);
    for (const QString &part : present)
        QVERIFY2(rendered.contains(part), qPrintable(part + QStringLiteral(" is missing in ") + rendered));
    // Any other change renders it again whole.
    const QString edited = QStringLiteral("Other ") + text;
    const IncrementalMarkdown::Change change = growing.setText(edited);
    page = page.mid(0, change.keep) + change.blocks;
    QCOMPARE(page, whole.renderBlocks(edited));

    // In two pieces, cut anywhere: the final page is the whole render.
    const QStringList final = whole.renderBlocks(text);
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        IncrementalMarkdown twice;
        QStringList shown = twice.setText(text.left(cut)).blocks;
        const IncrementalMarkdown::Change rest = twice.setText(text);
        QVERIFY(rest.keep <= shown.size());
        shown = shown.mid(0, rest.keep) + rest.blocks;
        QVERIFY2(shown == final, qPrintable(QStringLiteral("cut after %1 characters").arg(cut)));
        QCOMPARE(twice.blocks(), final);
    }
}

namespace {

// A reply as a model writes one: headings, lists, a table with code and formulas in its
// cells, fences in and out of list items, inline and display formulas beside code spans.
QString longReply()
{
    const QString text = QStringLiteral(
        "## Solving `ax^2 + bx + c = 0`\n\n"
        "The roots are $x_{1,2} = \\frac{-b \\pm \\sqrt{\\Delta}}{2a}$ where `$\\Delta$` is written `D` in code:\n\n"
        "$$\n\\Delta = b^2 - 4ac\n$$\n\n"
        "| case | `D` | roots |\n|---|:---:|---|\n| $D > 0$ | `D > 0` | two, `x1 != x2` |\n"
        "| $D = 0$ | `` D == 0 `` | one: $x = -\\frac{b}{2a}$ |\n| $D < 0$ | `D < 0` \\| none | `$` alone |\n\n"
        "1. Compute `D`:\n   ```python\n   D = b * b - 4 * a * c  # $not a formula$\n   ```\n"
        "2. Then the roots, \\(x = \\frac{-b}{2a}\\) when `D == 0`.\n\n"
        "> A quote with `code $in$ it` and $q$ outside,\nlazily continued with `a span\n> over lines` and \\[d\\].\n\n"
        "```js\nconst price = `$${amount}`; // a template, $not$ TeX\n```\n\n"
        "Costs run from $5 to $10, and ``a `tick` inside`` stays code.\n\n"
        "    indented $code$ block\n\n"
        "- [x] done `$x$`\n- [ ] open $y$\n\n"
        "Setext heading with $z$\n---\n\n"
        "[ref]: https://example.com/r\n\nSee [the reference][ref] and `[ref]`.\n");
    // Twice, the second time with other formulas, so the text is long enough to be read in
    // several restarts.
    QString again = text;
    again.replace(QStringLiteral("$D"), QStringLiteral("$E"));
    return text + again;
}

QString sourceOf(const QList<LatexElement> &formulas)
{
    QStringList out;
    for (const LatexElement &f : formulas)
        out << QString::number(f.start) + QLatin1Char(':') + f.source;
    return out.join(QLatin1Char('|'));
}

QString rangesText(const QList<TextRange> &ranges)
{
    QStringList out;
    for (const TextRange &r : ranges)
        out << QStringLiteral("[%1,%2)").arg(r.start).arg(r.end);
    return out.join(QLatin1Char(' '));
}

} // namespace

void TestMarkdownHtml::streamedEqualsWhole_data()
{
    QTest::addColumn<QString>("text");
    // Two code spans, the second right after a fence that its list item ended: cut before
    // the last backtick, the second span was lost and its "\\[`\\]" typeset as a formula.
    QTest::newRow("span after a fence ended by its list item") << QStringLiteral("ab\n- ```\n\\[`\\] `");
    QTest::newRow("spans beside dollars") << QStringLiteral("`a`\n- ```\n$`$ `x` $\n`$`$");
    // A full reference link's label is text when a definition matches it, and Markdown
    // otherwise: a definition after it, or before it, decides whether "`$`" is code.
    QTest::newRow("definition after a label holding code")
        << QStringLiteral("See [x][`$`] and y$.\n\nMore.\n\n[`$`]: /u\n");
    QTest::newRow("definition before a label holding code")
        << QStringLiteral("[`$`]: /u\n\nMore.\n\nSee [x][`$`] and y$.\n");
    QTest::newRow("long reply") << longReply();
    // The seeds and reproducers of the fuzz target: its first two bytes choose a cut.
    const QDir corpus(QStringLiteral(QUILLON_MARKDOWN_CORPUS));
    const QStringList seeds = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!seeds.isEmpty(), qPrintable(corpus.path()));
    for (const QString &name : seeds) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::addRow("seed %s", qPrintable(name)) << QString::fromUtf8(file.readAll().mid(2));
    }
}

void TestMarkdownHtml::streamedEqualsWhole()
{
    QFETCH(QString, text);
    const MarkdownHtml renderer;
    const QStringList wholeBlocks = renderer.renderBlocks(text);
    const QList<TextRange> wholeRanges = MarkdownCodeRanges::find(text);
    const QString wholeFormulas = sourceOf(LatexSyntax::findInMarkdown(text));

    // In two pieces, cut at every position.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        const QString first = text.left(cut);
        IncrementalMarkdown streamed(renderer);
        streamed.setText(first);
        streamed.setText(text);
        GrowingCodeRanges code;
        code.find(first);
        const QList<TextRange> ranges = code.find(text);
        GrowingCodeRanges formulaCode;
        LatexSyntax::findInMarkdown(first, formulaCode);
        const QString formulas = sourceOf(LatexSyntax::findInMarkdown(text, formulaCode));
        const QByteArray where = "cut after " + QByteArray::number(cut) + " characters";
        QVERIFY2(ranges == wholeRanges, where + ": " + rangesText(ranges).toUtf8() + " instead of " + rangesText(wholeRanges).toUtf8());
        QVERIFY2(formulas == wholeFormulas, where + ": " + formulas.toUtf8() + " instead of " + wholeFormulas.toUtf8());
        QVERIFY2(streamed.blocks() == wholeBlocks, where + ": " + streamed.blocks().join(QString()).toUtf8());
    }

    // In random pieces (seeded, so that a failure can be run again): every render of the
    // stream is the whole render of the text so far.
    QRandomGenerator random(quint32(qHash(text)));
    for (int stream = 0; stream < 12; ++stream) {
        const int longest = 1 + int(random.bounded(stream < 6 ? 8 : 120));
        IncrementalMarkdown streamed(renderer);
        GrowingCodeRanges code;
        for (qsizetype end = 0; end < text.size();) {
            end = std::min(text.size(), end + 1 + random.bounded(longest));
            const QString shown = text.left(end);
            streamed.setText(shown);
            const QByteArray where = "stream " + QByteArray::number(stream) + " (pieces of up to "
                                     + QByteArray::number(longest) + "), after " + QByteArray::number(end) + " characters";
            QVERIFY2(code.find(shown) == MarkdownCodeRanges::find(shown), where);
            QVERIFY2(streamed.blocks() == renderer.renderBlocks(shown), where);
        }
        QCOMPARE(streamed.blocks(), wholeBlocks);
    }
}

void TestMarkdownHtml::codeWrapperText_data()
{
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("highlight");

    QTest::newRow("plain") << "ls -la\n" << "" << "ls -la" << "" << "dart";
    QTest::newRow("language") << "a\nb\n\n" << " Rust  extra" << "a\nb\n" << "Rust" << "rust";
}

void TestMarkdownHtml::codeWrapperText()
{
    QFETCH(QString, literal);
    QFETCH(QString, info);
    const CodeWrapper wrapper = CodeWrapper::fromBlock(literal, info);
    QTEST(wrapper.text(), "text");
    QTEST(wrapper.language(), "language");
    QTEST(wrapper.highlightLanguage(), "highlight");
}

QTEST_GUILESS_MAIN(TestMarkdownHtml)
#include "tst_markdown_html.moc"
