#pragma once

#include <QByteArray>
#include <QString>

namespace quillon::cipher {

// Thin wrappers over OpenSSL's EVP interface. All throw std::runtime_error with OpenSSL's
// reason on failure (or the loader's, naming the library, when libcrypto cannot be opened).
// AES-256 takes a 32-byte key, SM4 a 16-byte one; all three use a 16-byte IV.
enum class Mode { Aes256Cbc, Aes256Ctr, Sm4Cbc };

QByteArray encrypt(Mode mode, const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                   bool pkcs7);
QByteArray decrypt(Mode mode, const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                   bool pkcs7);

QByteArray pkcs7Pad(const QByteArray &data, int blockSize = 16);
// Throws when the padding is malformed.
QByteArray pkcs7Unpad(const QByteArray &data, int blockSize = 16);

// Cryptographically secure random bytes.
QByteArray randomBytes(int count);

// Decodes standard Base64 strictly; throws on characters outside the alphabet.
QByteArray fromBase64Strict(const QByteArray &text);

// Decodes UTF-8 strictly; throws on malformed bytes (a wrong key usually shows up here).
QString decodeUtf8Strict(const QByteArray &bytes);

} // namespace quillon::cipher
