#pragma once

#include <QString>

#include <stdexcept>

namespace quillon {

class EncryptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES-256-CTR with a fresh random IV in front of the ciphertext and PKCS7 padding, for the
// stored AI model lists. The key is the first 32 characters of the text in setting
// "model_list_key_text"; every build that must read another build's values keeps its default.
class EncryptionUtil {
public:
    static inline const QString kKeyTextSetting = QStringLiteral("model_list_key_text");
    static inline const QString kDefaultKeyText = QStringLiteral("Qm7#vT2x!Lp9@Wd4^Rz8&Hc1*Ny6%Fb3$K");

    // Both throw EncryptionError ("Encryption failed: …" / "Decryption failed: …").
    static QString encryptAES(const QString &plainText);
    static QString decryptAES(const QString &base64Text);
};

} // namespace quillon
