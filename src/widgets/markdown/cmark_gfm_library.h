#pragma once

#include "core/platform/on_demand_library.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

// The functions of libcmark-gfm that the Markdown code calls, by their names after "cmark_".
#define QUILLON_CMARK_GFM_FUNCTIONS(X)                                                                                 \
    X(parser_new)                                                                                                      \
    X(parser_new_with_mem)                                                                                             \
    X(parser_free)                                                                                                     \
    X(parser_feed)                                                                                                     \
    X(parser_finish)                                                                                                   \
    X(parser_attach_syntax_extension)                                                                                  \
    X(parser_get_syntax_extensions)                                                                                    \
    X(find_syntax_extension)                                                                                           \
    X(parse_document)                                                                                                  \
    X(render_html)                                                                                                     \
    X(render_plaintext)                                                                                                \
    X(get_default_mem_allocator)                                                                                       \
    X(iter_new)                                                                                                        \
    X(iter_next)                                                                                                       \
    X(iter_get_node)                                                                                                   \
    X(iter_free)                                                                                                       \
    X(node_new)                                                                                                        \
    X(node_new_with_mem)                                                                                               \
    X(node_free)                                                                                                       \
    X(node_first_child)                                                                                                \
    X(node_last_child)                                                                                                 \
    X(node_previous)                                                                                                   \
    X(node_next)                                                                                                       \
    X(node_parent)                                                                                                     \
    X(node_get_type)                                                                                                   \
    X(node_get_type_string)                                                                                            \
    X(node_get_literal)                                                                                                \
    X(node_set_literal)                                                                                                \
    X(node_get_start_line)                                                                                             \
    X(node_get_end_line)                                                                                               \
    X(node_get_fence_info)                                                                                             \
    X(node_get_fenced)                                                                                                 \
    X(node_get_heading_level)                                                                                          \
    X(node_get_url)                                                                                                    \
    X(node_set_url)                                                                                                    \
    X(node_get_title)                                                                                                  \
    X(node_set_title)                                                                                                  \
    X(node_set_on_enter)                                                                                               \
    X(node_set_on_exit)                                                                                                \
    X(node_set_syntax_extension)                                                                                       \
    X(node_replace)                                                                                                    \
    X(node_unlink)                                                                                                     \
    X(node_insert_before)                                                                                              \
    X(node_append_child)                                                                                               \
    X(node_prepend_child)

// The functions of libcmark-gfm-extensions that the Markdown code calls, after "cmark_".
#define QUILLON_CMARK_GFM_EXTENSIONS_FUNCTIONS(X)                                                                      \
    X(gfm_core_extensions_ensure_registered)                                                                           \
    X(gfm_extensions_get_tasklist_item_checked)

namespace quillon {

// cmark-gfm and its GFM extensions, opened when the first Markdown is parsed instead of
// linked: linked, they would be mapped and bound at every start, before the first window
// shows, although the first screen shows no Markdown.
// Each member points to the library's symbol of the same name with "cmark_" in front.
class CmarkGfmLibrary : public OnDemandLibrary<CmarkGfmLibrary> {
public:
#define QUILLON_CMARK_GFM_MEMBER(name) decltype(&::cmark_##name) name = nullptr;
    QUILLON_CMARK_GFM_FUNCTIONS(QUILLON_CMARK_GFM_MEMBER)

    // The file name load() opens (the library's SONAME).
    static const char *fileName();
    void resolve(SymbolResolver &symbol);
};

class CmarkGfmExtensionsLibrary : public OnDemandLibrary<CmarkGfmExtensionsLibrary> {
public:
    QUILLON_CMARK_GFM_EXTENSIONS_FUNCTIONS(QUILLON_CMARK_GFM_MEMBER)
#undef QUILLON_CMARK_GFM_MEMBER

    // The file name load() opens (the library's SONAME).
    static const char *fileName();
    void resolve(SymbolResolver &symbol);
};

extern template class OnDemandLibrary<CmarkGfmLibrary>;
extern template class OnDemandLibrary<CmarkGfmExtensionsLibrary>;

} // namespace quillon
