#include "notes/editor/markdown_toolbar_layout.h"

namespace quillon {

const QList<MarkdownFormat> &MarkdownToolbarLayout::formats()
{
    static const QString key = QStringLiteral("markdown.markdown_toolbar.");
    static const QList<MarkdownFormat> list = {
        {QStringLiteral("heading3"), key + QStringLiteral("heading3"), QStringLiteral("### "), QString()},
        {QStringLiteral("heading1"), key + QStringLiteral("heading1"), QStringLiteral("# "), QString()},
        {QStringLiteral("bold"), key + QStringLiteral("bold"), QStringLiteral("**"), QStringLiteral("**")},
        {QStringLiteral("italic"), key + QStringLiteral("italic"), QStringLiteral("*"), QStringLiteral("*")},
        {QStringLiteral("strikethrough"), key + QStringLiteral("strikethrough"), QStringLiteral("~~"),
         QStringLiteral("~~")},
        {QStringLiteral("code_block"), key + QStringLiteral("code_block"), QStringLiteral("```\n"),
         QStringLiteral("\n```")},
        {QStringLiteral("code"), key + QStringLiteral("code"), QStringLiteral("`"), QStringLiteral("`")},
        {QStringLiteral("numbered_list"), key + QStringLiteral("numbered_list"), QStringLiteral("1. "), QString()},
        {QStringLiteral("bullet_list"), key + QStringLiteral("bullet_list"), QStringLiteral("- "), QString()},
        {QStringLiteral("task_list"), key + QStringLiteral("task_list"), QStringLiteral("- [ ] "), QString()},
        {QStringLiteral("quote"), key + QStringLiteral("quote"), QStringLiteral("> "), QString()},
        {QStringLiteral("link"), key + QStringLiteral("link"), QStringLiteral("["), QStringLiteral("](url)")},
        {QStringLiteral("table"), key + QStringLiteral("table"), kTableTemplate, QString()},
    };
    return list;
}

MarkdownToolbarLayout::Fit MarkdownToolbarLayout::fit(int availableWidth)
{
    const int total = int(formats().size());
    const int n = availableWidth > 0 ? availableWidth / kButtonWidth : 0;
    if (n >= total)
        return {total, false};
    return {n, true};
}

} // namespace quillon
