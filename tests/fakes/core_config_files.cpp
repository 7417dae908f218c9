#include "fakes/core_config_files.h"

#include "native/sm4_cipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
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
    // A port the system hands out on its own (the ephemeral range) can be taken again at any
    // moment by an outgoing connection of a busy machine, between this probe and the server
    // of another process binding it. A free port below that range is not.
    int lowest = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = range.readAll().simplified().split(' ');
        bool ok = false;
        const int first = parts.value(0).toInt(&ok);
        if (ok && first > 12000)
            lowest = first;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(10000 + QRandomGenerator::global()->bounded(lowest - 10000));
        QTcpServer any;
        QTcpServer loopback;
        if (any.listen(QHostAddress::AnyIPv4, port)) {
            any.close();
            if (loopback.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace quillon::fakes
