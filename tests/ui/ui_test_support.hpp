#pragma once

#include <functional>

namespace uitest {

/// Runs Qt's event loop until the condition holds or the deadline passes;
/// returns the condition's last value.
bool processEventsUntil(const std::function<bool()>& condition, int deadlineMs = 5000);

}  // namespace uitest
