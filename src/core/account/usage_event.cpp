#include "core/account/usage_event.h"

namespace quillon {

nlohmann::ordered_json UsageEvent::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["event_name"] = event_name.toStdString();
    o["user_id"] = user_id.toStdString();
    o["device_id"] = device_id.toStdString();
    o["app_version"] = app_version.toStdString();
    o["os_info"] = os_info.toStdString();
    o["device_info"] = device_info.toStdString();
    o["timestamp"] = timestamp.toStdString();
    o["parameters"] = parameters ? nlohmann::ordered_json(parameters->toStdString()) : nlohmann::ordered_json();
    return o;
}

} // namespace quillon
