#pragma once

#include "core/platform/on_demand_library.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// The functions of OpenSSL's libcrypto that the ciphers and the shredder call, by their names.
#define QUILLON_CRYPTO_FUNCTIONS(X)                                                                                    \
    X(EVP_aes_256_cbc)                                                                                                 \
    X(EVP_aes_256_ctr)                                                                                                 \
    X(EVP_sm4_cbc)                                                                                                     \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CipherInit_ex)                                                                                               \
    X(EVP_CIPHER_CTX_set_padding)                                                                                      \
    X(EVP_CipherUpdate)                                                                                                \
    X(EVP_CipherFinal_ex)                                                                                              \
    X(RAND_bytes)                                                                                                      \
    X(ERR_get_error)                                                                                                   \
    X(ERR_error_string_n)                                                                                              \
    X(ERR_clear_error)

namespace quillon {

// OpenSSL's libcrypto, opened when a text is first encrypted or decrypted, or a file shredded,
// instead of linked: linked, its thousands of symbols would be mapped and bound at every
// start, before the first window shows, although the first screen needs none of them.
// Each member points to the library's function of the same name.
class CryptoLibrary : public OnDemandLibrary<CryptoLibrary> {
public:
#define QUILLON_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    QUILLON_CRYPTO_FUNCTIONS(QUILLON_CRYPTO_MEMBER)
#undef QUILLON_CRYPTO_MEMBER

    // The file name load() opens (the library's SONAME).
    static const char *fileName();
    void resolve(SymbolResolver &symbol);
};

extern template class OnDemandLibrary<CryptoLibrary>;

} // namespace quillon
