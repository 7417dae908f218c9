#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace quillon {

class GrowingCodeRanges;

// One TeX formula found in a text: the whole match with its delimiters, the TeX between them,
// whether it runs inline or stands as a display formula, and where it was found.
struct LatexElement {
    QString source;
    QString content;
    bool isInline = true;
    qsizetype start = 0; // offset of the match in the searched text
};

// Finds TeX formulas in Markdown: "$$...$$" (may span lines) and "\[...\]" as display
// formulas, "$...$" and "\(...\)" (one line) inline. Formulas are cut out of the Markdown
// before it is parsed, so emphasis and table markers inside a formula never break it; text
// inside code spans and code blocks is never taken for a formula.
class LatexSyntax {
public:
    static inline const QString kPattern =
        QStringLiteral(R"((\$\$[\s\S]+?\$\$)|(\$.+?\$)|(\\\[[\s\S]+?\\\])|(\\\(.+?\\\)))");

    static const QRegularExpression &pattern();

    // The element of one match: delimiters stripped and the formula's kind decided.
    static LatexElement onMatch(const QString &match);

    // Formulas of a text that holds no code, in order.
    static QList<LatexElement> find(QStringView text);

    // Formulas of a Markdown text outside its code spans and code blocks, in order; offsets
    // refer to `markdown`.
    static QList<LatexElement> findInMarkdown(const QString &markdown);
    // The same, with the code of a text that grows read again only where it can have changed.
    static QList<LatexElement> findInMarkdown(const QString &markdown, GrowingCodeRanges &code);
};

// The HTML of one formula inside the rendered Markdown: a placeholder element that the page
// renders with KaTeX (its TeX as text, its source in `data-source` for the fallback shown
// when the TeX does not parse). A formula without TeX stands as its plain source text.
class LatexNode {
public:
    static QString html(const LatexElement &element);
};

// The generator the Markdown renderer uses for formula elements.
inline QString latexGenerator(const LatexElement &element)
{
    return LatexNode::html(element);
}

} // namespace quillon
