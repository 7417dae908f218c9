#include "widgets/markdown/markdown_code_ranges.h"

#include "widgets/markdown/gfm_parser.h"

#include <cmark-gfm.h>

#include <algorithm>

namespace quillon {

namespace {

using gfm::cmark;
using gfm::literalOf;

// Whether `line` closes a fence of at least `length` characters `fence`: the fence run after
// the quote markers and blanks of its containers, and nothing but blanks after it.
bool closesFence(QStringView line, int length, QChar fence)
{
    qsizetype i = 0;
    while (i < line.size() && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t') || line.at(i) == QLatin1Char('>')))
        ++i;
    qsizetype run = 0;
    while (i < line.size() && line.at(i) == fence) {
        ++run;
        ++i;
    }
    return run >= length && line.mid(i).trimmed().isEmpty();
}

// Where each line starts, line ends read as the parser reads them ("\n", "\r\n" or "\r").
QList<qsizetype> lineStartsOf(const QString &text)
{
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            starts.append(i + 1);
    }
    return starts;
}

// A code span's text in a form that its source and the parser's literal share: the parser
// drops the container marks and indentation of continued lines, turns line ends into
// spaces, trims one space at each end, unescapes "\|" in tables and reads NUL as U+FFFD.
QString comparable(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
            || c == QLatin1Char('>'))
            continue;
        if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('|')) {
            out.append(QLatin1Char('|'));
            ++i;
            continue;
        }
        out.append(c.isNull() ? QChar(QChar::ReplacementCharacter) : c);
    }
    return out;
}

qsizetype backtickRun(const QString &text, qsizetype at, qsizetype end)
{
    qsizetype stop = at;
    while (stop < end && text.at(stop) == QLatin1Char('`'))
        ++stop;
    return stop - at;
}

// Text that holds inline content (a paragraph, a heading, a table row) and the code spans
// the parser found in it, in order.
struct InlineText {
    int firstLine = 0; // 1-based, inclusive
    int lastLine = 0;
    QStringList spans;
};

bool isTable(cmark_node *node)
{
    if (!node)
        return false;
    // Only blocks of an extension have a name to compare; the core's are known by number.
    const cmark_node_type type = cmark().node_get_type(node);
    if ((type & CMARK_NODE_TYPE_MASK) != CMARK_NODE_TYPE_BLOCK || type <= CMARK_NODE_FOOTNOTE_DEFINITION)
        return false;
    const char *name = cmark().node_get_type_string(node);
    return name && qstrcmp(name, "table") == 0;
}

// The line of a table's header row. The parser gives a table (and its header row) the first
// line of the paragraph it grew out of, which may hold lines of text above the header that
// became a paragraph of their own; every row is one line, so the last line tells.
int headerLine(cmark_node *table)
{
    int rows = 0;
    for (cmark_node *row = cmark().node_first_child(table); row; row = cmark().node_next(row))
        ++rows;
    return cmark().node_get_end_line(table) - rows;
}

// The code blocks (as line ranges) and the texts with inline content of a document, as the
// parser read it.
void readDocument(cmark_node *document, const QString &markdown, const QList<qsizetype> &lineStarts,
                  QList<std::pair<int, int>> &blockLines, QList<InlineText> &texts)
{
    const auto lineStart = [&](int line) -> qsizetype {
        return line - 1 < lineStarts.size() ? lineStarts.at(std::max(line, 1) - 1) : markdown.size();
    };
    const auto lineText = [&](int line) {
        const qsizetype start = lineStart(line);
        return QStringView(markdown).mid(start, std::max<qsizetype>(0, lineStart(line + 1) - start));
    };
    // One walk: the code spans of a text with inline content are gathered while inside it and
    // the text is taken when it is left.
    cmark_node *container = nullptr;
    InlineText current;
    cmark_iter *iter = cmark().iter_new(document);
    for (cmark_event_type event; (event = cmark().iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark().iter_get_node(iter);
        if (event == CMARK_EVENT_EXIT) {
            if (node != container)
                continue;
            container = nullptr;
            if (!current.spans.isEmpty() && current.firstLine >= 1 && current.lastLine >= current.firstLine)
                texts.append(current);
            continue;
        }
        const cmark_node_type type = cmark().node_get_type(node);
        if (type == CMARK_NODE_CODE) {
            if (container)
                current.spans.append(literalOf(node));
        } else if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
            continue;
        } else if (type == CMARK_NODE_CODE_BLOCK) {
            const int first = cmark().node_get_start_line(node);
            int last = cmark().node_get_end_line(node);
            int length = 0;
            int offset = 0;
            char character = 0;
            if (cmark().node_get_fenced(node, &length, &offset, &character)) {
                // A fence that its list item or quote ended before its closing fence is given
                // the line that ended it as its last one: its own lines are the opening fence
                // and its content, then the closing fence when there is one.
                const int contentEnd = first + int(literalOf(node).count(QLatin1Char('\n')));
                const int closing = contentEnd + 1;
                last = std::min(last, closesFence(lineText(closing), length, QLatin1Char(character)) ? closing : contentEnd);
            }
            blockLines.append({first, last});
        } else if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
            current = InlineText{cmark().node_get_start_line(node), cmark().node_get_end_line(node), {}};
            if (current.firstLine < 1) {
                // The lines above a table's header, made a paragraph of their own.
                cmark_node *table = cmark().node_next(node);
                if (!isTable(table))
                    continue;
                current.firstLine = cmark().node_get_start_line(table);
                current.lastLine = headerLine(table) - 1;
            }
            container = node;
        } else if (cmark_node *table = cmark().node_parent(node); isTable(table)) {
            // Each row is a line of its own; a code span never leaves its cell.
            const int line = node == cmark().node_first_child(table) ? headerLine(table) : cmark().node_get_start_line(node);
            current = InlineText{line, line, {}};
            container = node;
        }
    }
    cmark().iter_free(iter);
}

// The code spans of one text with inline content: each opening run of backticks, unless a
// backslash escapes it, is matched with the next run of the same length, and the span is
// taken when its text is the parser's next code span's. A run that the parser read
// otherwise (in a link address, an autolink or raw HTML, or with no closing run) is text.
void findSpans(const QString &markdown, qsizetype from, qsizetype to, const QStringList &spans,
               QList<TextRange> &ranges)
{
    qsizetype next = 0;
    QString wanted;
    qsizetype i = from;
    while (i < to && next < spans.size()) {
        const QChar c = markdown.at(i);
        if (c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c != QLatin1Char('`')) {
            ++i;
            continue;
        }
        const qsizetype open = backtickRun(markdown, i, to);
        qsizetype close = -1;
        for (qsizetype j = i + open; j < to;) {
            if (markdown.at(j) != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype run = backtickRun(markdown, j, to);
            if (run == open) {
                close = j;
                break;
            }
            j += run;
        }
        if (close >= 0) {
            if (wanted.isNull())
                wanted = comparable(spans.at(next));
            if (comparable(QStringView(markdown).mid(i + open, close - i - open)) == wanted) {
                ranges.append({i, close + open});
                i = close + open;
                ++next;
                wanted = QString();
                continue;
            }
        }
        i += open;
    }
}

// Whether a link reference can join a part of the text to another: a full reference link's
// label ("[text][label]") is taken as plain text when a definition anywhere in the text
// matches it, and read as Markdown otherwise, so a code span (or raw HTML, an autolink) that
// begins in the label comes and goes with a definition written before or after it. Only a
// label holding a backtick or a "<" can start one, and only a text with a definition ("]:")
// can have one matched. Any bracketed text is taken for a label here (what may come between
// a link's text and its label is not looked at), so this errs on the side of reading whole.
bool referencesReachAcross(const QString &text)
{
    if (!text.contains(QLatin1String("]:")))
        return false;
    for (qsizetype at = text.indexOf(QLatin1Char('[')); at >= 0; at = text.indexOf(QLatin1Char('['), at + 1)) {
        // A label ends at its first "]" that no backslash escapes, holds no other "[", and is
        // at most 999 characters long.
        const qsizetype stop = std::min(text.size(), at + 1001);
        for (qsizetype i = at + 1; i < stop; ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\')) {
                ++i;
                continue;
            }
            if (c == QLatin1Char(']') || c == QLatin1Char('['))
                break;
            if (c == QLatin1Char('`') || c == QLatin1Char('<'))
                return true;
        }
    }
    return false;
}

} // namespace

QList<TextRange> MarkdownCodeRanges::find(const QString &markdown)
{
    qsizetype restart = 0;
    return findFrom(markdown, 0, &restart);
}

QList<TextRange> MarkdownCodeRanges::findFrom(const QString &whole, qsizetype from, qsizetype *restart)
{
    *restart = from;
    if (!gfm::available())
        return {};
    const QString markdown = from > 0 ? whole.mid(from) : whole;
    const QList<qsizetype> lineStarts = lineStartsOf(markdown);
    const auto lineStart = [&](int line) -> qsizetype {
        return line - 1 < lineStarts.size() ? lineStarts.at(std::max(line, 1) - 1) : markdown.size();
    };

    QList<std::pair<int, int>> blockLines;
    QList<InlineText> texts;
    {
        const QByteArray utf8 = markdown.toUtf8();
        gfm::ParseArena arena;
        gfm::ParserPtr parser = gfm::newParser(CMARK_OPT_SOURCEPOS, &arena);
        cmark().parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        gfm::NodePtr document = gfm::finish(parser);
        readDocument(document.get(), markdown, lineStarts, blockLines, texts);
        // Where a longer text must be read again. A line is whole when a line starts after it.
        cmark_node *last = cmark().node_last_child(document.get());
        cmark_node *before = last ? cmark().node_previous(last) : nullptr;
        const int lastLine = last ? cmark().node_get_start_line(last) : 0;
        const int beforeLine = before ? cmark().node_get_start_line(before) : 0;
        if (lastLine >= 1 && lastLine < lineStarts.size())
            *restart = from + lineStart(lastLine);
        else if (beforeLine >= 1 && beforeLine < lastLine)
            *restart = from + lineStart(beforeLine);
    }

    QList<TextRange> found;
    for (const auto &[first, last] : blockLines) {
        const qsizetype start = lineStart(std::max(first, 1));
        const qsizetype end = std::max(start, lineStart(last + 1));
        // A line that looked like the closing fence but opened the next block is that block's.
        if (!found.isEmpty() && found.last().end > start)
            found.last().end = start;
        if (!found.isEmpty() && found.last().start >= found.last().end)
            found.removeLast();
        if (start < end)
            found.append({start, end});
    }
    for (const InlineText &text : texts)
        findSpans(markdown, lineStart(text.firstLine), lineStart(text.lastLine + 1), text.spans, found);
    std::sort(found.begin(), found.end(), [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    // Overlaps are judged in the tail's own offsets; only the result is moved to the whole's.
    QList<TextRange> result;
    qsizetype end = 0;
    for (const TextRange &range : std::as_const(found)) {
        if (range.start >= range.end || range.start < end)
            continue;
        end = range.end;
        result.append({range.start + from, range.end + from});
    }
    return result;
}

const QList<TextRange> &GrowingCodeRanges::find(const QString &markdown)
{
    qsizetype from = 0;
    if (!m_text.isNull() && markdown.size() >= m_text.size() && markdown.startsWith(m_text)) {
        if (markdown.size() == m_text.size())
            return m_ranges;
        from = m_restart;
    }
    // The blocks before the restart point are read as they will stay, but only as long as
    // nothing outside a block decides what its code is: a link reference that joins two
    // parts sends the whole text to the parser at every change.
    if (from > 0 && referencesReachAcross(markdown))
        from = 0;
    if (from == 0)
        m_settled.clear();
    qsizetype restart = from;
    QList<TextRange> tail = MarkdownCodeRanges::findFrom(markdown, from, &restart);
    m_ranges = m_settled;
    m_ranges.append(tail);
    // The ranges before the new restart point are settled from now on.
    for (const TextRange &range : std::as_const(tail)) {
        if (range.end > restart)
            break;
        m_settled.append(range);
    }
    m_restart = restart;
    m_text = markdown;
    return m_ranges;
}

void GrowingCodeRanges::reset()
{
    m_text = QString();
    m_restart = 0;
    m_settled.clear();
    m_ranges.clear();
}

QList<TextRange> MarkdownCodeRanges::complement(const QList<TextRange> &ranges, qsizetype length)
{
    QList<TextRange> parts;
    qsizetype at = 0;
    for (const TextRange &range : ranges) {
        if (range.start > at)
            parts.append({at, range.start});
        at = std::max(at, range.end);
    }
    if (at < length)
        parts.append({at, length});
    return parts;
}

} // namespace quillon
