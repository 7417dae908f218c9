#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillon {

class WebServerError;

// The window-free rules of the HTTP sharing tab.
namespace HttpServerLogic {

inline const QString kNameKey = QStringLiteral("http_device_name");
inline const QString kPortKey = QStringLiteral("http_server_port");
inline const QString kDefaultPort = QStringLiteral("80");
inline const QString kLoopback = QStringLiteral("127.0.0.1");
QString defaultServiceName();

// The IPv4 addresses among these, without loopback and link-local ones, in descending order
// of their texts (compared as texts, not as numbers).
QStringList localIpv4Texts(const QList<QHostAddress> &addresses);
// Every address of every network interface of this machine.
QList<QHostAddress> machineAddresses();

// "http://" + address, then ":" + port unless the port text is exactly "80".
QString serverUrl(const QString &address, const QString &portText);
// The port a start uses: the text as a whole number, else 80.
int portToStart(const QString &portText);

// The error key for a field's text, empty when it is valid.
QString validateServiceName(const QString &text);
QString validatePort(const QString &text);

// The notice for a failed start on a port: a privileged port refused, a port in use, or
// the platform's reason.
QString startFailureNotice(int port, const WebServerError &error);

} // namespace HttpServerLogic

} // namespace quillon
