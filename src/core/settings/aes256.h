#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// AES-256-CBC with PKCS7 padding and an all-zero IV, keyed by a text (the device identifier).
// Deterministic on purpose: the same text and key always give the same stored value.
class AES256 {
public:
    static QString encryptToBase64(const QString &keyText, const QString &plainText);
    static QString decryptFromBase64(const QString &keyText, const QString &base64Text);

    static QByteArray _prepareKey(const QString &keyText);
    // Throw std::runtime_error on failure.
    static QByteArray _aesEncrypt(const QString &keyText, const QByteArray &plain);
    static QByteArray _aesDecrypt(const QString &keyText, const QByteArray &cipher);
};

} // namespace quillon
