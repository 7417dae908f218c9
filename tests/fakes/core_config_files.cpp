#include "fakes/core_config_files.h"

#include "native/sm4_cipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

namespace quillon::fakes {

namespace {

QByteArray encoded(const QJsonObject &object, const QString &key)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return key.isEmpty() ? json.toUtf8() : sm4::encryptToHex(json, key).toLatin1();
}

} // namespace

bool writeTextFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

CoreConfigFiles writeCoreConfigFiles(const QString &dir, const CoreConfigOptions &options)
{
    CoreConfigFiles files;
    files.startPath = dir + QStringLiteral("/start_cfg.json");
    files.proxyPath = dir + QStringLiteral("/proxy_config_%1.json").arg(options.socksPort);
    files.tunPath = dir + QStringLiteral("/tunconfig.json");

    QJsonObject proxy{{QStringLiteral("id"), QStringLiteral("1")},
                            {QStringLiteral("domain"), QStringLiteral("localhost")},
                            {QStringLiteral("usepac"), 1},
                            {QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("httpPort"), options.httpPort},
                            {QStringLiteral("socksPort"), options.socksPort},
                            {QStringLiteral("enableSharing"), false},
                            {QStringLiteral("shareHost"), QString()},
                            {QStringLiteral("macID"), options.key},
                            {QStringLiteral("sessionToken"), QStringLiteral("0")},
                            {QStringLiteral("canBackRunning"), 0},
                            {QStringLiteral("ot_domain"), QStringLiteral("localhost")}};
    const QJsonObject tun{{QStringLiteral("log"), QJsonObject{{QStringLiteral("level"), QStringLiteral("panic")}}},
                          {QStringLiteral("inbounds"), QJsonArray()},
                          {QStringLiteral("outbounds"), QJsonArray()}};
    QJsonObject start{{QStringLiteral("tunCfgPath"), files.tunPath},
                      {QStringLiteral("ssrCfgPath"), files.proxyPath},
                      {QStringLiteral("listenPort"), options.socksPort},
                      {QStringLiteral("canBackRunning"), false},
                      {QStringLiteral("userId"), options.key},
                      {QStringLiteral("httpValidPort"), 18082},
                      {QStringLiteral("sessionToken"), QStringLiteral("0")}};
    const auto apply = [](QJsonObject &target, const QJsonObject &overrides) {
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            if (it.value().isNull())
                target.remove(it.key());
            else
                target.insert(it.key(), it.value());
        }
    };
    apply(start, options.startOverrides);
    apply(proxy, options.proxyOverrides);
    writeTextFile(files.proxyPath, encoded(proxy, options.key));
    writeTextFile(files.tunPath, encoded(tun, options.key));
    writeTextFile(files.startPath, encoded(start, options.key));
    return files;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace quillon::fakes
