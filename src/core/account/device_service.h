#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class BackendClient;

// What the platform tells about this device, for the backend's device records.
struct DeviceInfoSource {
    std::function<QString()> deviceId;   // CommonUtil::getDeviceId
    std::function<QString()> osRelease;  // the operating system's release text
    std::function<QString()> appVersion; // the application's version

    static DeviceInfoSource system();
};

// Records with the backend that this device was used while nobody is signed in
// (`record_device_access`). Made for one use.
class DeviceService {
public:
    // The device's public address seen without any proxy: (echo-service URL, SOCKS port 0).
    using PublicIpLookup = std::function<QCoro::Task<QString>(QString url, int port)>;

    static inline const QString kDefaultIpEchoUrl = QStringLiteral("https://api.ipify.org");

    explicit DeviceService(std::shared_ptr<BackendClient> client, DeviceInfoSource info = DeviceInfoSource::system());

    // The backend's answer, or none when the call failed or the answer carries an `error`.
    // Never fails.
    QCoro::Task<std::optional<QJsonObject>> recordDeviceAccess();

    // deviceId, platformName ("macOS " + release), platformLite, isVirtual, isEmulator,
    // appVersion, osVersion.
    QJsonObject getDeviceAndPlatformInfo() const;

    // The public address from the echo service of setting `getipurlsimple`; "127.0.0.1"
    // when none was found.
    static QCoro::Task<QString> getClientIp();
    // MD5 of device id + UTC date.
    static QString _generateToken(const QString &deviceId);

    // The lookup getClientIp uses; the application puts its IP utilities here. An empty
    // function restores the direct default.
    static void setPublicIpLookup(PublicIpLookup lookup);
    static QCoro::Task<QString> directPublicIpLookup(QString url, int port);
    static void setDirectLookupTimeout(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<BackendClient> m_client;
    DeviceInfoSource m_info;
};

} // namespace quillon
