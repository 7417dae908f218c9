#pragma once

#include "core/platform/on_demand_library.h"

#include <qrencode.h>

// The functions of libqrencode that the QR view calls, by their names after "QRcode_".
#define QUILLON_QRENCODE_FUNCTIONS(X)                                                                                  \
    X(encodeString8bit)                                                                                                \
    X(free)

namespace quillon {

// libqrencode, opened when the first QR code is drawn instead of linked: linked, it would be
// mapped and bound at every start, before the first window shows, although the first screen
// shows no QR code.
// Each member points to the library's function of the same name with "QRcode_" in front.
class QrencodeLibrary : public OnDemandLibrary<QrencodeLibrary> {
public:
#define QUILLON_QRENCODE_MEMBER(name) decltype(&::QRcode_##name) name = nullptr;
    QUILLON_QRENCODE_FUNCTIONS(QUILLON_QRENCODE_MEMBER)
#undef QUILLON_QRENCODE_MEMBER

    // The file name load() opens (the library's SONAME).
    static const char *fileName();
    void resolve(SymbolResolver &symbol);
};

extern template class OnDemandLibrary<QrencodeLibrary>;

} // namespace quillon
