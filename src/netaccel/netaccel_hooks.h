#pragma once

#include "proxy/catalogue/server_entry.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quillon {

// What the network acceleration screens take from parts that are plugged in at start-up
// (the subpages of other features). Each hook has a plain default, so
// the screens work before anything is plugged in; start-up (or a test) sets them.
struct NetAccelHooks {
    // The server selection shown in the control panel's place. `onResult` takes a server (or
    // none) and whether the page stays open.
    using ServerResult = std::function<void(std::optional<ServerEntry> server, bool keepOpen)>;
    std::function<QWidget *(ServerResult onResult, const QString &selectedId, bool showKivoraTab)> serverSelection;

    // Subpages 1 to 4 of the sidebar (rule editor, accelerator settings, toolbox, app
    // download); a placeholder stands in for each one not set (subpage 2, the accelerator
    // settings, is the page's own when not set).
    std::function<QWidget *(int index)> subpage;
    // The sidebar footer's speed indicator; when not set, a NetworkSpeedIndicator on the
    // proxy service.
    std::function<QWidget *(bool extended)> speedIndicator;

    static NetAccelHooks &instance();
    static void reset();
};

} // namespace quillon
