#include "core/settings/aes256.h"

#include "core/settings/cipher_primitives.h"

#include <QDebug>

#include <stdexcept>

namespace quillon {

namespace {
const QByteArray kZeroIv(16, '\0');
}

QByteArray AES256::_prepareKey(const QString &keyText)
{
    QByteArray key(32, '\0');
    const QByteArray utf8 = keyText.toUtf8();
    std::copy_n(utf8.constData(), std::min<qsizetype>(utf8.size(), 32), key.data());
    return key;
}

QByteArray AES256::_aesEncrypt(const QString &keyText, const QByteArray &plain)
{
    return cipher::encrypt(cipher::Mode::Aes256Cbc, _prepareKey(keyText), kZeroIv, plain, true);
}

QByteArray AES256::_aesDecrypt(const QString &keyText, const QByteArray &cipherText)
{
    return cipher::decrypt(cipher::Mode::Aes256Cbc, _prepareKey(keyText), kZeroIv, cipherText, true);
}

QString AES256::encryptToBase64(const QString &keyText, const QString &plainText)
{
    try {
        return QString::fromLatin1(_aesEncrypt(keyText, plainText.toUtf8()).toBase64());
    } catch (const std::exception &e) {
        qDebug().noquote() << "Encryption error: " + QString::fromUtf8(e.what());
        return {};
    }
}

QString AES256::decryptFromBase64(const QString &keyText, const QString &base64Text)
{
    try {
        const QByteArray plain = _aesDecrypt(keyText, cipher::fromBase64Strict(base64Text.toLatin1()));
        return cipher::decodeUtf8Strict(plain);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Decryption error: " + QString::fromUtf8(e.what());
        return {};
    }
}

} // namespace quillon
