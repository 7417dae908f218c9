#pragma once

#include <QByteArray>
#include <QString>

namespace quillon::sm4 {

// The SM4 cipher of the native host, which encrypts the proxy core's configuration files.
//
// Key: the first 16 bytes of the SHA-256 digest of the UTF-8 bytes of the key text (the
// caller passes the account's user id or the device identifier). The same text always gives
// the same key; an empty text is a valid key text.
// Mode: SM4-CBC with PKCS#7 padding and a fresh random 16-byte initialisation vector for
// every encryption. The hexadecimal form is lower-case hex of the vector followed by the
// ciphertext, so an empty plain text gives 64 hex digits (vector plus one padding block).
QByteArray deriveKey(const QString &keyText);

QString encryptToHex(const QString &plainText, const QString &keyText);

// Inverse of encryptToHex. Throws std::runtime_error when the text is not hexadecimal, is
// too short or not whole blocks, the padding is wrong (wrong key or damaged text) or the
// result is not UTF-8.
QString decryptFromHex(const QString &hex, const QString &keyText);

// Raw primitive: SM4-CBC with PKCS#7 over `data`; key and vector are 16 bytes each.
QByteArray encrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data);
QByteArray decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data);

} // namespace quillon::sm4
