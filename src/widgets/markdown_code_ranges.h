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
    // The parts of `length` characters not covered by `ranges` (sorted and disjoint).
    static QList<TextRange> complement(const QList<TextRange> &ranges, qsizetype length);
};

} // namespace quillon
