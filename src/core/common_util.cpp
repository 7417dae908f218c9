#include "core/common_util.h"

#include "core/app_setting.h"
#include "core/http_fetch.h"
#include "core/private_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>

namespace quillon {

namespace {

QMutex g_seamMutex;
QStringList g_machineIdPaths = CommonUtil::defaultMachineIdPaths();
std::optional<QTimeZone> g_timeZone;
std::chrono::milliseconds g_regionTimeout{3000};

QString readMachineGuid(const QStringList &paths)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(file.readAll()).trimmed();
        if (!hex32.match(id).hasMatch() || id.count(QLatin1Char('0')) == 32)
            continue;
        // Present it like the platform's system GUIDs: 8-4-4-4-12 upper-case hex.
        const QString up = id.toUpper();
        return up.mid(0, 8) + QLatin1Char('-') + up.mid(8, 4) + QLatin1Char('-') + up.mid(12, 4)
               + QLatin1Char('-') + up.mid(16, 4) + QLatin1Char('-') + up.mid(20, 12);
    }
    return {};
}

bool timeZoneSaysChina()
{
    QTimeZone zone;
    {
        QMutexLocker lock(&g_seamMutex);
        zone = g_timeZone.value_or(QTimeZone::systemTimeZone());
    }
    const QString abbreviation = zone.abbreviation(QDateTime::currentDateTime());
    const QString id = QString::fromUtf8(zone.id());
    return abbreviation.contains(QLatin1String("CST")) || id.contains(QLatin1String("Asia/Shanghai"))
           || abbreviation.contains(QLatin1String("Asia/Shanghai"));
}

} // namespace

QStringList CommonUtil::defaultMachineIdPaths()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

void CommonUtil::setMachineIdPaths(const QStringList &paths)
{
    QMutexLocker lock(&g_seamMutex);
    g_machineIdPaths = paths;
}

void CommonUtil::setTimeZoneOverride(std::optional<QTimeZone> zone)
{
    QMutexLocker lock(&g_seamMutex);
    g_timeZone = std::move(zone);
}

void CommonUtil::setRegionLookupTimeout(std::chrono::milliseconds timeout)
{
    QMutexLocker lock(&g_seamMutex);
    g_regionTimeout = timeout;
}

QString CommonUtil::getDeviceId()
{
    QStringList paths;
    {
        QMutexLocker lock(&g_seamMutex);
        paths = g_machineIdPaths;
    }
    const QString guid = readMachineGuid(paths);
    return guid.isEmpty() ? kNoDeviceId : guid;
}

QString CommonUtil::getMydataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw std::runtime_error("Unable to get application support directory");
    // It holds the notebooks, the caches and the sharing servers' configurations: only its
    // owner may enter it, as the settings folder.
    private_folder::make(dir);
    return dir;
}

QString CommonUtil::getTempFilePathDir()
{
    return QDir::tempPath();
}

QString CommonUtil::getResourcePathDir()
{
    QDir dir(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    dir.cdUp();
    return dir.absoluteFilePath(QStringLiteral("Resources"));
}

QString CommonUtil::getAppVersion()
{
    return QStringLiteral(QUILLON_VERSION);
}

QCoro::Task<QString> CommonUtil::initializeLocalDns()
{
    const QString globalDns = AppSetting::getUserStringConfig(QStringLiteral("dns_resolver_global"),
                                                              kDefaultGlobalDns);
    try {
        const QString current = AppSetting::getUserStringConfig(QStringLiteral("tun_dns_local_server"), {});
        if (current.length() > 4) {
            qDebug().noquote() << "使用用户自定义 DNS: " + current;
            co_return current;
        }
        const bool china = co_await isInChina();
        const QString chosen = china ? AppSetting::getUserStringConfig(QStringLiteral("dns_resolver_cn"),
                                                                       kDefaultChinaDns)
                                     : globalDns;
        AppSetting::setUserStringConfig(QStringLiteral("tun_dns_local_server"), chosen);
        qDebug().noquote() << "智能选择 DNS: " + chosen + " (中国大陆: "
                                  + (china ? QStringLiteral("true") : QStringLiteral("false")) + ")";
        co_return chosen;
    } catch (const std::exception &e) {
        qDebug().noquote() << "初始化 DNS 失败: " + QString::fromUtf8(e.what());
    }
    AppSetting::setUserStringConfig(QStringLiteral("tun_dns_local_server"), globalDns);
    co_return globalDns;
}

QCoro::Task<bool> CommonUtil::isInChina()
{
    try {
        const QString url = AppSetting::getUserStringConfig(QStringLiteral("getipurldefault"), kDefaultGeoIpUrl);
        qDebug().noquote() << "开始 IP 地理位置查询: " + url;
        std::chrono::milliseconds limit;
        {
            QMutexLocker lock(&g_seamMutex);
            limit = g_regionTimeout;
        }
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request{QUrl(url)};
        const HttpResult reply = co_await fetch(manager, request, "GET", {}, limit);
        if (reply.timedOut) {
            qDebug().noquote() << QStringLiteral("IP 查询超时（3秒）");
            throw std::runtime_error("IP 查询超时");
        }
        if (!reply.hasReply())
            throw std::runtime_error(reply.errorString.toStdString());
        qDebug().noquote() << "IP 查询响应状态码: " + QString::number(reply.status);
        if (reply.status == 200) {
            qDebug().noquote() << "IP 查询响应内容: " + QString::fromUtf8(reply.body);
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject())
                throw std::runtime_error("IP 查询响应不是 JSON 对象: " + err.errorString().toStdString());
            const QJsonValue code = doc.object().value(QStringLiteral("countryCode"));
            if (code.isString() && !code.toString().isEmpty()) {
                qDebug().noquote() << "IP 地理位置检测成功: " + code.toString();
                co_return code.toString().toUpper() == QLatin1String("CN");
            }
            qDebug().noquote() << QStringLiteral("IP 查询响应中缺少 countryCode 字段");
        } else {
            qDebug().noquote() << "IP 查询返回非 200 状态码: " + QString::number(reply.status);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "IP 地理位置查询失败: " + QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("错误堆栈: (not available)");
    }

    try {
        if (timeZoneSaysChina()) {
            qDebug().noquote() << QStringLiteral("通过时区检测: 中国大陆");
            co_return true;
        }
        qDebug().noquote() << QStringLiteral("地区检测结果: 非中国大陆");
    } catch (const std::exception &e) {
        qDebug().noquote() << "检测地区失败: " + QString::fromUtf8(e.what());
    }
    co_return false;
}

QString CommonUtil::getProxyUrl()
{
    const QStringList entries = AppSetting::getUserStringConfig(QStringLiteral("proxy_urls"), kDefaultProxyUrls)
                                    .split(QLatin1Char(';'));
    qint64 index = AppSetting::getUserIntConfig(QStringLiteral("proxyurl_index"), -1);
    if (index < 0 || index >= entries.size()) {
        index = QRandomGenerator::global()->bounded(int(entries.size()));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), index);
    }
    return entries.at(int(index)).trimmed();
}

bool CommonUtil::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace quillon
