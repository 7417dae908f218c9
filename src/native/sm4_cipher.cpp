#include "native/sm4_cipher.h"

#include "core/cipher_primitives.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillon::sm4 {

namespace {

constexpr int kBlock = 16;

[[noreturn]] void fail(const char *what)
{
    std::string msg = what;
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        msg += ": ";
        msg += buf;
    }
    ERR_clear_error();
    throw std::runtime_error(msg);
}

QByteArray run(bool encrypting, const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    if (key.size() != kBlock)
        throw std::runtime_error("SM4 key must be 16 bytes");
    if (iv.size() != kBlock)
        throw std::runtime_error("SM4 initialisation vector must be 16 bytes");
    const EVP_CIPHER *cipher = EVP_sm4_cbc();
    if (!cipher)
        fail("this OpenSSL has no SM4");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    if (!ctx)
        fail("cannot create cipher context");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                          reinterpret_cast<const unsigned char *>(iv.constData()), encrypting ? 1 : 0)
        != 1)
        fail("SM4 initialisation failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    QByteArray out(data.size() + 2 * kBlock, Qt::Uninitialized);
    int len = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
        != 1)
        fail("SM4 update failed");
    int total = len;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        fail(encrypting ? "SM4 finalisation failed" : "bad decrypt (wrong key or damaged text)");
    total += len;
    out.truncate(total);
    return out;
}

} // namespace

QByteArray deriveKey(const QString &keyText)
{
    return QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Sha256).left(kBlock);
}

QByteArray encrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return run(true, key, iv, data);
}

QByteArray decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return run(false, key, iv, data);
}

QString encryptToHex(const QString &plainText, const QString &keyText)
{
    const QByteArray iv = cipher::randomBytes(kBlock);
    const QByteArray body = encrypt(deriveKey(keyText), iv, plainText.toUtf8());
    return QString::fromLatin1((iv + body).toHex());
}

QString decryptFromHex(const QString &hex, const QString &keyText)
{
    const QString trimmed = hex.trimmed();
    const bool isHex = trimmed.size() % 2 == 0
                       && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
                              return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
                          });
    if (!isHex)
        throw std::runtime_error("not hexadecimal text");
    const QByteArray raw = QByteArray::fromHex(trimmed.toLatin1());
    if (raw.size() < 2 * kBlock || raw.size() % kBlock != 0)
        throw std::runtime_error("SM4 text is not whole blocks after its vector");
    const QByteArray plain = decrypt(deriveKey(keyText), raw.left(kBlock), raw.mid(kBlock));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(plain);
    if (utf8.hasError())
        throw std::runtime_error("SM4 plain text is not UTF-8");
    return text;
}

} // namespace quillon::sm4
