#include "sharing/tabs/http_server_logic.h"

#include "core/appearance/translation_controller.h"
#include "sharing/lanserver/web_server_service.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cerrno>

namespace quillon::HttpServerLogic {

QString defaultServiceName()
{
    return QStringLiteral("Quillon Share - A tiny HTTP file server for local file sharing");
}

QStringList localIpv4Texts(const QList<QHostAddress> &addresses)
{
    QStringList out;
    for (const QHostAddress &address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal())
            continue;
        const QString text = address.toString();
        if (!out.contains(text))
            out.append(text);
    }
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a > b; });
    return out;
}

QList<QHostAddress> machineAddresses()
{
    QList<QHostAddress> out;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            out.append(entry.ip());
    }
    return out;
}

QString serverUrl(const QString &address, const QString &portText)
{
    QString url = QStringLiteral("http://") + address;
    if (portText != kDefaultPort)
        url += QLatin1Char(':') + portText;
    return url;
}

namespace {

// A whole number in plain decimal digits; -1 when the text is not one.
qint64 wholeNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return text.toLongLong();
}

} // namespace

int portToStart(const QString &portText)
{
    const qint64 port = wholeNumber(portText);
    return port < 0 || port > 65535 ? 80 : int(port);
}

QString validateServiceName(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("riroda_server.common.service_name_required") : QString();
}

QString validatePort(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("riroda_server.common.server_port_required");
    const qint64 port = wholeNumber(text);
    if (port < 79 || port > 65535)
        return QStringLiteral("riroda_server.common.server_port_invalid");
    return {};
}

QString startFailureNotice(int port, const WebServerError &error)
{
    const QVariantMap params{{QStringLiteral("port"), QString::number(port)},
                             {QStringLiteral("reason"), QString::fromStdString(error.what())}};
    if (error.code() == EACCES || error.code() == EPERM)
        return trKey(QStringLiteral("riroda_server.http.start_failed_privileged"), params);
    if (error.code() == EADDRINUSE)
        return trKey(QStringLiteral("riroda_server.http.start_failed_in_use"), params);
    return trKey(QStringLiteral("riroda_server.http.start_failed"), params);
}

} // namespace quillon::HttpServerLogic
