#include "widgets/markdown/gfm_parser.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillon::gfm {

namespace {

// Each piece starts with this header: the arena it came from (null for a piece of the system
// allocator, made while no arena was open) and its size. It keeps the pieces 16-byte aligned.
struct alignas(16) PieceHeader {
    ParseArena *owner;
    std::size_t size;
};
static_assert(sizeof(PieceHeader) == 16);

constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 4 * 1024 * 1024;

// The library is linked, never opened at run time, so its thread-locals can take the fast model.
__attribute__((tls_model("initial-exec"))) thread_local ParseArena *t_open = nullptr;

// Chunks of ended arenas, kept for the next parse of this thread: their pages are mapped and
// mostly still in the cache, where fresh ones would fault in page by page. Bounded, so a
// single long parse does not keep its memory for good.
constexpr std::size_t kSpareBytes = 8 * 1024 * 1024;
struct SpareChunks {
    std::vector<std::pair<char *, std::size_t>> chunks;
    std::size_t bytes = 0;
    ~SpareChunks()
    {
        for (const auto &chunk : chunks)
            std::free(chunk.first);
    }
};
__attribute__((tls_model("initial-exec"))) thread_local SpareChunks t_spare;

std::size_t rounded(std::size_t size)
{
    return (size + 15) & ~std::size_t(15);
}

PieceHeader *headerOf(void *piece)
{
    return static_cast<PieceHeader *>(piece) - 1;
}

// cmark aborts when its own allocator fails; so do these, as a parse cannot go on without.
[[noreturn]] void outOfMemory()
{
    std::fputs("[quillon] out of memory while parsing Markdown, aborting\n", stderr);
    std::abort();
}

void *systemPiece(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(PieceHeader))
        outOfMemory();
    auto *header = static_cast<PieceHeader *>(std::malloc(sizeof(PieceHeader) + size));
    if (!header)
        outOfMemory();
    header->owner = nullptr;
    header->size = size;
    return header + 1;
}

void *pieceOf(std::size_t size)
{
    return t_open ? t_open->take(size) : systemPiece(size);
}

void *arenaCalloc(std::size_t count, std::size_t size)
{
    if (size && count > SIZE_MAX / size)
        outOfMemory();
    void *piece = pieceOf(count * size);
    std::memset(piece, 0, count * size);
    return piece;
}

void *arenaRealloc(void *piece, std::size_t size)
{
    if (!piece)
        return pieceOf(size);
    PieceHeader *header = headerOf(piece);
    if (header->owner)
        return header->owner->grow(piece, header->size, size);
    if (size > SIZE_MAX - sizeof(PieceHeader))
        outOfMemory();
    auto *moved = static_cast<PieceHeader *>(std::realloc(header, sizeof(PieceHeader) + size));
    if (!moved)
        outOfMemory();
    moved->size = size;
    return moved + 1;
}

void arenaFree(void *piece)
{
    if (!piece)
        return;
    PieceHeader *header = headerOf(piece);
    if (header->owner)
        header->owner->release(piece, header->size);
    else
        std::free(header);
}

cmark_mem g_arenaMem{arenaCalloc, arenaRealloc, arenaFree};

} // namespace

ParseArena::ParseArena()
    : m_owner(!t_open)
{
    if (m_owner)
        t_open = this;
}

ParseArena::~ParseArena()
{
    if (!m_owner)
        return;
    t_open = nullptr;
    for (const auto &[chunk, size] : m_chunks) {
        if (t_spare.bytes + size <= kSpareBytes) {
            t_spare.chunks.emplace_back(chunk, size);
            t_spare.bytes += size;
        } else {
            std::free(chunk);
        }
    }
}

cmark_mem *ParseArena::mem()
{
    return &g_arenaMem;
}

void *ParseArena::take(std::size_t size)
{
    if (size > SIZE_MAX / 2)
        outOfMemory();
    const std::size_t need = sizeof(PieceHeader) + rounded(size);
    if (std::size_t(m_end - m_top) < need) {
        const std::size_t last = m_chunks.empty() ? kFirstChunk / 2 : m_chunks.back().second;
        std::size_t chunkSize = std::max(need, std::min(last * 2, kLargestChunk));
        char *chunk = nullptr;
        for (auto it = t_spare.chunks.begin(); it != t_spare.chunks.end(); ++it) {
            if (it->second >= need) {
                chunk = it->first;
                chunkSize = it->second;
                t_spare.bytes -= chunkSize;
                t_spare.chunks.erase(it);
                break;
            }
        }
        if (!chunk)
            chunk = static_cast<char *>(std::malloc(chunkSize));
        if (!chunk)
            outOfMemory();
        m_chunks.emplace_back(chunk, chunkSize);
        m_top = chunk;
        m_end = chunk + chunkSize;
    }
    auto *header = reinterpret_cast<PieceHeader *>(m_top);
    header->owner = this;
    header->size = size;
    m_top += need;
    return header + 1;
}

void *ParseArena::grow(void *piece, std::size_t oldSize, std::size_t size)
{
    char *start = static_cast<char *>(piece);
    // The newest piece grows where it stands while its chunk has room: a text buffer that
    // doubles as it fills is mostly that piece.
    if (start + rounded(oldSize) == m_top && size <= SIZE_MAX / 2
        && std::size_t(m_end - start) >= rounded(size)) {
        m_top = start + rounded(size);
        headerOf(piece)->size = size;
        return piece;
    }
    void *moved = take(size);
    std::memcpy(moved, piece, std::min(oldSize, size));
    return moved;
}

void ParseArena::release(void *piece, std::size_t size)
{
    // Only the newest piece's room can be used again; the rest waits for the arena's end.
    char *start = static_cast<char *>(piece);
    if (start + rounded(size) == m_top)
        m_top = reinterpret_cast<char *>(headerOf(piece));
}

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

ParserPtr newParser(int options, ParseArena *arena)
{
    static constexpr const char *kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};
    const CmarkGfmLibrary &cm = cmark();
    cmarkExtensions().gfm_core_extensions_ensure_registered();
    ParserPtr parser(arena ? cm.parser_new_with_mem(options, arena->mem()) : cm.parser_new(options),
                     ParserDeleter{arena != nullptr});
    for (const char *name : kExtensions) {
        if (cmark_syntax_extension *extension = cm.find_syntax_extension(name))
            cm.parser_attach_syntax_extension(parser.get(), extension);
    }
    return parser;
}

NodePtr finish(const ParserPtr &parser)
{
    return NodePtr(cmark().parser_finish(parser.get()), NodeDeleter{parser.get_deleter().inArena});
}

QString literalOf(cmark_node *node)
{
    const char *text = cmark().node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace quillon::gfm
