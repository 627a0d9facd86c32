#include "export/retire.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace exporting {

namespace {

// What was retired and is still finishing. Never destroyed, so that an object
// finishing during the program's exit still finds it.
struct Retired {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
};

Retired& retired() {
    static auto* instance = new Retired;
    return *instance;
}

}  // namespace

void RetireWith(std::function<void()> finish) {
    Retired& state = retired();
    {
        const std::lock_guard lock(state.mutex);
        ++state.pending;
    }
    std::thread([finish = std::move(finish)]() mutable {
        finish();
        finish = nullptr;  // what it held goes before it counts as finished
        Retired& state = retired();
        const std::lock_guard lock(state.mutex);
        --state.pending;
        state.done.notify_all();
    }).detach();
}

void WaitForRetired() {
    Retired& state = retired();
    std::unique_lock lock(state.mutex);
    state.done.wait(lock, [&] { return state.pending == 0; });
}

int RetiredPending() {
    Retired& state = retired();
    const std::lock_guard lock(state.mutex);
    return state.pending;
}

}  // namespace exporting
