#pragma once

// Numbers as our files write them: the shortest form that reads back exactly,
// a full stop as decimal separator whatever the locale, and nothing at all for
// a value without meaning.

#include <string>

namespace analysis {

/// The shortest text that reads back to value exactly; empty when it is not finite.
std::string FormatNumber(double value);

}  // namespace analysis
