#include "proxy/catalogue/location_list_cache.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <exception>

namespace quillon {

namespace {

std::function<qint64()> &clock()
{
    static std::function<qint64()> c;
    return c;
}

std::chrono::milliseconds g_requestTimeout{0};

} // namespace

std::chrono::milliseconds LocationListCache::requestTimeout()
{
    return g_requestTimeout.count() > 0 ? g_requestTimeout
                                        : std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
}

void LocationListCache::setRequestTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_requestTimeout = timeout;
}

LocationListCache::LocationListCache(QString fileName, QString timestampSetting)
    : m_fileName(std::move(fileName)), m_timestampSetting(std::move(timestampSetting))
{
}

QString LocationListCache::baseUrl()
{
    QString base = AppSetting::getUserStringConfig(kBaseUrlSetting, kDefaultBaseUrl);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

qint64 LocationListCache::now()
{
    return clock() ? clock()() : QDateTime::currentMSecsSinceEpoch();
}

void LocationListCache::setClock(std::function<qint64()> c)
{
    clock() = std::move(c);
}

QString LocationListCache::path() const
{
    return QDir(CommonUtil::getMydataDirectory()).filePath(m_fileName);
}

bool LocationListCache::isFresh() const
{
    qint64 stamp = 0;
    try {
        stamp = AppSetting::getUserIntConfig(m_timestampSetting, 0);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("读取上次更新时间失败: ") + QString::fromUtf8(e.what());
        stamp = 0;
    }
    if (stamp == 0)
        return false;
    const double hours = static_cast<double>(now() - stamp) / 3600000.0;
    const bool stale = hours >= kMaxAgeHours;
    qDebug().noquote() << QStringLiteral("距离上次更新: ") + QString::number(hours, 'f', 1)
            + QStringLiteral(" 小时, 需要更新: ") + (stale ? QStringLiteral("true") : QStringLiteral("false"));
    return !stale;
}

std::optional<QByteArray> LocationListCache::read() const
{
    try {
        QFile file(path());
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug().noquote() << QStringLiteral("读取本地数据失败: ") + file.errorString();
            return std::nullopt;
        }
        return file.readAll();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("读取本地数据失败: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

bool LocationListCache::write(const QByteArray &bytes) const
{
    try {
        QSaveFile file(path());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            qDebug().noquote() << QStringLiteral("保存位置数据失败: ") + file.errorString();
            return false;
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存位置数据失败: ") + QString::fromUtf8(e.what());
        return false;
    }
    const qint64 stamp = now();
    if (!AppSetting::setUserIntConfig(m_timestampSetting, stamp)) {
        qDebug().noquote() << QStringLiteral("保存更新时间戳失败: ") + QStringLiteral("the settings store refused the value");
        return false;
    }
    qDebug().noquote() << QStringLiteral("保存更新时间戳: ") + QString::number(stamp);
    qDebug().noquote() << QStringLiteral("位置数据保存成功");
    return true;
}

} // namespace quillon
