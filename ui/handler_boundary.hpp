#pragma once

#include <functional>

namespace ui {

/// Runs one event handler and stops any exception at its edge: an error that
/// escapes is shown as its message and a full stop in the error box, so that
/// no exception crosses Qt's event loop. Returns false when one escaped.
bool runHandler(const std::function<void()>& handler);

}  // namespace ui
