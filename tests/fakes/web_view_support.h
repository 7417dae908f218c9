#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace quillon {
class WebContentView;
}

namespace quillon::testing {

// Waits in short steps until `done` holds or `limitMs` has passed; answers whether it held.
// QTest::qWaitFor hands the whole remaining time to processEvents, which a busy web view
// keeps filling.
bool waitUntil(const std::function<bool()> &done, int limitMs);

// Runs a script in the view's page and waits for its value.
QVariant js(WebContentView &view, const QString &script);

} // namespace quillon::testing
