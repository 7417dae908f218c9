#include "widgets/markdown_code_ranges.h"

#include "widgets/gfm_parser.h"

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

// Line ranges of the code blocks, found by the real parser so that fences inside lists and
// quotes and indented blocks count exactly as they render.
QList<TextRange> codeBlockRanges(const QString &markdown)
{
    if (!gfm::available())
        return {};
    QList<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        if (markdown.at(i) == QLatin1Char('\n'))
            lineStarts.append(i + 1);
    }
    const auto lineStart = [&](int line) -> qsizetype {
        return line - 1 < lineStarts.size() ? lineStarts.at(line - 1) : markdown.size();
    };
    const auto lineText = [&](int line) {
        const qsizetype start = lineStart(line);
        return QStringView(markdown).mid(start, std::max<qsizetype>(0, lineStart(line + 1) - start));
    };

    const QByteArray utf8 = markdown.toUtf8();
    cmark_node *document = cmark().parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_SOURCEPOS);
    QList<std::pair<int, int>> lines; // 1-based, inclusive
    cmark_iter *iter = cmark().iter_new(document);
    for (cmark_event_type event; (event = cmark().iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark().iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || cmark().node_get_type(node) != CMARK_NODE_CODE_BLOCK)
            continue;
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
        lines.append({first, last});
    }
    cmark().iter_free(iter);
    cmark().node_free(document);

    QList<TextRange> ranges;
    for (const auto &[first, last] : lines) {
        const qsizetype start = lineStart(std::max(first, 1));
        const qsizetype end = std::max(start, lineStart(last + 1));
        // A line that looked like the closing fence but opened the next block is that block's.
        if (!ranges.isEmpty() && ranges.last().end > start)
            ranges.last().end = start;
        if (!ranges.isEmpty() && ranges.last().start >= ranges.last().end)
            ranges.removeLast();
        if (start < end)
            ranges.append({start, end});
    }
    return ranges;
}

bool blankLineFollows(const QString &text, qsizetype newline)
{
    for (qsizetype i = newline + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n'))
            return true;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

qsizetype backtickRun(const QString &text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && text.at(end) == QLatin1Char('`'))
        ++end;
    return end - at;
}

} // namespace

QList<TextRange> MarkdownCodeRanges::find(const QString &markdown)
{
    const QList<TextRange> blocks = codeBlockRanges(markdown);
    QList<TextRange> result;
    qsizetype nextBlock = 0;
    qsizetype i = 0;
    const qsizetype n = markdown.size();
    while (i < n) {
        if (nextBlock < blocks.size() && i >= blocks.at(nextBlock).start) {
            result.append(blocks.at(nextBlock));
            i = std::max(i, blocks.at(nextBlock).end);
            ++nextBlock;
            continue;
        }
        const qsizetype limit = nextBlock < blocks.size() ? blocks.at(nextBlock).start : n;
        const QChar c = markdown.at(i);
        if (c == QLatin1Char('\\')) {
            i += 2; // an escaped character, a backtick included, is literal
            continue;
        }
        if (c != QLatin1Char('`')) {
            ++i;
            continue;
        }
        // A code span opens with a run of backticks and closes at the next run of the same
        // length within the same paragraph; without one the run is literal text.
        const qsizetype open = backtickRun(markdown, i);
        qsizetype j = i + open;
        qsizetype close = -1;
        while (j < limit) {
            const QChar d = markdown.at(j);
            if (d == QLatin1Char('\n') && blankLineFollows(markdown, j))
                break;
            if (d == QLatin1Char('`')) {
                const qsizetype run = backtickRun(markdown, j);
                if (run == open && j + run <= limit) {
                    close = j;
                    break;
                }
                j += run;
                continue;
            }
            ++j;
        }
        if (close >= 0) {
            result.append({i, close + open});
            i = close + open;
        } else {
            i += open;
        }
    }
    return result;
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
