#include "proxy/catalogue/location_data_manager_pelmar.h"

#include "core/platform/http_fetch.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/location_list_cache.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace quillon {

namespace {

LocationListCache pelmarCache()
{
    return LocationListCache(LocationDataManagerPelmar::kCacheFileName, LocationDataManagerPelmar::kTimestampSetting);
}

// The one client of the pool-2 requests, kept for the life of the application.
QNetworkAccessManager &client()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setProxy(QNetworkProxy::NoProxy);
    }
    return *manager;
}

// The records of a `countries` object; throws std::runtime_error for a count that is not
// an integer.
QList<LocationDataPelmar> recordsOf(const QJsonObject &countries, const QString &language)
{
    QList<LocationDataPelmar> out;
    for (auto it = countries.begin(); it != countries.end(); ++it) {
        const QVariant count = it.value().toVariant();
        if (count.typeId() != QMetaType::LongLong)
            throw std::runtime_error(("the count of " + it.key() + " is not an integer").toStdString());
        out.append({it.key(), CountryUtil::getCountryName(it.key(), language), count.toLongLong()});
    }
    return out;
}

bool isJsonType(const QByteArray &contentType)
{
    const QByteArray mime = contentType.split(';').value(0).trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

} // namespace

void LocationDataManagerPelmar::sort(QList<LocationDataPelmar> &countries, const QString &language)
{
    const bool chinese = CountryUtil::isChineseLanguage(language);
    const auto rank = [](const LocationDataPelmar &c) {
        const int i = CountryUtil::priorityIndex(c.code);
        return i < 0 ? static_cast<int>(CountryUtil::kPriorityCountries.size()) : i;
    };
    const auto key = [chinese](const LocationDataPelmar &c) {
        return chinese ? CountryUtil::pinyinOf(c.name) : c.name;
    };
    std::stable_sort(countries.begin(), countries.end(), [&](const LocationDataPelmar &a, const LocationDataPelmar &b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra < rb;
        if (ra < CountryUtil::kPriorityCountries.size())
            return false;
        return QString::compare(key(a), key(b)) < 0;
    });
}

QCoro::Task<QList<LocationDataPelmar>> LocationDataManagerPelmar::getProxyCountries(QString language, QString planId)
{
    const LocationListCache store = pelmarCache();
    if (store.isFresh() && AppSetting::getUserStringConfig(kPlanSetting, QString()) == planId) {
        try {
            const std::optional<QByteArray> content = store.read();
            if (content && !content->isEmpty()) {
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(*content, &error);
                if (error.error != QJsonParseError::NoError)
                    throw std::runtime_error(error.errorString().toStdString());
                if (!doc.isObject())
                    throw std::runtime_error("the cache is not an object");
                QList<LocationDataPelmar> countries = recordsOf(doc.object(), language);
                sort(countries, language);
                co_return countries;
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("从缓存加载数据失败: ") + QString::fromUtf8(e.what());
        }
    }

    QUrl url(LocationListCache::baseUrl() + kPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("plan_id"), planId);
    url.setQuery(query);
    const HttpResult result =
        co_await fetch(client(), QNetworkRequest(url), QByteArrayLiteral("GET"), {}, LocationListCache::requestTimeout());
    if (!result.hasReply() || result.status < 200 || result.status > 299) {
        const QString reason = result.hasReply()  ? QStringLiteral("HTTP status ") + QString::number(result.status)
                               : result.timedOut  ? QStringLiteral("no answer within the time limit")
                               : result.errorString.isEmpty() ? QStringLiteral("no answer")
                                                              : result.errorString;
        throw LocationListError(QStringLiteral("获取代理国家列表失败: ") + reason);
    }
    if (result.status != 200 || result.body.isEmpty())
        co_return QList<LocationDataPelmar>{};

    QJsonObject countries;
    QList<LocationDataPelmar> records;
    try {
        if (!isJsonType(result.rawHeader("Content-Type")))
            throw std::runtime_error("the answer is not JSON");
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(result.body, &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (doc.isNull())
            co_return QList<LocationDataPelmar>{};
        if (!doc.isObject())
            throw std::runtime_error("the answer is not an object");
        const QJsonValue value = doc.object().value(QStringLiteral("countries"));
        if (value.isUndefined() || value.isNull())
            co_return QList<LocationDataPelmar>{};
        if (!value.isObject())
            throw std::runtime_error("countries is not an object");
        countries = value.toObject();
        records = recordsOf(countries, language);
    } catch (const std::exception &e) {
        throw LocationListError(QStringLiteral("解析代理国家数据失败: ") + QString::fromUtf8(e.what()));
    }
    sort(records, language);
    if (store.write(QJsonDocument(countries).toJson(QJsonDocument::Compact)))
        AppSetting::setUserStringConfig(kPlanSetting, planId);
    co_return records;
}

} // namespace quillon
