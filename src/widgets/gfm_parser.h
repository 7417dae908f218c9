#pragma once

#include "widgets/cmark_gfm_library.h"

#include <QString>

#include <memory>

namespace quillon::gfm {

// cmark-gfm and its GFM extensions, opened on first use. False when either cannot be opened;
// the first time, the loader's reason, naming the library, is logged (and given in `error`
// every time). The Markdown is then shown as its plain text.
bool available(QString *error = nullptr);
// The opened libraries, for code that runs only once available() said so.
inline const CmarkGfmLibrary &cmark()
{
    return CmarkGfmLibrary::loaded();
}
inline const CmarkGfmExtensionsLibrary &cmarkExtensions()
{
    return CmarkGfmExtensionsLibrary::loaded();
}

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark().parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark().node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// A cmark parser with the GFM extensions we render (tables, strikethrough, autolinks, task
// lists) attached.
ParserPtr newParser(int options);

// The literal text of a node; empty when it has none.
QString literalOf(cmark_node *node);

} // namespace quillon::gfm
