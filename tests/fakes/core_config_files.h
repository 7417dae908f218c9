#pragma once

#include <QJsonObject>
#include <QString>

namespace quillon::fakes {

// A set of the proxy core's configuration files as the engine writes them: the start
// configuration naming a proxy configuration and a TUN configuration, each SM4 hex under
// `key` (or plain JSON when `key` is empty).
struct CoreConfigFiles {
    QString startPath;
    QString proxyPath;
    QString tunPath;
};

struct CoreConfigOptions {
    QString key;                 // SM4 key text; empty writes plain JSON
    quint16 socksPort = 0;
    quint16 httpPort = 0;
    QJsonObject startOverrides;  // keys replaced in (or, with a null value, removed from) the start configuration
    QJsonObject proxyOverrides;  // the same for the proxy configuration
};

// Writes the three files into `dir` and answers their paths.
CoreConfigFiles writeCoreConfigFiles(const QString &dir, const CoreConfigOptions &options);

// Writes `text` to `path` (replacing it); false when it cannot.
bool writeTextFile(const QString &path, const QByteArray &text);

// A TCP port that was free a moment ago on every IPv4 address, below the range the system
// hands out to outgoing connections, so that another process can still bind it.
quint16 freeLoopbackPort();

} // namespace quillon::fakes
