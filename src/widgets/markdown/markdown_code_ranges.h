#pragma once

#include <QList>
#include <QString>

namespace quillon {

// A half-open range [start, end) of UTF-16 offsets in a text.
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const TextRange &other) const = default;
};

// Where a Markdown text holds code, as the Markdown parser reads it: the lines of its code
// blocks (fenced or indented, also inside lists and quotes) and its code spans (the parser's
// own, found in the source of their paragraph, heading or table row). Sorted and disjoint.
class MarkdownCodeRanges {
public:
    static QList<TextRange> find(const QString &markdown);
    // The same for the text from `from` on (a line start, at which a top-level block starts),
    // with offsets in `markdown`; `restart` receives the offset from which a text that extends
    // `markdown` must be read again: the start of its last top-level block when that block's
    // first line is whole, else the start of the one before (a line still being written can
    // decide whether it continues that one), else `from`.
    static QList<TextRange> findFrom(const QString &markdown, qsizetype from, qsizetype *restart);
    // The parts of `length` characters not covered by `ranges` (sorted and disjoint).
    static QList<TextRange> complement(const QList<TextRange> &ranges, qsizetype length);
};

// The code ranges of a text that grows at its end (a streamed reply). The parser reads a text
// line by line and never goes back: the blocks before a top-level block whose first line is
// whole stay as they are whatever is written after it, so only the text from there on is read
// again. What a block's code is depends on nothing outside it, but for one thing: a label of
// a full reference link is plain text when some definition matches it and Markdown
// otherwise, so a text with a definition and such a label holding a backtick or a "<" is read
// whole, as is any change other than growth. The ranges are always those find() gives for the
// whole text.
class GrowingCodeRanges {
public:
    const QList<TextRange> &find(const QString &markdown);
    void reset();

private:
    QString m_text;
    qsizetype m_restart = 0;
    // The ranges before m_restart, and all of them.
    QList<TextRange> m_settled;
    QList<TextRange> m_ranges;
};

} // namespace quillon
