#include "widgets/markdown/cmark_gfm_library.h"

namespace quillon {

template class OnDemandLibrary<CmarkGfmLibrary>;
template class OnDemandLibrary<CmarkGfmExtensionsLibrary>;

#define QUILLON_CMARK_GFM_RESOLVE(name) symbol(name, "cmark_" #name);

const char *CmarkGfmLibrary::fileName()
{
    return QUILLON_CMARK_GFM_SONAME;
}

void CmarkGfmLibrary::resolve(SymbolResolver &symbol)
{
    QUILLON_CMARK_GFM_FUNCTIONS(QUILLON_CMARK_GFM_RESOLVE)
}

const char *CmarkGfmExtensionsLibrary::fileName()
{
    return QUILLON_CMARK_GFM_EXTENSIONS_SONAME;
}

void CmarkGfmExtensionsLibrary::resolve(SymbolResolver &symbol)
{
    QUILLON_CMARK_GFM_EXTENSIONS_FUNCTIONS(QUILLON_CMARK_GFM_RESOLVE)
}

#undef QUILLON_CMARK_GFM_RESOLVE

} // namespace quillon
