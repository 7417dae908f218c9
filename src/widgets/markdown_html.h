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

} // namespace quillon
