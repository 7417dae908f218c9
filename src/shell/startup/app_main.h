#pragma once

#include <functional>

class QApplication;

namespace quillon {

class AppStartup;

// main()'s start-up, in its order: the texts read ahead and fontconfig set up on threads of
// their own (neither makes anything of Qt's that belongs to a thread), the application
// object, the check that it is on Qt's main thread, the one-copy lock, AppStartup, then the
// event loop. The app's main() is this; the journeys start the app through it too.
class AppMain {
public:
    // Called once the start-up is done, just before the event loop runs (a journey drives the
    // app from here). Only the first copy gets there: a second one asks the first to show
    // its window and leaves.
    using Started = std::function<void(QApplication &app, AppStartup &startup)>;

    // The exit code when the application object is not on Qt's main thread.
    static constexpr int kWrongMainThread = 2;

    // Must be called from main()'s own thread, with nothing of Qt's made before it.
    static int run(int argc, char **argv, const Started &started = {});
};

} // namespace quillon
