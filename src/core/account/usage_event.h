#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace quillon {

// One recorded user action, as the backend's `log_user_events` procedure takes it.
struct UsageEvent {
    QString event_name;
    QString user_id;
    QString device_id;
    QString app_version;
    QString os_info;
    QString device_info;
    QString timestamp;                 // local time, ISO-8601 without zone, milliseconds
    std::optional<QString> parameters; // compact JSON text of the parameters, or null

    // The wire object, members in the order above.
    nlohmann::ordered_json toJson() const;
};

} // namespace quillon
