#pragma once

#include <QString>

#include <cmark-gfm.h>

#include <memory>

namespace quillon::gfm {

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// A cmark parser with the GFM extensions we render (tables, strikethrough, autolinks, task
// lists) attached.
ParserPtr newParser(int options);

// The literal text of a node; empty when it has none.
QString literalOf(cmark_node *node);

} // namespace quillon::gfm
