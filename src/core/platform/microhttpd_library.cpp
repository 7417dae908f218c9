#include "core/platform/microhttpd_library.h"

namespace quillon {

template class OnDemandLibrary<MicrohttpdLibrary>;

const char *MicrohttpdLibrary::fileName()
{
    return QUILLON_MICROHTTPD_SONAME;
}

void MicrohttpdLibrary::resolve(SymbolResolver &symbol)
{
#define QUILLON_MICROHTTPD_RESOLVE(name) symbol(name, "MHD_" #name);
    QUILLON_MICROHTTPD_FUNCTIONS(QUILLON_MICROHTTPD_RESOLVE)
#undef QUILLON_MICROHTTPD_RESOLVE
}

} // namespace quillon
