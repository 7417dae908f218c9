#include "core/settings/cipher_primitives.h"

#include "core/platform/crypto_library.h"

#include <QStringDecoder>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillon::cipher {

namespace {

// libcrypto, or the error naming it when it cannot be opened.
const CryptoLibrary &crypto()
{
    QString error;
    const CryptoLibrary *library = CryptoLibrary::load(&error);
    if (!library)
        throw std::runtime_error(error.toStdString());
    return *library;
}

[[noreturn]] void fail(const CryptoLibrary &ssl, const char *what)
{
    std::string msg = what;
    const unsigned long code = ssl.ERR_get_error();
    if (code != 0) {
        char buf[256];
        ssl.ERR_error_string_n(code, buf, sizeof buf);
        msg += ": ";
        msg += buf;
    }
    ssl.ERR_clear_error();
    throw std::runtime_error(msg);
}

const EVP_CIPHER *cipherFor(const CryptoLibrary &ssl, Mode mode)
{
    switch (mode) {
    case Mode::Aes256Cbc: return ssl.EVP_aes_256_cbc();
    case Mode::Aes256Ctr: return ssl.EVP_aes_256_ctr();
    case Mode::Sm4Cbc: return ssl.EVP_sm4_cbc();
    }
    return nullptr;
}

QByteArray run(bool encrypting, Mode mode, const QByteArray &key, const QByteArray &iv,
               const QByteArray &data, bool pkcs7)
{
    const int keySize = mode == Mode::Sm4Cbc ? 16 : 32;
    if (key.size() != keySize)
        throw std::runtime_error("key must be " + std::to_string(keySize) + " bytes");
    if (iv.size() != 16)
        throw std::runtime_error("initialisation vector must be 16 bytes");
    const CryptoLibrary &ssl = crypto();
    const EVP_CIPHER *cipher = cipherFor(ssl, mode);
    if (!cipher)
        fail(ssl, "this OpenSSL lacks the cipher");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(ssl.EVP_CIPHER_CTX_new(),
                                                                       ssl.EVP_CIPHER_CTX_free);
    if (!ctx)
        fail(ssl, "cannot create cipher context");
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (ssl.EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypting ? 1 : 0) != 1)
        fail(ssl, "cipher initialisation failed");
    ssl.EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);

    QByteArray out(data.size() + 32, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (ssl.EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
        != 1)
        fail(ssl, "cipher update failed");
    total = len;
    if (ssl.EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        fail(ssl, encrypting ? "cipher finalisation failed" : "bad decrypt (wrong key or corrupt data)");
    total += len;
    out.truncate(total);
    return out;
}

} // namespace

QByteArray encrypt(Mode mode, const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                   bool pkcs7)
{
    return run(true, mode, key, iv, data, pkcs7);
}

QByteArray decrypt(Mode mode, const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                   bool pkcs7)
{
    return run(false, mode, key, iv, data, pkcs7);
}

QByteArray pkcs7Pad(const QByteArray &data, int blockSize)
{
    const int pad = blockSize - int(data.size() % blockSize);
    return data + QByteArray(pad, char(pad));
}

QByteArray pkcs7Unpad(const QByteArray &data, int blockSize)
{
    if (data.isEmpty() || data.size() % blockSize != 0)
        throw std::runtime_error("invalid padding length");
    const int pad = static_cast<unsigned char>(data.back());
    if (pad < 1 || pad > blockSize)
        throw std::runtime_error("invalid padding");
    for (qsizetype i = data.size() - pad; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != pad)
            throw std::runtime_error("invalid padding");
    }
    return data.left(data.size() - pad);
}

QByteArray randomBytes(int count)
{
    const CryptoLibrary &ssl = crypto();
    QByteArray out(count, Qt::Uninitialized);
    if (ssl.RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        fail(ssl, "secure random source failed");
    return out;
}

QByteArray fromBase64Strict(const QByteArray &text)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw std::runtime_error("invalid Base64 text");
    return result.decoded;
}

QString decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw std::runtime_error("decrypted bytes are not UTF-8");
    return text;
}

} // namespace quillon::cipher
