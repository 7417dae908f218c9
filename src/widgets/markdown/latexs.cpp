#include "widgets/markdown/latexs.h"

#include "widgets/markdown/markdown_code_ranges.h"

namespace quillon {

const QRegularExpression &LatexSyntax::pattern()
{
    static const QRegularExpression expression(kPattern, QRegularExpression::MultilineOption);
    return expression;
}

LatexElement LatexSyntax::onMatch(const QString &m)
{
    LatexElement element;
    element.source = m;
    const auto strip = [&m](qsizetype each) { return m.size() > 2 * each ? m.mid(each, m.size() - 2 * each) : QString(); };
    if (m.size() > 2 && m.startsWith(QLatin1String("$$")) && m.endsWith(QLatin1String("$$"))) {
        element.content = strip(2);
        element.isInline = false;
    } else if (m.size() > 1 && m.startsWith(QLatin1Char('$')) && m.endsWith(QLatin1Char('$'))) {
        element.content = strip(1);
        element.isInline = true;
    } else if (m.startsWith(QLatin1String("\\[")) && m.endsWith(QLatin1String("\\]"))) {
        element.content = strip(2);
        element.isInline = false;
    } else if (m.startsWith(QLatin1String("\\(")) && m.endsWith(QLatin1String("\\)"))) {
        element.content = strip(2);
        element.isInline = true;
    } else {
        element.isInline = true;
    }
    return element;
}

QList<LatexElement> LatexSyntax::find(QStringView text)
{
    QList<LatexElement> elements;
    auto it = pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        LatexElement element = onMatch(match.captured(0));
        element.start = match.capturedStart(0);
        elements.append(element);
    }
    return elements;
}

namespace {

QList<LatexElement> findOutsideCode(const QString &markdown, const QList<TextRange> &code)
{
    QList<LatexElement> elements;
    const QList<TextRange> prose = MarkdownCodeRanges::complement(code, markdown.size());
    for (const TextRange &part : prose) {
        const QStringView view = QStringView(markdown).mid(part.start, part.end - part.start);
        // Most parts between code spans hold no formula opener at all.
        if (!view.contains(QLatin1Char('$')) && !view.contains(QLatin1Char('\\')))
            continue;
        for (LatexElement element : LatexSyntax::find(view)) {
            element.start += part.start;
            elements.append(element);
        }
    }
    return elements;
}

} // namespace

QList<LatexElement> LatexSyntax::findInMarkdown(const QString &markdown)
{
    // A formula of a part is a formula of the whole text too: a text without any needs no
    // parse for its code.
    if (!pattern().match(markdown).hasMatch())
        return {};
    return findOutsideCode(markdown, MarkdownCodeRanges::find(markdown));
}

QList<LatexElement> LatexSyntax::findInMarkdown(const QString &markdown, GrowingCodeRanges &code)
{
    if (!pattern().match(markdown).hasMatch())
        return {};
    return findOutsideCode(markdown, code.find(markdown));
}

QString LatexNode::html(const LatexElement &element)
{
    if (element.content.isEmpty())
        return element.source.toHtmlEscaped();
    // Appended piece by piece: a long reply holds thousands of formulas and this runs for
    // each at every update.
    QString html;
    html.reserve(48 + 2 * element.source.size() + element.content.size());
    html.append(element.isInline ? QLatin1String("<span class=\"latex latex-inline\" data-source=\"")
                                 : QLatin1String("<span class=\"latex latex-display\" data-source=\""));
    html.append(element.source.toHtmlEscaped());
    html.append(QLatin1String("\">"));
    html.append(element.content.toHtmlEscaped());
    html.append(QLatin1String("</span>"));
    return html;
}

} // namespace quillon
