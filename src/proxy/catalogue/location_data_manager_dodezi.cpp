#include "proxy/catalogue/location_data_manager_dodezi.h"

#include "core/platform/http_fetch.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/location_list_cache.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace quillon {

namespace {


LocationListCache dodeziCache()
{
    return LocationListCache(LocationDataManagerDodezi::kCacheFileName, LocationDataManagerDodezi::kTimestampSetting);
}

void log(const QString &line)
{
    qDebug().noquote() << line;
}

// The body as text by the reply's charset: UTF-8 for JSON without one, Latin-1 for any
// other type without one.
QString decodeBody(const HttpResult &result)
{
    const QByteArray type = result.rawHeader("Content-Type").toLower();
    QByteArray charset;
    for (const QByteArray &param : type.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(result.body);
    }
    const QByteArray mime = type.split(';').value(0).trimmed();
    if (mime == "application/json")
        return QString::fromUtf8(result.body);
    return QString::fromLatin1(result.body);
}

// The download of step 2: the body as text, or nothing (logged).
QCoro::Task<std::optional<QString>> download()
{
    log(QStringLiteral("开始下载位置数据..."));
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(LocationListCache::baseUrl() + LocationDataManagerDodezi::kPath));
    const HttpResult result =
        co_await fetch(manager, request, QByteArrayLiteral("GET"), {}, LocationListCache::requestTimeout());
    if (result.status == 200) {
        log(QStringLiteral("位置数据下载成功"));
        co_return decodeBody(result);
    }
    if (result.hasReply()) {
        log(QStringLiteral("下载失败，状态码: ") + QString::number(result.status));
    } else {
        log(QStringLiteral("下载位置数据失败: ")
            + (result.timedOut ? QStringLiteral("the request took longer than 30 seconds") : result.errorString));
    }
    co_return std::nullopt;
}

QList<LocationDataDodezi> fromCache(const LocationListCache &store)
{
    const std::optional<QByteArray> content = store.read();
    if (!content || content->isEmpty()) {
        log(QStringLiteral("无法加载位置数据"));
        return {};
    }
    return LocationDataManagerDodezi::parse(QString::fromUtf8(*content)).value_or(QList<LocationDataDodezi>{});
}

} // namespace

std::optional<QList<LocationDataDodezi>> LocationDataManagerDodezi::parse(const QString &text)
{
    try {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!doc.isArray())
            throw std::runtime_error("the data is not a list");
        QList<LocationDataDodezi> out;
        for (const QJsonValue &item : doc.array()) {
            if (!item.isObject())
                throw std::runtime_error("an entry is not an object");
            out.append(LocationDataDodezi::fromJson(item.toObject()));
        }
        return out;
    } catch (const std::exception &e) {
        log(QStringLiteral("解析位置数据失败: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QCoro::Task<QList<LocationDataDodezi>> LocationDataManagerDodezi::loadLocations()
{
    const LocationListCache store = dodeziCache();
    std::exception_ptr failure;
    try {
        log(store.path());
        if (store.isFresh() && QFile::exists(store.path())) {
            log(QStringLiteral("使用本地缓存数据（未超过24小时）"));
            co_return fromCache(store);
        }
        log(QStringLiteral("需要更新位置数据，开始下载..."));
        const std::optional<QString> body = co_await download();
        if (body) {
            // Only a valid list replaces the cache: a broken answer must not hide a good
            // older copy for the next 24 hours.
            if (auto locations = parse(*body)) {
                store.write(body->toUtf8());
                co_return *locations;
            }
        }
        log(QStringLiteral("下载失败，尝试使用本地缓存数据"));
        co_return fromCache(store);
    } catch (const std::exception &e) {
        log(QStringLiteral("加载位置数据失败: ") + QString::fromUtf8(e.what()));
    }
    try {
        const std::optional<QByteArray> content = store.read();
        if (content && !content->isEmpty()) {
            log(QStringLiteral("使用本地缓存数据作为降级方案"));
            co_return parse(QString::fromUtf8(*content)).value_or(QList<LocationDataDodezi>{});
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("读取本地缓存也失败: ") + QString::fromUtf8(e.what()));
    }
    co_return QList<LocationDataDodezi>{};
}

QStringList LocationDataManagerDodezi::getSortedCountryCodes(const QList<LocationDataDodezi> &locations,
                                                             const QString &language)
{
    const bool chinese = CountryUtil::isChineseLanguage(language);
    struct Keyed {
        int priority;
        QString key;
        QString code;
    };
    QList<Keyed> keyed;
    keyed.reserve(locations.size());
    for (const auto &location : locations) {
        const int priority = CountryUtil::priorityIndex(location.countryCode);
        QString key;
        if (priority < 0) {
            key = chinese ? CountryUtil::pinyinOf(CountryUtil::getCountryName(location.countryCode, language))
                          : location.name;
        }
        keyed.append({priority < 0 ? static_cast<int>(CountryUtil::kPriorityCountries.size()) : priority, key,
                      location.countryCode});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return QString::compare(a.key, b.key) < 0;
    });
    QStringList out;
    for (const auto &k : keyed)
        out.append(k.code);
    return out;
}

QStringList LocationDataManagerDodezi::getCitiesByCountryCode(const QList<LocationDataDodezi> &locations,
                                                              const QString &code)
{
    for (const auto &location : locations) {
        if (location.countryCode == code)
            return location.cities;
    }
    return {};
}

} // namespace quillon
