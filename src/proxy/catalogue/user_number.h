#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

namespace quillon {

// The per-user number that spreads users over numbered server instances, server domains and
// relay alternatives: derived from the signed-in account's id, or, with nobody signed in,
// from the device's first-use time kept in setting "kuserinittime".
class UserNumber {
public:
    static inline const QString kFirstUseKey = QStringLiteral("kuserinittime");

    // The 30-bit one-at-a-time hash over the UTF-16 code units of the text; never 0.
    static quint32 stringHash(const QString &text);
    // A 64-bit finaliser (MurmurHash3's 32-bit multipliers on signed 64-bit values with
    // wrap-around); the absolute value of the result.
    static qint64 mix(qint64 value);

    // The catalogue's number: the hash of the signed-in user's id, else the first-use time
    // (stored first when it is missing). Never negative.
    static QCoro::Task<qint64> forCatalogue();
    // The residential store's number: mix() of the same hash or first-use time.
    static QCoro::Task<qint64> forResidential();

    // How often and how long to wait for the account service to finish starting; after the
    // bound the number is taken as for nobody signed in.
    static void setAccountWait(std::chrono::milliseconds interval, std::chrono::milliseconds bound);
    static constexpr std::chrono::milliseconds kDefaultPollInterval{100};
    static constexpr std::chrono::milliseconds kDefaultWaitBound{10000};
};

} // namespace quillon
