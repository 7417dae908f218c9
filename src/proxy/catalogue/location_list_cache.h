#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quillon {

// What both residential location lists share: the service base address, the request time
// limit, the clock, and a
// cache file in the application-support folder that counts as fresh for 24 hours after the
// time stored in its timestamp setting.
class LocationListCache {
public:
    static inline const QString kBaseUrlSetting = QStringLiteral("resCountryListBase");
    static inline const QString kDefaultBaseUrl = QStringLiteral("https://res.vantrel.net");
    static constexpr double kMaxAgeHours = 24.0;

    LocationListCache(QString fileName, QString timestampSetting);

    // The base address of both list services, without a trailing slash.
    static QString baseUrl();

    // How long either list's request may take (30 s; tests shorten it, 0 restores it).
    static constexpr std::chrono::seconds kRequestTimeout{30};
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

    // Milliseconds since the epoch; tests replace the clock (an empty function restores it).
    static qint64 now();
    static void setClock(std::function<qint64()> clock);

    QString path() const;
    // Stale when the timestamp is 0 or at least 24 hours old (logged).
    bool isFresh() const;
    // The file's bytes; nothing when it is missing or cannot be read (logged).
    std::optional<QByteArray> read() const;
    // Replaces the file atomically and then stores the current time as its timestamp. False
    // (logged) when the file could not be written; the timestamp is then left as it was.
    bool write(const QByteArray &bytes) const;

private:
    QString m_fileName;
    QString m_timestampSetting;
};

} // namespace quillon
