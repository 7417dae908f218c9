#pragma once

#include "proxy/config/core_listen_settings.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>

namespace quillon {

// What the configuration builders take from the rest of the proxy engine. Each member is
// filled with the engine's own operation (wired by the layer's facade, in
// proxy/proxy_service_hooks.cpp); tests replace single members and put the defaults back
// with reset().
struct CoreConfigHooks {
    // Writes the HTTP filter files and answers the path of the HTTP configuration.
    std::function<QCoro::Task<QString>(CoreListenSettings)> buildHttpConfig;
    // An address of the host found through DNS over HTTPS, or the host itself.
    std::function<QCoro::Task<QString>(QString)> resolveDomain;
    // The native host's SM4 encryption: a reply map with `success` and `cipherHex`.
    std::function<QCoro::Task<QVariantMap>(QString, QString)> sm4Encrypt;
    // The per-application lists as comma-separated names.
    std::function<QString()> directAppsString;
    std::function<QString()> proxyAppsString;
    std::function<QString()> rejectAppsString;

    static CoreConfigHooks &instance();
    static void reset();
};

// The parts every configuration file of the core shares: whose key encrypts it, the
// encryption itself and the atomic, private write.
class CoreConfigFile {
public:
    // True while an account is signed in (the account service reports a user id other than "0").
    static bool isSignedIn();
    // The signed-in user's id when it has at least 4 characters, else the device identifier.
    // It keys the encryption and is the id the core sees.
    static QString accountKey();

    // The host's hexadecimal ciphertext, or the plain text whenever encryption fails.
    static QCoro::Task<QByteArray> encrypt(const QByteArray &plainText, const QString &key);

    // Replaces the file atomically and leaves it readable by the owner only. Throws
    // std::runtime_error with the reason when it cannot.
    static void writePrivate(const QString &path, const QByteArray &data);

    // Writes data folder/<fileName>; when that fails, writes <fallbackName> in a folder of
    // this process's own below the temporary folder. Answers the path written; throws when
    // both writes fail.
    static QString writeWithFallback(const QString &fileName, const QString &fallbackName,
                                     const QByteArray &data);

    // The two writes above on the file queue's thread (core/platform/file_work_queue.h), not
    // the caller's, in the order they are started; their failures reach the awaiting caller.
    static QCoro::Task<void> writePrivateInBackground(QString path, QByteArray data);
    static QCoro::Task<QString> writeWithFallbackInBackground(QString fileName, QString fallbackName,
                                                              QByteArray data);

    // The private temporary folder of the fallback files (mode 0700, created at first use).
    static QString fallbackDirectory();

    // The document as indented JSON text; text that is not UTF-8 is replaced, never thrown on.
    static QByteArray jsonText(const nlohmann::ordered_json &document, int indent = 2);

    static std::string utf8(const QString &text) { return text.toStdString(); }
    static QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }
};

} // namespace quillon
