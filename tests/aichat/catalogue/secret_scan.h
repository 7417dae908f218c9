#pragma once

// Looks for the user's secrets in every file under a folder the way someone holding only that
// folder would: the raw bytes, and every text of every JSON file decrypted with the app's own
// ciphers (the encrypted settings under the device identifier, the model lists under the
// default key text), also texts nested in what was decrypted.

#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/encryption_util.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace quillon::testing {

struct SecretFinding {
    QString file;
    QString secret;
    QString how; // "raw bytes", or the ciphers that gave it
    QString toString() const { return file + QStringLiteral(": ") + how; }
};

namespace secret_scan {

inline void collectTexts(const QJsonValue &value, QStringList &texts)
{
    if (value.isString()) {
        texts.append(value.toString());
    } else if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            collectTexts(v, texts);
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            texts.append(it.key());
            collectTexts(it.value(), texts);
        }
    }
}

inline QStringList textsOf(const QByteArray &bytes)
{
    QStringList texts;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        collectTexts(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), texts);
    return texts;
}

// Every plain text a stored text gives: itself, and what each cipher decrypts it to, and so
// on for the JSON texts inside those, a few levels deep.
inline void plainTexts(const QString &text, const QString &how, const QString &deviceId, int depth,
                       QList<QPair<QString, QString>> &out)
{
    out.append({text, how});
    if (depth == 0)
        return;
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]{22,}={0,2}$"));
    QList<QPair<QString, QString>> decrypted;
    if (base64.match(text).hasMatch()) {
        const QString aes = AES256::decryptFromBase64(deviceId, text);
        if (!aes.isEmpty())
            decrypted.append({aes, how + QStringLiteral(" > encrypted setting")});
        try {
            decrypted.append({EncryptionUtil::decryptAES(text), how + QStringLiteral(" > model list")});
        } catch (const std::exception &) {
        }
    }
    for (const auto &[plain, via] : decrypted) {
        plainTexts(plain, via, deviceId, depth - 1, out);
        for (const QString &inner : textsOf(plain.toUtf8()))
            plainTexts(inner, via + QStringLiteral(" > JSON"), deviceId, depth - 1, out);
    }
}

} // namespace secret_scan

inline QList<SecretFinding> findSecrets(const QString &folder, const QStringList &secrets)
{
    const QString deviceId = CommonUtil::getDeviceId();
    QList<SecretFinding> found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        QList<QPair<QString, QString>> plain;
        for (const QString &text : secret_scan::textsOf(bytes))
            secret_scan::plainTexts(text, QStringLiteral("JSON"), deviceId, 3, plain);
        for (const QString &secret : secrets) {
            if (bytes.contains(secret.toUtf8())) {
                found.append({path, secret, QStringLiteral("raw bytes")});
                continue;
            }
            for (const auto &[text, how] : plain) {
                if (text.contains(secret)) {
                    found.append({path, secret, how});
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace quillon::testing
