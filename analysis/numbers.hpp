#pragma once

// Numbers as our files write them: the shortest form that reads back exactly,
// a full stop as decimal separator whatever the locale, and nothing at all for
// a value without meaning.

#include <string>

namespace analysis {

/// The shortest text that reads back to value exactly; empty when it is not finite.
std::string FormatNumber(double value);
/// The same for a float32, e.g. an integration time: 5.8, not 5.800000190734863.
std::string FormatNumber(float value);

}  // namespace analysis
