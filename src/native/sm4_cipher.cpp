#include "native/sm4_cipher.h"

#include "core/settings/cipher_primitives.h"

#include <QCryptographicHash>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillon::sm4 {

namespace {

constexpr int kBlock = 16;

} // namespace

QByteArray deriveKey(const QString &keyText)
{
    return QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Sha256).left(kBlock);
}

QByteArray encrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return cipher::encrypt(cipher::Mode::Sm4Cbc, key, iv, data, true);
}

QByteArray decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return cipher::decrypt(cipher::Mode::Sm4Cbc, key, iv, data, true);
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
    return cipher::decodeUtf8Strict(plain);
}

} // namespace quillon::sm4
