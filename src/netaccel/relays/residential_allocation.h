#pragma once

#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/location_data.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quillon {

// A pool-2 allocation that cannot be made; what() is shown in the dialog's failure notice.
class AllocationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the residential allocation dialog stores: one entry per allocated exit, with the
// relay user names and display names of each pool.
class ResidentialAllocation {
public:
    // The providers' entry points, the same as the built-in residential catalogue's.
    static inline const QString kPool1Host = QStringLiteral("pool1.res.vantrel.net");
    static inline const QString kPool2Host = QStringLiteral("pool2.res.vantrel.net");
    static inline const QString kPool1Index = QStringLiteral("6");
    static inline const QString kPool2Index = QStringLiteral("2");
    static constexpr qint64 kPool1MaxCount = 1000;

    static inline const QString kLastPool1CountryKey = QStringLiteral("lastPool1Country");
    static inline const QString kLastPool2CountryKey = QStringLiteral("lastDynamicResidentialCountry");
    static inline const QString kHideChinaKey = QStringLiteral("hiddchsrv");
    static inline const QString kPlanKey = QStringLiteral("user_plan_id");

    // "zh" when setting app_language starts with "zh", else "en".
    static QString language();

    // Pool 1's count: the trimmed text as an integer from 1 to 1000, else nothing.
    static std::optional<qint64> parsePool1Count(const QString &text);
    // `count` entries of pool 1 for a country and, optionally, one of its cities.
    static QList<DynamicResidentialManager::NewEntry> pool1Entries(const QString &code, const std::optional<QString> &city,
                                                                   qint64 count, const QString &name,
                                                                   const QString &language);

    // Pool 2's count as typed: the integer, 1 when the text is not one.
    static qint64 pool2Requested(const QString &text);
    // The text the count field must show instead, when it asks for more than are available.
    static std::optional<QString> pool2Correction(const QString &text, qint64 available);
    // The requested count clamped to 1..available; throws AllocationError when the country
    // has no exit available.
    static qint64 pool2Count(const QString &text, qint64 available);
    // `n` entries of pool 2 with distinct random exit indexes from 1 to the country's count,
    // in the order drawn; throws AllocationError when they cannot be drawn.
    static QList<DynamicResidentialManager::NewEntry> pool2Entries(const LocationDataPelmar &country, qint64 n,
                                                                   const QString &name, QRandomGenerator &random);
};

// The country and city choice of pool 1.
class Pool1Choices {
public:
    static inline const QString kDefaultCountry = QStringLiteral("US");

    // The offered countries from the locations (or, without any, the built-in table),
    // the remembered country when offered, and China hidden when asked and more than one
    // country is offered.
    void load(const QList<LocationDataDodezi> &locations, const QString &language, const QString &remembered,
              bool hideChina);
    // The built-in table after a failed load.
    void loadFallback(const QString &language, bool hideChina);

    // Another country: its cities, no city. False when it was already chosen.
    bool chooseCountry(const QString &code);
    // A city of the country, or nothing for a random city.
    void chooseCity(const std::optional<QString> &city) { m_city = city; }

    const QStringList &offered() const { return m_offered; }
    const QString &country() const { return m_country; }
    const QStringList &cities() const { return m_cities; }
    const std::optional<QString> &city() const { return m_city; }

private:
    void hideChinaIfAsked(bool hideChina);
    // "US" when offered, else the first offered country.
    QString fallbackCountry() const;

    QList<LocationDataDodezi> m_locations;
    QStringList m_offered;
    QString m_country = kDefaultCountry;
    QStringList m_cities;
    std::optional<QString> m_city;
};

// The country list of pool 2 and the chosen country.
class Pool2Choices {
public:
    // The plan's countries (China first removed when asked and another country is listed);
    // the remembered country when listed, else the first.
    void load(QList<LocationDataPelmar> countries, const QString &remembered, bool hideChina);
    void choose(const QString &code) { m_code = code; }

    const QList<LocationDataPelmar> &countries() const { return m_countries; }
    const QString &code() const { return m_code; }
    // The chosen country's entry, if listed.
    std::optional<LocationDataPelmar> chosen() const;
    // What a save allocates from: the chosen entry, else the code with 100 exits.
    LocationDataPelmar forSave() const;
    // The count field's limit: the chosen entry's count, 1 when not listed.
    qint64 limit() const;
    // The count shown beside the field: the chosen entry's count, 0 when not listed.
    qint64 shownAvailable() const;

private:
    QList<LocationDataPelmar> m_countries;
    QString m_code = QStringLiteral("US");
};

} // namespace quillon
