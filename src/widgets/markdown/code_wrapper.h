#pragma once

#include <QString>

namespace quillon {

// The frame of one code block in the rendered Markdown: a header with the block's language
// name and a copy button (which puts `text` on the clipboard through the page's bridge),
// above the code, which the page highlights as `highlightLanguage`.
class CodeWrapper {
public:
    // The highlight language of a block whose fence names none.
    static inline const QString kDefaultHighlightLanguage = QStringLiteral("dart");
    static inline const QString kCopyTooltipKey = QStringLiteral("markdown.code_wrapper.copyto_clipboard");

    CodeWrapper(QString text, QString language) : m_text(std::move(text)), m_language(std::move(language)) {}

    // The code of a block as the parser gives it (ending with a line break) and its fence's
    // info text; the language is the info's first word.
    static CodeWrapper fromBlock(const QString &literal, const QString &info);

    const QString &text() const { return m_text; }
    const QString &language() const { return m_language; } // "" when the block names none
    QString highlightLanguage() const;

    QString html(const QString &copyTooltip) const;

private:
    QString m_text;
    QString m_language;
};

} // namespace quillon
