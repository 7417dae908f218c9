#include "netaccel/relays/residential_allocation.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/location_data_manager_dodezi.h"

#include <QSet>

#include <algorithm>

namespace quillon {

namespace {

const QString kChina = QStringLiteral("CN");

std::optional<qint64> parseInteger(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QString ResidentialAllocation::language()
{
    return AppSetting::getUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"))
                   .startsWith(QLatin1String("zh"))
        ? QStringLiteral("zh")
        : QStringLiteral("en");
}

std::optional<qint64> ResidentialAllocation::parsePool1Count(const QString &text)
{
    const std::optional<qint64> count = parseInteger(text);
    if (!count || *count < 1 || *count > kPool1MaxCount)
        return std::nullopt;
    return count;
}

QList<DynamicResidentialManager::NewEntry> ResidentialAllocation::pool1Entries(const QString &code,
                                                                              const std::optional<QString> &city,
                                                                              qint64 count, const QString &name,
                                                                              const QString &language)
{
    const QString countryName = CountryUtil::getCountryName(code, language);
    const QString trimmed = name.trimmed();
    QString base;
    if (!trimmed.isEmpty())
        base = trimmed;
    else if (city)
        base = countryName + QLatin1Char('-') + *city;
    else
        base = countryName;
    QString user = QStringLiteral("-rotation-0-country-") + code;
    if (city)
        user += QStringLiteral("-city-") + QString(*city).replace(QLatin1Char(' '), QLatin1Char('_'));
    user += QStringLiteral("-session-%s");

    QList<DynamicResidentialManager::NewEntry> out;
    out.reserve(count);
    for (qint64 i = 1; i <= count; ++i) {
        DynamicResidentialManager::NewEntry e;
        e.countryCode = code;
        e.countryName = countryName;
        e.displayName = count == 1 ? base : base + QLatin1Char('-') + QString::number(i);
        e.relayHost = kPool1Host;
        e.relayIndex = kPool1Index;
        e.relayUser = user + QString::number(i);
        out.append(e);
    }
    return out;
}

qint64 ResidentialAllocation::pool2Requested(const QString &text)
{
    return parseInteger(text).value_or(1);
}

std::optional<QString> ResidentialAllocation::pool2Correction(const QString &text, qint64 available)
{
    if (available < pool2Requested(text))
        return QString::number(available);
    return std::nullopt;
}

qint64 ResidentialAllocation::pool2Count(const QString &text, qint64 available)
{
    if (available < 1)
        throw AllocationError(trKey(QStringLiteral("dynamic_residential_allocation_page.none_available")).toStdString());
    return std::clamp(pool2Requested(text), qint64(1), available);
}

QList<DynamicResidentialManager::NewEntry> ResidentialAllocation::pool2Entries(const LocationDataPelmar &country,
                                                                              qint64 n, const QString &name,
                                                                              QRandomGenerator &random)
{
    if (n < 1)
        return {};
    if (country.count < n)
        throw AllocationError("more exits were asked for than are available");
    const QString trimmed = name.trimmed();
    QSet<qint64> drawn;
    drawn.reserve(n);
    QList<DynamicResidentialManager::NewEntry> out;
    out.reserve(n);
    while (out.size() < n) {
        const qint64 index = random.bounded(qint64(1), country.count + 1);
        if (drawn.contains(index))
            continue;
        drawn.insert(index);
        const QString number = QString::number(index);
        DynamicResidentialManager::NewEntry e;
        e.countryCode = country.code;
        e.countryName = country.name;
        e.displayName = trimmed.isEmpty() ? country.name + QLatin1Char('-') + number : trimmed;
        e.relayHost = kPool2Host;
        e.relayIndex = kPool2Index;
        e.relayUser = country.code + QLatin1Char('-') + number;
        out.append(e);
    }
    return out;
}

void Pool1Choices::load(const QList<LocationDataDodezi> &locations, const QString &language,
                        const QString &remembered, bool hideChina)
{
    m_locations = locations;
    m_offered = locations.isEmpty() ? CountryUtil::getSortedCountryCodes(language)
                                    : LocationDataManagerDodezi::getSortedCountryCodes(locations, language);
    m_country = m_offered.contains(remembered) ? remembered : fallbackCountry();
    m_cities = LocationDataManagerDodezi::getCitiesByCountryCode(m_locations, m_country);
    m_city.reset();
    hideChinaIfAsked(hideChina);
}

void Pool1Choices::loadFallback(const QString &language, bool hideChina)
{
    m_locations.clear();
    m_offered = CountryUtil::getSortedCountryCodes(language);
    m_country = fallbackCountry();
    m_cities.clear();
    m_city.reset();
    hideChinaIfAsked(hideChina);
}

void Pool1Choices::hideChinaIfAsked(bool hideChina)
{
    const QString before = m_country;
    if (m_offered.size() >= 2 && hideChina && m_offered.contains(kChina)) {
        m_offered.removeAll(kChina);
        if (m_country == kChina)
            m_country = fallbackCountry();
    }
    if (!m_offered.contains(m_country))
        m_country = fallbackCountry();
    if (m_country != before) {
        m_cities = LocationDataManagerDodezi::getCitiesByCountryCode(m_locations, m_country);
        m_city.reset();
    }
}

QString Pool1Choices::fallbackCountry() const
{
    // A choice that is not offered could not be shown: the first offered stands in for "US".
    if (m_offered.contains(kDefaultCountry) || m_offered.isEmpty())
        return kDefaultCountry;
    return m_offered.constFirst();
}

bool Pool1Choices::chooseCountry(const QString &code)
{
    if (code == m_country)
        return false;
    m_country = code;
    m_cities = LocationDataManagerDodezi::getCitiesByCountryCode(m_locations, code);
    m_city.reset();
    return true;
}

void Pool2Choices::load(QList<LocationDataPelmar> countries, const QString &remembered, bool hideChina)
{
    if (hideChina && countries.size() >= 2 && countries.constFirst().code == kChina)
        countries.removeFirst();
    m_countries = std::move(countries);
    if (m_countries.isEmpty())
        return;
    const bool listed = std::any_of(m_countries.cbegin(), m_countries.cend(),
                                    [&remembered](const LocationDataPelmar &c) { return c.code == remembered; });
    m_code = listed ? remembered : m_countries.constFirst().code;
}

std::optional<LocationDataPelmar> Pool2Choices::chosen() const
{
    for (const LocationDataPelmar &c : m_countries) {
        if (c.code == m_code)
            return c;
    }
    return std::nullopt;
}

LocationDataPelmar Pool2Choices::forSave() const
{
    if (auto c = chosen())
        return *c;
    LocationDataPelmar substitute;
    substitute.code = m_code;
    substitute.count = 100;
    return substitute;
}

qint64 Pool2Choices::limit() const
{
    const auto c = chosen();
    return c ? c->count : 1;
}

qint64 Pool2Choices::shownAvailable() const
{
    const auto c = chosen();
    return c ? c->count : 0;
}

} // namespace quillon
