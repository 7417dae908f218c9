#include "core/platform/common_util.h"

#include "core/platform/http_fetch.h"
#include "core/settings/app_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <stdexcept>

// The helpers of CommonUtil that read or write the user's settings: the start-up choice of the
// local DNS server (with the region lookup behind it) and the relay picked for AI requests.
// They are defined above the settings so that the platform helpers, which the settings use
// themselves (the device id, the folders), depend on nothing of the settings.

namespace quillon {

namespace {

QMutex g_regionMutex;
std::optional<QTimeZone> g_timeZone;
std::chrono::milliseconds g_regionTimeout{3000};

bool timeZoneSaysChina()
{
    QTimeZone zone;
    {
        QMutexLocker lock(&g_regionMutex);
        zone = g_timeZone.value_or(QTimeZone::systemTimeZone());
    }
    const QString abbreviation = zone.abbreviation(QDateTime::currentDateTime());
    const QString id = QString::fromUtf8(zone.id());
    return abbreviation.contains(QLatin1String("CST")) || id.contains(QLatin1String("Asia/Shanghai"))
           || abbreviation.contains(QLatin1String("Asia/Shanghai"));
}

} // namespace

void CommonUtil::setTimeZoneOverride(std::optional<QTimeZone> zone)
{
    QMutexLocker lock(&g_regionMutex);
    g_timeZone = std::move(zone);
}

void CommonUtil::setRegionLookupTimeout(std::chrono::milliseconds timeout)
{
    QMutexLocker lock(&g_regionMutex);
    g_regionTimeout = timeout;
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
            QMutexLocker lock(&g_regionMutex);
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

} // namespace quillon
