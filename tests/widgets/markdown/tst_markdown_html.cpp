#include "widgets/markdown/code_wrapper.h"
#include "widgets/markdown/markdown_html.h"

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
