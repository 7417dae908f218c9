#pragma once

#include "widgets/markdown/cmark_gfm_library.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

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

// A parser or tree whose memory comes from a ParseArena is not freed piece by piece: the
// arena takes all of it back at once when it ends.
struct ParserDeleter {
    bool inArena = false;
    void operator()(cmark_parser *parser) const
    {
        if (!inArena)
            cmark().parser_free(parser);
    }
};
struct NodeDeleter {
    bool inArena = false;
    void operator()(cmark_node *node) const
    {
        if (!inArena)
            cmark().node_free(node);
    }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// Memory for the parses made while it lives, given back all at once when it ends. A parse of
// a long text makes and frees tens of thousands of small pieces (nodes, text buffers) and the
// general allocator's bookkeeping for them costs about as much as the parse itself: here a
// piece costs a bump of a pointer and freeing it costs nothing. Every parser, tree and
// rendered string made with mem() must be gone before the arena ends. An arena opened while
// another is open on the same thread serves from that one, so that no tree ever holds pieces
// of an arena that ended before it.
class ParseArena {
public:
    ParseArena();
    ~ParseArena();
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    // The allocator for cmark; nodes made for a tree of the arena's parser take it too.
    cmark_mem *mem();

    // For the allocator's functions: a new piece, the newest piece grown in place where it
    // can be, and a piece given back (its room is used again only when it is the newest).
    void *take(std::size_t size);
    void *grow(void *piece, std::size_t oldSize, std::size_t size);
    void release(void *piece, std::size_t size);

private:
    bool m_owner = false;
    std::vector<std::pair<char *, std::size_t>> m_chunks;
    char *m_top = nullptr;
    char *m_end = nullptr;
};

// A cmark parser with the GFM extensions we render (tables, strikethrough, autolinks, task
// lists) attached; it and its nodes take their memory from `arena`, or from the system
// allocator without one.
ParserPtr newParser(int options, ParseArena *arena = nullptr);
// The document of what was fed to `parser`, freed as the parser is.
NodePtr finish(const ParserPtr &parser);

// The literal text of a node; empty when it has none.
QString literalOf(cmark_node *node);

} // namespace quillon::gfm
