#include "widgets/gfm_parser.h"

#include <cmark-gfm-core-extensions.h>

namespace quillon::gfm {

ParserPtr newParser(int options)
{
    static constexpr const char *kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};
    cmark_gfm_core_extensions_ensure_registered();
    ParserPtr parser(cmark_parser_new(options));
    for (const char *name : kExtensions) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    return parser;
}

QString literalOf(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace quillon::gfm
