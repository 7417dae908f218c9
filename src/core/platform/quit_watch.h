#pragma once

#include <chrono>

namespace quillon::QuitWatch {

// Keeps a quit from hanging for ever. Once a quit has begun (begin()), each of its steps
// reports progress(); when no progress comes for the limit (30 s), the process leaves at
// once with a log line that says so and exit code kStalledExitCode. Nothing happens unless a
// Watchdog lives (main() keeps one), so a test that runs a quit in its own process is never
// ended by it. Plain C++: nothing of Qt's is made, so main() may create it first of all.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    bool m_inCharge = false; // false when another one was already living
};

constexpr int kStalledExitCode = 3;

// The quit has begun (a second call is a progress report). Any thread.
void begin();
// A step of the quit has been done, or work it waits for moved on. Any thread; cheap.
void progress();
// Whether a quit has begun under the living watchdog.
bool hasBegun();

} // namespace quillon::QuitWatch
