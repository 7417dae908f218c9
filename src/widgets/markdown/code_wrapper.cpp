#include "widgets/markdown/code_wrapper.h"

namespace quillon {

namespace {

// A clipboard glyph, drawn in the header's text colour.
const QString kCopyIcon = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" width=\"16\" height=\"16\" aria-hidden=\"true\"><path fill=\"currentColor\" "
    "d=\"M16 1H4a2 2 0 0 0-2 2v14h2V3h12V1zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 "
    "0-2-2zm0 16H8V7h11v14z\"/></svg>");

} // namespace

CodeWrapper CodeWrapper::fromBlock(const QString &literal, const QString &info)
{
    QString text = literal;
    // The parser ends every block with a line break; copied without it, a one-line command
    // pasted into a terminal does not run by itself.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // The first word of the info text (a pattern made per block costs more than the block).
    const QString trimmed = info.trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && !trimmed.at(end).isSpace())
        ++end;
    return CodeWrapper(text, trimmed.left(end));
}

QString CodeWrapper::highlightLanguage() const
{
    // The name goes into a class attribute: keep the characters language names use.
    QString name;
    name.reserve(m_language.size());
    for (const QChar c : m_language) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '+'
            || u == '#' || u == '.' || u == '-')
            name.append(c);
    }
    return name.isEmpty() ? kDefaultHighlightLanguage : name.toLower();
}

QString CodeWrapper::html(const QString &copyTooltip) const
{
    const QString tooltip = copyTooltip.toHtmlEscaped();
    return QStringLiteral("<div class=\"code-wrapper\"><div class=\"code-header\">"
                          "<span class=\"code-language\">%1</span>"
                          "<button class=\"code-copy\" type=\"button\" title=\"%2\" aria-label=\"%2\">%3</button>"
                          "</div><pre><code class=\"language-%4\">%5</code></pre></div>\n")
        .arg(m_language.toHtmlEscaped(), tooltip, kCopyIcon, highlightLanguage(), m_text.toHtmlEscaped());
}

} // namespace quillon
