#pragma once

#include <QString>

#include <optional>

namespace quillon {

// What the operating system reports about itself and the machine, for usage events and
// device records. Tests replace the values.
class PlatformInfo {
public:
    // The operating system's release text (for example "12" on Debian 12).
    static QString osRelease();
    // The operating system's name as people write it: "Linux", "macOS", "Windows".
    static QString osName();
    // The machine's model identifier (the firmware's product name), "unknown" without one.
    static QString modelIdentifier();

    static void setOsReleaseOverride(std::optional<QString> release);
    static void setModelIdentifierOverride(std::optional<QString> model);
};

} // namespace quillon
