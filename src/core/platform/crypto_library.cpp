#include "core/platform/crypto_library.h"

namespace quillon {

template class OnDemandLibrary<CryptoLibrary>;

const char *CryptoLibrary::fileName()
{
    return QUILLON_CRYPTO_SONAME;
}

void CryptoLibrary::resolve(SymbolResolver &symbol)
{
#define QUILLON_CRYPTO_RESOLVE(name) symbol(name, #name);
    QUILLON_CRYPTO_FUNCTIONS(QUILLON_CRYPTO_RESOLVE)
#undef QUILLON_CRYPTO_RESOLVE
}

} // namespace quillon
