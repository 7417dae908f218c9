#include "widgets/markdown_html.h"

#include "widgets/code_wrapper.h"
#include "widgets/gfm_parser.h"
#include "widgets/latexs.h"

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <vector>

namespace quillon {

namespace {

using gfm::cmark;
using gfm::literalOf;

// Formulas stand in the text as placeholder words while it is parsed: letters and digits
// only, so no Markdown rule (emphasis, tables, links) applies to them. A random part that
// the text itself does not hold keeps a user's words from being taken for one.
class Placeholders {
public:
    explicit Placeholders(const QString &text)
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz";
        do {
            QString nonce;
            for (int i = 0; i < 10; ++i)
                nonce.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(26)]));
            m_prefix = QStringLiteral("qlx") + nonce + QLatin1Char('f');
        } while (text.contains(m_prefix));
        m_pattern = QRegularExpression(m_prefix + QStringLiteral("(\\d+)z"));
    }

    QString word(qsizetype index) const { return m_prefix + QString::number(index) + QLatin1Char('z'); }
    const QRegularExpression &pattern() const { return m_pattern; }
    bool in(const QString &text) const { return text.contains(m_prefix); }

private:
    QString m_prefix;
    QRegularExpression m_pattern;
};

class Renderer {
public:
    Renderer(const MarkdownHtml::Options &options, const QString &markdown)
        : m_options(options), m_text(markdown), m_placeholders(markdown)
    {
    }

    // Where each block stands in the text given (lines of the text with its formulas cut
    // out, counted from 1) and where the formulas were.
    struct Layout {
        QString prepared;
        QList<int> startLines;
        QList<int> endLines;
        QList<bool> paragraphs; // whether each block is a paragraph
        QList<LatexElement> formulas;
        QList<qsizetype> placeholderSizes;
    };

    // `prefix` is parsed in front of the text (reference definitions of earlier text) and
    // counts for no block.
    QStringList run(Layout *layout = nullptr, const QString &prefix = QString())
    {
        if (!gfm::available()) {
            // The text as it stands, escaped: one block that no later text closes.
            if (layout)
                layout->prepared = m_text;
            if (m_text.trimmed().isEmpty())
                return {};
            return {QStringLiteral("<p class=\"raw-html\">") + m_text.toHtmlEscaped() + QStringLiteral("</p>\n")};
        }
        const QString prepared = cutOutFormulas();
        gfm::ParserPtr parser = gfm::newParser(CMARK_OPT_DEFAULT);
        const QByteArray utf8 = (prefix + prepared).toUtf8();
        const int prefixLines = int(prefix.count(QLatin1Char('\n')));
        cmark().parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        gfm::NodePtr document(cmark().parser_finish(parser.get()));
        // The prefix holds reference definitions only; anything of it that the parser still
        // made a block of (a definition in a quote leaves an empty quote) is not shown.
        int prefixBlocks = 0;
        for (cmark_node *child = cmark().node_first_child(document.get());
             child && !prefix.isEmpty() && cmark().node_get_start_line(child) <= prefixLines;
             child = cmark().node_next(child))
            ++prefixBlocks;
        if (layout) {
            // Before the code blocks are swapped for nodes of our own, which have no place.
            int index = 0;
            for (cmark_node *child = cmark().node_first_child(document.get()); child;
                 child = cmark().node_next(child)) {
                if (index++ < prefixBlocks)
                    continue;
                layout->startLines.append(cmark().node_get_start_line(child) - prefixLines);
                layout->endLines.append(cmark().node_get_end_line(child) - prefixLines);
                layout->paragraphs.append(cmark().node_get_type(child) == CMARK_NODE_PARAGRAPH);
            }
        }
        transform(document.get());

        cmark_llist *extensions = cmark().parser_get_syntax_extensions(parser.get());
        QStringList blocks;
        int index = 0;
        for (cmark_node *child = cmark().node_first_child(document.get()); child; child = cmark().node_next(child)) {
            if (index++ < prefixBlocks)
                continue;
            char *html = cmark().render_html(child, CMARK_OPT_DEFAULT, extensions);
            blocks.append(withFormulas(QString::fromUtf8(html)));
            cmark().get_default_mem_allocator()->free(html);
        }
        if (layout) {
            layout->prepared = prepared;
            layout->formulas = m_formulas;
            for (qsizetype i = 0; i < m_formulas.size(); ++i)
                layout->placeholderSizes.append(m_placeholders.word(i).size());
        }
        return blocks;
    }

private:
    QString cutOutFormulas()
    {
        m_formulas = LatexSyntax::findInMarkdown(m_text);
        if (m_formulas.isEmpty())
            return m_text;
        QString out;
        out.reserve(m_text.size());
        qsizetype at = 0;
        for (qsizetype i = 0; i < m_formulas.size(); ++i) {
            const LatexElement &formula = m_formulas.at(i);
            out.append(QStringView(m_text).mid(at, formula.start - at));
            out.append(m_placeholders.word(i));
            at = formula.start + formula.source.size();
        }
        out.append(QStringView(m_text).mid(at));
        return out;
    }

    // The placeholders in a text put back as the formulas' source (for places that show no
    // formula: code, link addresses, image descriptions).
    QString restored(const QString &text) const
    {
        if (!m_placeholders.in(text))
            return text;
        QString out;
        qsizetype at = 0;
        auto it = m_placeholders.pattern().globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            out.append(QStringView(text).mid(at, match.capturedStart(0) - at));
            const qsizetype index = match.captured(1).toLongLong();
            out.append(index < m_formulas.size() ? m_formulas.at(index).source : match.captured(0));
            at = match.capturedEnd(0);
        }
        out.append(QStringView(text).mid(at));
        return out;
    }

    static void setLiteral(cmark_node *node, const QString &text)
    {
        cmark().node_set_literal(node, text.toUtf8().constData());
    }

    static bool insideImage(cmark_node *node)
    {
        for (cmark_node *up = cmark().node_parent(node); up; up = cmark().node_parent(up)) {
            if (cmark().node_get_type(up) == CMARK_NODE_IMAGE)
                return true;
        }
        return false;
    }

    void transform(cmark_node *document)
    {
        std::vector<cmark_node *> nodes;
        cmark_iter *iter = cmark().iter_new(document);
        for (cmark_event_type event; (event = cmark().iter_next(iter)) != CMARK_EVENT_DONE;) {
            if (event == CMARK_EVENT_ENTER)
                nodes.push_back(cmark().iter_get_node(iter));
        }
        cmark().iter_free(iter);

        for (cmark_node *node : nodes) {
            switch (cmark().node_get_type(node)) {
            case CMARK_NODE_TEXT:
                transformText(node);
                break;
            case CMARK_NODE_CODE:
                setLiteral(node, restored(literalOf(node)));
                break;
            case CMARK_NODE_CODE_BLOCK:
                replaceCodeBlock(node);
                break;
            case CMARK_NODE_HTML_INLINE: {
                // Raw HTML is shown as the text it is.
                cmark_node *text = cmark().node_new(CMARK_NODE_TEXT);
                setLiteral(text, restored(literalOf(node)));
                if (cmark().node_replace(node, text))
                    cmark().node_free(node);
                else
                    cmark().node_free(text);
                break;
            }
            case CMARK_NODE_HTML_BLOCK: {
                QString literal = restored(literalOf(node));
                while (literal.endsWith(QLatin1Char('\n')))
                    literal.chop(1);
                replaceWithHtml(node, CMARK_NODE_CUSTOM_BLOCK,
                                QStringLiteral("<p class=\"raw-html\">") + literal.toHtmlEscaped() + QStringLiteral("</p>\n"));
                break;
            }
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE: {
                const char *url = cmark().node_get_url(node);
                const char *title = cmark().node_get_title(node);
                if (url && m_placeholders.in(QString::fromUtf8(url)))
                    cmark().node_set_url(node, restored(QString::fromUtf8(url)).toUtf8().constData());
                if (title && m_placeholders.in(QString::fromUtf8(title)))
                    cmark().node_set_title(node, restored(QString::fromUtf8(title)).toUtf8().constData());
                break;
            }
            default:
                break;
            }
        }
    }

    // Placeholders in running text stay as they are until the HTML is written (they are
    // then swapped for the formulas' markup, see withFormulas); an image description is
    // plain text, so there the source comes back.
    void transformText(cmark_node *node)
    {
        const QString text = literalOf(node);
        if (m_placeholders.in(text) && insideImage(node))
            setLiteral(node, restored(text));
    }

    QString withFormulas(const QString &html) const
    {
        if (!m_placeholders.in(html))
            return html;
        QString out;
        qsizetype at = 0;
        auto it = m_placeholders.pattern().globalMatch(html);
        while (it.hasNext()) {
            const auto match = it.next();
            out.append(QStringView(html).mid(at, match.capturedStart(0) - at));
            const qsizetype index = match.captured(1).toLongLong();
            out.append(index < m_formulas.size() ? latexGenerator(m_formulas.at(index)) : match.captured(0));
            at = match.capturedEnd(0);
        }
        out.append(QStringView(html).mid(at));
        return out;
    }

    void replaceCodeBlock(cmark_node *node)
    {
        const char *info = cmark().node_get_fence_info(node);
        const CodeWrapper wrapper = CodeWrapper::fromBlock(restored(literalOf(node)),
                                                           info ? QString::fromUtf8(info) : QString());
        replaceWithHtml(node, CMARK_NODE_CUSTOM_BLOCK, wrapper.html(m_options.copyTooltip));
    }

    static void replaceWithHtml(cmark_node *node, cmark_node_type type, const QString &html)
    {
        cmark_node *custom = cmark().node_new(type);
        cmark().node_set_on_enter(custom, html.toUtf8().constData());
        if (cmark().node_replace(node, custom))
            cmark().node_free(node);
        else
            cmark().node_free(custom);
    }

    const MarkdownHtml::Options &m_options;
    const QString &m_text;
    Placeholders m_placeholders;
    QList<LatexElement> m_formulas;
};

QString normalisedLineEnds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QStringList MarkdownHtml::renderBlocks(const QString &markdown) const
{
    const QString text = normalisedLineEnds(markdown);
    return Renderer(m_options, text).run();
}

// ---- IncrementalMarkdown ----

namespace {

// Offsets in `text` where each of its lines starts (line 1 at index 0).
QList<qsizetype> lineStarts(const QString &text)
{
    QList<qsizetype> starts{0};
    for (qsizetype i = text.indexOf(QLatin1Char('\n')); i >= 0; i = text.indexOf(QLatin1Char('\n'), i + 1))
        starts.append(i + 1);
    return starts;
}

// The first opener of a formula that may span lines ("$$" or "\\[") in [from, to) of `text`
// that is not part of a whole display formula found; -1 when there is none. Its closing may
// still come, and would then take in text after it. An opener that a shorter formula took
// apart ("$$dx$" holds the inline "$dx$") still counts: once its closing arrives, the
// parser reads the display formula instead.
qsizetype openFormula(const QString &text, qsizetype from, qsizetype to, const QList<LatexElement> &formulas)
{
    const auto insideDisplay = [&](qsizetype at) {
        for (const LatexElement &f : formulas) {
            if (f.start <= at && at + 2 <= f.start + f.source.size()
                && f.source.size() >= 4
                && ((f.source.startsWith(QLatin1String("$$")) && f.source.endsWith(QLatin1String("$$")))
                    || (f.source.startsWith(QLatin1String("\\[")) && f.source.endsWith(QLatin1String("\\]")))))
                return true;
        }
        return false;
    };
    qsizetype first = -1;
    for (const QStringView opener : {QStringView(u"$$"), QStringView(u"\\[")}) {
        for (qsizetype at = text.indexOf(opener, from); at >= 0 && at + opener.size() <= to;
             at = text.indexOf(opener, at + 1)) {
            if (!insideDisplay(at)) {
                if (first < 0 || at < first)
                    first = at;
                break;
            }
        }
    }
    return first;
}

// A line that may be a link reference definition ("[label]: destination"), also inside
// quotes and list items, where it still defines the label for the whole text.
const QRegularExpression &definitionLine()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:[ \\t]*>)*[ \\t]*(?:(?:[-+*]|[0-9]{1,9}[.)])[ \\t]+)?\\[(?:[^\\]\\\\\\n]|\\\\.)+\\]:"),
        QRegularExpression::MultilineOption);
    return pattern;
}

} // namespace

IncrementalMarkdown::IncrementalMarkdown(MarkdownHtml renderer)
    : m_renderer(std::move(renderer))
{
}

void IncrementalMarkdown::reset()
{
    m_raw.clear();
    m_text.clear();
    m_references.clear();
    m_finalEnd = 0;
    m_closedBrackets = false;
    m_final.clear();
    m_open.clear();
}

IncrementalMarkdown::Change IncrementalMarkdown::setText(const QString &markdown)
{
    const qsizetype shownBefore = m_final.size() + m_open.size();
    // A text that grew at its end goes on from the closed blocks; any other change starts
    // again. A carriage return at the old end may pair with a line feed that follows.
    const bool grew = markdown.size() >= m_raw.size() && !m_raw.endsWith(QLatin1Char('\r'))
                      && QStringView(markdown).left(m_raw.size()) == m_raw;
    qsizetype keepFloor = 0;
    QStringList previous; // what stands on the page from keepFloor on
    if (grew) {
        m_text += normalisedLineEnds(markdown.mid(m_raw.size()));
        keepFloor = m_final.size();
        previous = m_open;
    } else {
        previous = m_final + m_open; // compared below, so unchanged blocks stay on the page
        reset();
        m_text = normalisedLineEnds(markdown);
    }
    m_raw = markdown;

    QString tail = m_text.mid(m_finalEnd);
    // A reference definition defines its label for the whole text, closed blocks before it
    // included: when closed text may use it, everything is rendered again (until the
    // definition is closed too and known to the text after it).
    if (m_finalEnd > 0 && m_closedBrackets && definitionLine().match(tail).hasMatch()) {
        previous = m_final + m_open;
        keepFloor = 0;
        m_final.clear();
        m_open.clear();
        m_references.clear();
        m_finalEnd = 0;
        m_closedBrackets = false;
        tail = m_text;
    }
    Renderer::Layout layout;
    QStringList blocks = Renderer(m_renderer.options(), tail).run(&layout, m_references);

    // Every block but the last is closed: no text that follows can change it. A formula
    // that may still close keeps its block, and those after it, open.
    qsizetype closed = std::max<qsizetype>(0, blocks.size() - 1);
    const QList<qsizetype> starts = lineStarts(layout.prepared);
    // Where a block's first line starts in the tail itself (formulas put back).
    const auto tailOffset = [&](int line) {
        const qsizetype prepared = starts.value(std::clamp<qsizetype>(line - 1, 0, starts.size() - 1));
        qsizetype shift = 0;
        for (qsizetype i = 0; i < layout.formulas.size(); ++i) {
            const LatexElement &f = layout.formulas.at(i);
            if (f.start - shift >= prepared)
                break;
            shift += f.source.size() - layout.placeholderSizes.at(i);
        }
        return prepared + shift;
    };
    // A block that shares a line with the one before it (a table that took the end of a
    // paragraph) is not a clean cut: the cut goes before both.
    // Blocks whose place the parser does not know (made by an extension) are not cut at.
    if (layout.startLines.size() != blocks.size())
        closed = 0;
    qsizetype clean = 0; // blocks before it all have places, in order
    while (clean < closed && layout.startLines.at(clean) >= 1 && layout.endLines.at(clean) >= layout.startLines.at(clean)
           && (clean == 0 || layout.startLines.at(clean) > layout.endLines.at(clean - 1)))
        ++clean;
    closed = clean;
    while (closed > 0 && layout.startLines.at(closed) <= layout.endLines.at(closed - 1))
        --closed;
    // Only a blank line ends a block for good: a block that the next one follows at once may
    // still take that line in as the text grows (a table its next row, once the row has more
    // than its first "|"; a paragraph the line that was a heading while it held only "#").
    const QStringList lines = layout.prepared.split(QLatin1Char('\n'));
    // (A block that starts with digits alone may still become the next item of the list
    // before it, once its "." or ")" arrives.)
    static const QRegularExpression itemNumber(QStringLiteral("\\A[ \\t]*[0-9]{1,9}[ \\t]*\\z"));
    const auto blankBefore = [&](qsizetype block) {
        const int line = layout.startLines.at(block) - 1;
        return line >= 1 && line < lines.size() && lines.at(line - 1).trimmed().isEmpty()
               && !itemNumber.match(lines.at(line)).hasMatch();
    };
    while (closed > 0 && !blankBefore(closed))
        --closed;
    // A definition inside a list item or quote serves the text after it too, but only one
    // that opens a paragraph is carried over to that text: such a block stays open.
    for (qsizetype b = 0; b < closed; ++b) {
        if (layout.paragraphs.at(b))
            continue;
        bool defines = false;
        for (int l = layout.startLines.at(b); !defines && l <= layout.endLines.at(b) && l <= lines.size(); ++l)
            defines = definitionLine().match(lines.at(l - 1)).hasMatch();
        if (defines) {
            closed = b;
            break;
        }
    }
    if (closed > 0) {
        const qsizetype open = openFormula(tail, 0, tailOffset(layout.startLines.at(closed)), layout.formulas);
        if (open >= 0) {
            qsizetype k = 0;
            while (k + 1 < blocks.size() && tailOffset(layout.startLines.at(k + 1)) <= open)
                ++k;
            closed = k;
        }
    }

    // The page keeps what did not change: the closed blocks of before, and of the blocks
    // that were open those that came out the same.
    qsizetype same = 0;
    while (same < blocks.size() && same < previous.size() && blocks.at(same) == previous.at(same))
        ++same;
    const qsizetype keep = std::min(keepFloor + same, shownBefore);
    Change change;
    change.keep = keep;
    change.blocks = blocks.mid(keep - keepFloor);

    if (closed > 0) {
        // Reference definitions sit between blocks and belong to no block: later text may
        // still use them.
        int line = 1;
        for (qsizetype b = 0; b < closed; ++b) {
            for (; line < layout.startLines.at(b); ++line) {
                const QString &text = lines.at(line - 1);
                if (!text.trimmed().isEmpty())
                    m_references += text + QLatin1Char('\n');
            }
            // Definitions that open a paragraph stand inside its lines. Each on its own, so
            // that a line taken for one that is none cannot swallow the next.
            if (layout.paragraphs.at(b)) {
                for (int l = layout.startLines.at(b); l <= layout.endLines.at(b) && l <= lines.size()
                                                      && definitionLine().match(lines.at(l - 1)).hasMatch();
                     ++l) {
                    if (!m_references.isEmpty() && !m_references.endsWith(QStringLiteral("\n\n")))
                        m_references += QLatin1Char('\n');
                    m_references += lines.at(l - 1) + QStringLiteral("\n\n");
                }
            }
            line = std::max(line, layout.endLines.at(b) + 1);
        }
        if (!m_references.isEmpty() && !m_references.endsWith(QStringLiteral("\n\n")))
            m_references += QLatin1Char('\n');
        const qsizetype closedEnd = tailOffset(layout.startLines.at(closed));
        m_closedBrackets = m_closedBrackets || QStringView(tail).left(closedEnd).contains(QLatin1Char('['));
        m_finalEnd += closedEnd;
        m_final += blocks.mid(0, closed);
        m_open = blocks.mid(closed);
    } else {
        m_open = blocks;
    }
    return change;
}

} // namespace quillon
