#include "widgets/gfm_parser.h"

#include <QDebug>

namespace quillon::gfm {

bool available(QString *error)
{
    static const QString failure = [] {
        QString reason;
        if (CmarkGfmLibrary::load(&reason) && CmarkGfmExtensionsLibrary::load(&reason))
            return QString();
        qWarning().noquote() << reason << "- Markdown is shown as plain text";
        return reason;
    }();
    if (error)
        *error = failure;
    return failure.isEmpty();
}

ParserPtr newParser(int options)
{
    static constexpr const char *kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};
    const CmarkGfmLibrary &cm = cmark();
    cmarkExtensions().gfm_core_extensions_ensure_registered();
    ParserPtr parser(cm.parser_new(options));
    for (const char *name : kExtensions) {
        if (cmark_syntax_extension *extension = cm.find_syntax_extension(name))
            cm.parser_attach_syntax_extension(parser.get(), extension);
    }
    return parser;
}

QString literalOf(cmark_node *node)
{
    const char *text = cmark().node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace quillon::gfm
