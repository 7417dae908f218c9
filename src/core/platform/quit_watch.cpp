#include "core/platform/quit_watch.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quillon::QuitWatch {

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::chrono::milliseconds limit{};
    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false;   // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::atomic<Clock::rep> lastProgress{0};
    std::thread thread; // started by begin()
};

std::atomic<State *> g_state{nullptr};

void watch(State *state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        const Clock::time_point last{Clock::duration(state->lastProgress.load())};
        const Clock::time_point deadline = last + state->limit;
        if (state->changed.wait_until(lock, deadline, [state] { return state->stopping; }))
            return;
        // Progress may have come while waiting: then wait again from it.
        const Clock::time_point now = Clock::now();
        if (now - Clock::time_point{Clock::duration(state->lastProgress.load())} < state->limit)
            continue;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state->limit).count();
        std::fprintf(stderr, "Quillon: the quit made no progress for %lld s; leaving without finishing it\n",
                     static_cast<long long>(seconds));
        std::fflush(stderr);
        std::_Exit(kStalledExitCode);
    }
}

} // namespace

Watchdog::Watchdog(std::chrono::milliseconds limit)
{
    auto *state = new State;
    state->limit = limit;
    State *expected = nullptr;
    m_inCharge = g_state.compare_exchange_strong(expected, state);
    if (!m_inCharge)
        delete state; // one at a time: the first stays in charge
}

Watchdog::~Watchdog()
{
    if (!m_inCharge)
        return;
    // Goes when main() ends, after every thread that reports progress has been joined.
    State *state = g_state.exchange(nullptr);
    if (!state)
        return;
    {
        const std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->changed.notify_all();
    if (state->thread.joinable())
        state->thread.join();
    delete state;
}

void begin()
{
    State *state = g_state.load();
    if (!state)
        return;
    progress();
    const std::lock_guard lock(state->mutex);
    if (state->begun || state->stopping)
        return;
    state->begun = true;
    state->thread = std::thread(watch, state);
}

void progress()
{
    if (State *state = g_state.load())
        state->lastProgress.store(Clock::now().time_since_epoch().count());
}

bool hasBegun()
{
    State *state = g_state.load();
    if (!state)
        return false;
    const std::lock_guard lock(state->mutex);
    return state->begun;
}

} // namespace quillon::QuitWatch
