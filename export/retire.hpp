#pragma once

// Letting an object that writes files finish on its own. Retire hands it to a
// thread of its own, where deleting it waits for its queue to reach the disk,
// while the caller goes on at once; a program's end waits for every object
// retired so. The Saver and the window's autosave are retired this way.

#include <functional>
#include <memory>

namespace exporting {

/// Runs finish on a thread of its own and counts it as retired until it
/// returns. finish must not wait for the caller's thread.
void RetireWith(std::function<void()> finish);

/// Returns at once: object is deleted on a thread of its own (its destructor
/// finishes its work there). A null object is ignored.
template <typename T>
void Retire(std::unique_ptr<T> object) {
    if (!object) return;
    RetireWith([held = std::shared_ptr<T>(std::move(object))]() mutable { held.reset(); });
}

/// Blocks until everything retired has finished; programs call it before they
/// exit, once nothing retires any more.
void WaitForRetired();
/// What was retired and has not finished yet.
int RetiredPending();

}  // namespace exporting
