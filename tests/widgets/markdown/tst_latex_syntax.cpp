#include "widgets/markdown/latexs.h"
#include "widgets/markdown/markdown_code_ranges.h"

#include <QTest>

using namespace quillon;

namespace {

// One expected formula as "source|content|inline" or "source|content|display".
QStringList describe(const QList<LatexElement> &elements)
{
    QStringList out;
    for (const LatexElement &e : elements)
        out << e.source + QLatin1Char('|') + e.content + QLatin1Char('|')
                + (e.isInline ? QStringLiteral("inline") : QStringLiteral("display"));
    return out;
}

} // namespace

class TestLatexSyntax : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formulas_data();
    void formulas();
    void offsetsPointAtTheSource();
    void onMatchOfOddMatches_data();
    void onMatchOfOddMatches();
    void codeRanges_data();
    void codeRanges();
    void formulaHtml();
};

void TestLatexSyntax::formulas_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("display dollars") << "$$x^2$$" << QStringList{"$$x^2$$|x^2|display"};
    QTest::newRow("inline dollar") << "$a$" << QStringList{"$a$|a|inline"};
    QTest::newRow("inline parentheses") << "\\(a\\)" << QStringList{"\\(a\\)|a|inline"};
    QTest::newRow("display brackets") << "\\[a\\]" << QStringList{"\\[a\\]|a|display"};
    QTest::newRow("two dollars alone") << "$$" << QStringList{};
    QTest::newRow("dollars around a line break") << "$\n$" << QStringList{};
    QTest::newRow("inline never spans lines") << "cost $5\nand $6" << QStringList{};
    QTest::newRow("display spans lines") << "$$\na+b\n=c\n$$" << QStringList{"$$\na+b\n=c\n$$|\na+b\n=c\n|display"};
    QTest::newRow("brackets span lines") << "\\[\nx\n\\]" << QStringList{"\\[\nx\n\\]|\nx\n|display"};
    QTest::newRow("parentheses stay on a line") << "\\(a\nb\\)" << QStringList{};
    QTest::newRow("subscripts intact") << "$a_1 b_2$" << QStringList{"$a_1 b_2$|a_1 b_2|inline"};
    QTest::newRow("shortest matches in order")
        << "$a$ and $$b$$ then \\(c\\) \\[d\\]"
        << QStringList{"$a$|a|inline", "$$b$$|b|display", "\\(c\\)|c|inline", "\\[d\\]|d|display"};
    QTest::newRow("in a table cell") << "| $a|b$ | x |" << QStringList{"$a|b$|a|b|inline"};
    QTest::newRow("code span") << "see `$a$` here" << QStringList{};
    QTest::newRow("double backtick span") << "``x $a$ ` y`` and $b$" << QStringList{"$b$|b|inline"};
    QTest::newRow("span splits a formula") << "$a `x` b$" << QStringList{};
    QTest::newRow("escaped backtick is no span") << "\\`$a$`" << QStringList{"$a$|a|inline"};
    QTest::newRow("unclosed backtick is literal") << "`$a$" << QStringList{"$a$|a|inline"};
    QTest::newRow("span ends at a blank line") << "`x\n\n$a$ `" << QStringList{"$a$|a|inline"};
    QTest::newRow("fenced block") << "```\n$x$\n\\(y\\)\n```\n$z$" << QStringList{"$z$|z|inline"};
    QTest::newRow("tilde fence") << "~~~tex\n$$x$$\n~~~" << QStringList{};
    QTest::newRow("unclosed fence runs to the end") << "$a$\n```\n$b$\n" << QStringList{"$a$|a|inline"};
    QTest::newRow("fence in a list item") << "- item\n\n  ```\n  $a$\n  ```\n- $b$"
                                          << QStringList{"$b$|b|inline"};
    QTest::newRow("fence in a quote") << "> ```\n> $a$\n> ```\n\n$c$" << QStringList{"$c$|c|inline"};
    QTest::newRow("indented block") << "text\n\n    $a$\n\n$b$" << QStringList{"$b$|b|inline"};
    QTest::newRow("display formula cannot reach into a fence")
        << "$$a\n```\n$$\n```\n" << QStringList{};
    // A fence left open ends with its list item or quote: what follows is text again.
    QTest::newRow("unclosed fence in a list item") << "- ```\n  $a$\n$b$ after" << QStringList{"$b$|b|inline"};
    QTest::newRow("unclosed fence in a quote") << "> ```\n> $a$\n$b$ after" << QStringList{"$b$|b|inline"};
}

void TestLatexSyntax::formulas()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(LatexSyntax::findInMarkdown(markdown)), expected);
}

void TestLatexSyntax::offsetsPointAtTheSource()
{
    const QString text = QStringLiteral("`$q$` ä $a$\n```\n$b$\n```\n\\[c\\]");
    const QList<LatexElement> found = LatexSyntax::findInMarkdown(text);
    QCOMPARE(found.size(), 2);
    for (const LatexElement &e : found)
        QCOMPARE(text.mid(e.start, e.source.size()), e.source);
    QCOMPARE(found.at(1).source, QStringLiteral("\\[c\\]"));
}

void TestLatexSyntax::onMatchOfOddMatches_data()
{
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("isInline");

    QTest::newRow("three dollars") << "$$$" << "" << false;
    QTest::newRow("one dollar pair") << "$$" << "" << true;
    QTest::newRow("no delimiters") << "abc" << "" << true;
    QTest::newRow("display") << "$$ \\frac{1}{2} $$" << " \\frac{1}{2} " << false;
}

void TestLatexSyntax::onMatchOfOddMatches()
{
    QFETCH(QString, match);
    QFETCH(QString, content);
    QFETCH(bool, isInline);
    const LatexElement element = LatexSyntax::onMatch(match);
    QCOMPARE(element.source, match);
    QCOMPARE(element.content, content);
    QCOMPARE(element.isInline, isInline);
}

void TestLatexSyntax::codeRanges_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("code");

    QTest::newRow("span and block") << "a `b` c\n```\nx\n```\nd" << QStringList{"`b`", "```\nx\n```\n"};
    QTest::newRow("none") << "plain *text*" << QStringList{};
    QTest::newRow("run lengths must match") << "``a`b``" << QStringList{"``a`b``"};
    // The second fence is not in the list item: it opens a block of its own.
    QTest::newRow("fence after an open fence in a list item")
        << "0. ```\n```\n$x$\n" << QStringList{"0. ```\n", "```\n$x$\n"};
    QTest::newRow("unclosed fence in a list item")
        << "- ```\n  code\nnext $x$\n" << QStringList{"- ```\n  code\n"};
    QTest::newRow("unclosed fence in a quote") << "> ```\n> code\nnext $x$" << QStringList{"> ```\n> code\n"};
    QTest::newRow("closed fence in a quote") << "> ```\n> code\n> ```\nnext" << QStringList{"> ```\n> code\n> ```\n"};
    // A code span never leaves its paragraph, heading or table cell, whatever block starts
    // on the next line.
    QTest::newRow("span stops at a list item") << "a `b $x$\n- c ` d `e`" << QStringList{"` d `"};
    QTest::newRow("span stops at a heading") << "a `b $x$\n# c ` d" << QStringList{};
    QTest::newRow("span stops at a quote") << "a `b $x$\n> c ` d" << QStringList{};
    QTest::newRow("span stops at a table cell") << "| `a | b` |\n|---|---|\n| `c` | d |" << QStringList{"`c`"};
    QTest::newRow("span over the lines of a quote") << "> a `b\n> c` d" << QStringList{"`b\n> c`"};
    QTest::newRow("span in the text above a table") << "x `y\nz` w\n| h |\n|---|\n| `q` |"
                                                   << QStringList{"`y\nz`", "`q`"};
    // Backticks that the parser reads as something else are text.
    QTest::newRow("escaped backtick") << "\\`a `b`" << QStringList{"`b`"};
    QTest::newRow("backticks in a link address") << "[l](`a) `b`" << QStringList{"`b`"};
    QTest::newRow("backtick in raw HTML") << "<a title='`'> `b` $x$" << QStringList{"`b`"};
}

void TestLatexSyntax::codeRanges()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, code);
    QStringList found;
    const QList<TextRange> ranges = MarkdownCodeRanges::find(markdown);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const TextRange &r = ranges.at(i);
        // Sorted and disjoint, as the callers rely on.
        QVERIFY(r.start < r.end);
        QVERIFY(i == 0 || ranges.at(i - 1).end <= r.start);
        found << markdown.mid(r.start, r.end - r.start);
    }
    QCOMPARE(found, code);

    // Grown a character at a time, read again only from its last blocks: the same ranges at
    // every step as the whole text's.
    GrowingCodeRanges growing;
    for (qsizetype end = 0; end <= markdown.size(); ++end) {
        const QString shown = markdown.left(end);
        QVERIFY2(growing.find(shown) == MarkdownCodeRanges::find(shown), qPrintable(QStringLiteral("after %1").arg(end)));
    }
}

void TestLatexSyntax::formulaHtml()
{
    const QString inlineHtml = LatexNode::html(LatexSyntax::onMatch(QStringLiteral("$a<b$")));
    QCOMPARE(inlineHtml, QStringLiteral("<span class=\"latex latex-inline\" data-source=\"$a&lt;b$\">a&lt;b</span>"));
    const QString display = LatexNode::html(LatexSyntax::onMatch(QStringLiteral("\\[\"x\"\\]")));
    QCOMPARE(display, QStringLiteral("<span class=\"latex latex-display\" data-source=\"\\[&quot;x&quot;\\]\">&quot;x&quot;</span>"));
    // Without TeX the source stands as text.
    QCOMPARE(LatexNode::html(LatexSyntax::onMatch(QStringLiteral("$$$"))), QStringLiteral("$$$"));
}

QTEST_GUILESS_MAIN(TestLatexSyntax)
#include "tst_latex_syntax.moc"
