#pragma once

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
    // The whole HTML fragment.
    QString render(const QString &markdown) const { return renderBlocks(markdown).join(QString()); }

    const Options &options() const { return m_options; }

private:
    Options m_options;
};

// The HTML blocks of a text that grows at its end (a streamed reply), rendered again only
// from the last block that can still change: a block that a blank line and another block
// follow is closed, so no later text changes it, and it is kept as rendered. (A formula
// opened with "$$" or "\[" and not yet closed keeps its block open; link reference
// definitions of closed text still serve the text after it, and a definition that arrives
// after closed text that may use it renders the text again whole.) Each update costs what the
// open end costs, however long the text has grown. A text that changed otherwise is rendered
// again whole.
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
    // All blocks of the text as it stands.
    QStringList blocks() const { return m_final + m_open; }
    const QString &text() const { return m_raw; }
    const MarkdownHtml &renderer() const { return m_renderer; }
    // The length of the text that is closed and not rendered again (for tests and figures).
    qsizetype closedLength() const { return m_finalEnd; }
    void reset();

private:
    MarkdownHtml m_renderer;
    QString m_raw;        // the text as given
    QString m_text;       // with its line ends made "\n"
    QString m_references; // reference definitions of the closed text
    qsizetype m_finalEnd = 0;
    bool m_closedBrackets = false; // the closed text holds a "[" (it may use a reference)
    QStringList m_final;
    QStringList m_open;
};

} // namespace quillon
