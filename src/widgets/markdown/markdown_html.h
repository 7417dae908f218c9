#pragma once

#include "widgets/markdown/markdown_code_ranges.h"

#include <QString>
#include <QStringList>

namespace quillon {

// Markdown to HTML with cmark-gfm and the GFM extensions (tables, strikethrough, autolinks,
// task lists). Raw HTML in the text is shown as text, never passed through; unsafe link
// schemes (javascript:, data: except images, ...) are dropped by the parser. TeX formulas
// (LatexSyntax) are cut out before parsing and come back as KaTeX placeholders; code blocks
// come out framed by CodeWrapper with their highlight language.
class MarkdownHtml {
public:
    struct Options {
        QString copyTooltip; // tooltip of the copy buttons of code blocks
    };

    MarkdownHtml() = default;
    explicit MarkdownHtml(Options options) : m_options(std::move(options)) {}

    // The HTML of each top-level block, in order. A streamed text that grows at its end
    // changes only its last blocks, so a view replaces just those.
    QStringList renderBlocks(const QString &markdown) const;
    // The same for a text that grows: its code is read again only where it can have changed
    // since the text `code` saw last (the result is the same).
    QStringList renderBlocks(const QString &markdown, GrowingCodeRanges &code) const;
    // The whole HTML fragment.
    QString render(const QString &markdown) const { return renderBlocks(markdown).join(QString()); }

    const Options &options() const { return m_options; }

private:
    Options m_options;
};

// The HTML blocks of a text that changes piece by piece (a streamed reply) and what a page
// that shows them must change at each step. Every text is rendered whole and compared with
// the blocks the page holds: the page keeps the blocks up to the first that differs and gets
// the rest, so it always shows what a whole render of the text shows. A streamed reply
// changes only its last blocks, so that is all that travels to the page.
class IncrementalMarkdown {
public:
    // What the page must do: keep its first `keep` blocks and put `blocks` after them in
    // place of the rest.
    struct Change {
        qsizetype keep = 0;
        QStringList blocks;
    };

    explicit IncrementalMarkdown(MarkdownHtml renderer = MarkdownHtml());

    Change setText(const QString &markdown);
    // All blocks of the text as it stands (what the page holds once it applied every change).
    const QStringList &blocks() const { return m_blocks; }
    const QString &text() const { return m_text; }
    const MarkdownHtml &renderer() const { return m_renderer; }
    void reset();

private:
    MarkdownHtml m_renderer;
    QString m_text;
    QStringList m_blocks;
    GrowingCodeRanges m_code;
};

} // namespace quillon
