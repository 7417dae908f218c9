#include "core/settings/encryption_util.h"

#include "core/settings/app_setting.h"
#include "core/settings/cipher_primitives.h"


namespace quillon {

namespace {

QByteArray modelListKey()
{
    const QString text = AppSetting::getUserStringConfig(EncryptionUtil::kKeyTextSetting,
                                                         EncryptionUtil::kDefaultKeyText);
    QByteArray key = text.left(32).toUtf8();
    if (key.size() != 32)
        throw std::runtime_error("the key text must start with 32 single-byte characters");
    return key;
}

} // namespace

QString EncryptionUtil::encryptAES(const QString &plainText)
{
    try {
        const QByteArray iv = cipher::randomBytes(16);
        const QByteArray body = cipher::encrypt(cipher::Mode::Aes256Ctr, modelListKey(), iv,
                                                cipher::pkcs7Pad(plainText.toUtf8()), false);
        return QString::fromLatin1((iv + body).toBase64());
    } catch (const std::exception &e) {
        throw EncryptionError(std::string("Encryption failed: ") + e.what());
    }
}

QString EncryptionUtil::decryptAES(const QString &base64Text)
{
    try {
        const QByteArray data = cipher::fromBase64Strict(base64Text.toLatin1());
        if (data.size() < 16)
            throw std::runtime_error("Invalid encrypted data");
        const QByteArray padded = cipher::decrypt(cipher::Mode::Aes256Ctr, modelListKey(), data.left(16),
                                                  data.mid(16), false);
        const QByteArray plain = cipher::pkcs7Unpad(padded);
        return cipher::decodeUtf8Strict(plain);
    } catch (const std::exception &e) {
        throw EncryptionError(std::string("Decryption failed: ") + e.what());
    }
}

} // namespace quillon
