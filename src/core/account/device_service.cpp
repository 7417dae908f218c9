#include "core/account/device_service.h"

#include "core/account/backend_client.h"
#include "core/account/request_token.h"
#include "core/platform/common_util.h"
#include "core/platform/http_fetch.h"
#include "core/platform/platform_info.h"
#include "core/settings/app_setting.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

namespace quillon {

namespace {

DeviceService::PublicIpLookup &lookupSlot()
{
    static DeviceService::PublicIpLookup lookup;
    return lookup;
}

std::chrono::milliseconds g_directTimeout{10000};

QString validIp(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress address;
    return address.setAddress(trimmed) ? trimmed : QString();
}

bool hasError(const QJsonObject &answer)
{
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (error.isUndefined() || error.isNull())
        return false;
    if (error.isString())
        return !error.toString().isEmpty();
    if (error.isObject())
        return !error.toObject().isEmpty();
    if (error.isArray())
        return !error.toArray().isEmpty();
    return error.isBool() ? error.toBool() : true;
}

nlohmann::ordered_json accessArgs(const QJsonObject &info, const QString &ip, const QString &token)
{
    const QString deviceId = info.value(QLatin1String("deviceId")).toString();
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["p_device_id"] = deviceId.toStdString();
    args["p_token"] = token.toStdString();
    args["p_first_access_ip"] = ip.toStdString();
    args["p_last_access_ip"] = ip.toStdString();
    args["p_app_version"] = info.value(QLatin1String("appVersion")).toString().toStdString();
    args["p_platform"] = info.value(QLatin1String("platformName")).toString().toStdString();
    args["p_is_virtual"] = info.value(QLatin1String("isVirtual")).toBool();
    args["p_is_emulator"] = info.value(QLatin1String("isEmulator")).toBool();
    return args;
}

} // namespace

DeviceInfoSource DeviceInfoSource::system()
{
    return {[] { return CommonUtil::getDeviceId(); }, [] { return PlatformInfo::osRelease(); },
            [] { return CommonUtil::getAppVersion(); }};
}

DeviceService::DeviceService(std::shared_ptr<BackendClient> client, DeviceInfoSource info)
    : m_client(std::move(client))
    , m_info(std::move(info))
{
}

QJsonObject DeviceService::getDeviceAndPlatformInfo() const
{
    const QString release = m_info.osRelease ? m_info.osRelease() : QString();
    return {{QStringLiteral("deviceId"), m_info.deviceId ? m_info.deviceId() : QString()},
            {QStringLiteral("platformName"), QStringLiteral("macOS ") + release},
            {QStringLiteral("platformLite"), QStringLiteral("macOS")},
            {QStringLiteral("isVirtual"), false},
            {QStringLiteral("isEmulator"), false},
            {QStringLiteral("appVersion"), m_info.appVersion ? m_info.appVersion() : QString()},
            {QStringLiteral("osVersion"), release}};
}

QString DeviceService::_generateToken(const QString &deviceId)
{
    return RequestToken::make(deviceId);
}

QCoro::Task<std::optional<QJsonObject>> DeviceService::recordDeviceAccess()
{
    // Keep the client for the whole call, whatever happens to this object's owner.
    const std::shared_ptr<BackendClient> client = m_client;
    try {
        const QJsonObject info = getDeviceAndPlatformInfo();
        const QString ip = co_await getClientIp();
        const QString token = _generateToken(info.value(QLatin1String("deviceId")).toString());
        if (!client)
            co_return std::nullopt;
        QJsonValue answer;
        try {
            answer = co_await client->rpc(QStringLiteral("record_device_access"), accessArgs(info, ip, token));
        } catch (const std::exception &e) {
            // A failed call counts as an empty answer.
            qDebug().noquote() << "Device access not recorded: " + QString::fromUtf8(e.what());
        }
        if (!answer.isObject() || answer.toObject().isEmpty())
            co_return std::nullopt;
        if (hasError(answer.toObject())) {
            qDebug().noquote() << "Device access refused: "
                                      + QString::fromUtf8(QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact));
            co_return std::nullopt;
        }
        co_return answer.toObject();
    } catch (const std::exception &e) {
        qDebug().noquote() << "Device access not recorded: " + QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<QString> DeviceService::getClientIp()
{
    const QString url = AppSetting::getUserStringConfig(QStringLiteral("getipurlsimple"), kDefaultIpEchoUrl);
    const PublicIpLookup lookup = lookupSlot() ? lookupSlot() : PublicIpLookup(&DeviceService::directPublicIpLookup);
    QString ip;
    try {
        ip = co_await lookup(url, 0);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Public address lookup failed: " + QString::fromUtf8(e.what());
    }
    co_return ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip;
}

void DeviceService::setPublicIpLookup(PublicIpLookup lookup)
{
    lookupSlot() = std::move(lookup);
}

void DeviceService::setDirectLookupTimeout(std::chrono::milliseconds timeout)
{
    g_directTimeout = timeout;
}

QCoro::Task<QString> DeviceService::directPublicIpLookup(QString url, int port)
{
    Q_UNUSED(port);
    if (url.isEmpty())
        co_return QString();
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const HttpResult reply = co_await fetch(manager, QNetworkRequest(QUrl(url)), "GET", {}, g_directTimeout);
    if (reply.status != 200)
        co_return QString();
    // Plain text ("203.0.113.7") or JSON ({"ip":"203.0.113.7"}).
    const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
    if (json.contains(QLatin1String("ip")))
        co_return validIp(json.value(QLatin1String("ip")).toString());
    co_return validIp(QString::fromUtf8(reply.body));
}

} // namespace quillon
