#pragma once

#include <QString>

namespace quillon {

// The Markdown editor's export forms: a stand-alone HTML document and plain text.
class MarkdownExport {
public:
    // The setting naming the content-delivery host the exported page loads MathJax from.
    static inline const QString kCdnHostKey = QStringLiteral("markdown_export_cdn_host");
    static inline const QString kDefaultCdnHost = QStringLiteral("https://cdnjs.cloudflare.com");
    static QString cdnHost();

    // The user's document as GitHub renders it: tables, strikethrough, automatic links,
    // task lists and footnotes, with heading ids, alert blocks, emoji short codes and colour
    // swatches added on the parsed tree. Inline HTML passes through (the user's own file);
    // HTML special characters in text are escaped.
    static QString toHtml(const QString &markdown);

    // The whole page: head, styles and MathJax, then the body.
    static QString htmlDocument(const QString &title, const QString &bodyHtml, const QString &cdnHost);

    // The text without its Markdown markup.
    static QString toPlainText(const QString &markdown);

    // GitHub's heading anchor of a heading's text (before de-duplication).
    static QString headingSlug(const QString &text);
};

} // namespace quillon
