#include "widgets/qrencode_library.h"

namespace quillon {

template class OnDemandLibrary<QrencodeLibrary>;

const char *QrencodeLibrary::fileName()
{
    return QUILLON_QRENCODE_SONAME;
}

void QrencodeLibrary::resolve(SymbolResolver &symbol)
{
#define QUILLON_QRENCODE_RESOLVE(name) symbol(name, "QRcode_" #name);
    QUILLON_QRENCODE_FUNCTIONS(QUILLON_QRENCODE_RESOLVE)
#undef QUILLON_QRENCODE_RESOLVE
}

} // namespace quillon
